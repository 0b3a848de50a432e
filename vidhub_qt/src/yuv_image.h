// Conversion of a YUV 4:2:0 picture to an RGB image of a given size.
#pragma once

#include "picture_store.h"

#include <QImage>

#include <memory>
#include <vector>

struct SwsContext;

// One per place that shows pictures (a cell): its scaling contexts are built
// once and kept while the picture's size and the target size stay, and the
// images it makes share one buffer that each picture overwrites. A picture
// is scaled in YUV first, then converted at the target size: swscale's
// unscaled conversion is several times cheaper than converting while it
// scales.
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

    // Scaling set-ups built so far: one, and one more per change of size.
    quint64 contexts_built() const { return built_; }

private:
    bool build(QSize from, QSize to);
    void free_contexts();

    SwsContext *scale_ = nullptr;   // YUV at the picture's size -> YUV at the target's; none when they are equal
    SwsContext *convert_ = nullptr; // YUV -> RGB32 at the target size
    QSize from_, to_;               // the sizes the contexts were built for
    int stride_ = 0;                // bytes per line of buffer_
    std::shared_ptr<std::vector<uchar>> buffer_; // shared with the images made
    // The scaled YUV planes (used only when the sizes differ).
    std::vector<uchar> yuv_;
    int yuv_stride_[3] = {0, 0, 0};
    size_t yuv_offset_[3] = {0, 0, 0};
    quint64 built_ = 0;
};

// Largest size of the picture's aspect ratio that fits into `box`.
QSize fit_aspect(QSize picture, QSize box);

// The size a cell of `box` scales a picture to: fit_aspect with the width
// and the height made even (an odd width makes the scaler change its own
// settings, an odd height keeps the conversion off its vector code: each
// costs several times more); the painter centres the picture in the cell.
QSize cell_picture_size(QSize picture, QSize box);
