// Conversion of a YUV 4:2:0 picture to an RGB image of a given size.
#pragma once

#include "picture_store.h"

#include <QImage>

struct SwsContext;

class TYuvScaler {
public:
    TYuvScaler() = default;
    ~TYuvScaler();
    TYuvScaler(const TYuvScaler &) = delete;
    TYuvScaler &operator=(const TYuvScaler &) = delete;

    // The picture scaled to `size` (RGB32); a null image when it cannot be.
    QImage convert(const TYuvFrame &frame, QSize size);

private:
    SwsContext *ctx_ = nullptr;
};

// Largest size of the picture's aspect ratio that fits into `box`.
QSize fit_aspect(QSize picture, QSize box);
