// Conversion of a YUV 4:2:0 picture to an RGB image of a given size.
#pragma once

#include "picture_store.h"

#include <QImage>

#include <memory>
#include <vector>

struct SwsContext;

// One per place that shows pictures (a cell): its scaling context is built
// once and kept while the picture's size and the target size stay, and the
// images it makes share one buffer that each picture overwrites.
class TYuvScaler {
public:
    TYuvScaler() = default;
    ~TYuvScaler();
    TYuvScaler(const TYuvScaler &) = delete;
    TYuvScaler &operator=(const TYuvScaler &) = delete;

    // The picture scaled to `size` (RGB32); a null image when it cannot be.
    // The image is a view of the scaler's buffer, which the next picture of
    // the same sizes overwrites: copy() it to keep one picture.
    QImage convert(const TYuvFrame &frame, QSize size);

    // Scaling contexts built so far: one, and one more per change of size.
    quint64 contexts_built() const { return built_; }

private:
    SwsContext *ctx_ = nullptr;
    QSize from_, to_;             // the sizes ctx_ was built for
    int stride_ = 0;              // bytes per line of buffer_
    std::shared_ptr<std::vector<uchar>> buffer_; // shared with the images made
    quint64 built_ = 0;
};

// Largest size of the picture's aspect ratio that fits into `box`.
QSize fit_aspect(QSize picture, QSize box);

// The size a cell of `box` scales a picture to: fit_aspect with the width
// made even (an odd width makes the scaler change its own settings and cost
// several times more); the painter centres the picture in the cell.
QSize cell_picture_size(QSize picture, QSize box);
