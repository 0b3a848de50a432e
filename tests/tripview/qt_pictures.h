// What the Qt glue's tests share: a core picture over packed planes, and
// the exact comparison of two RGB32 images.
#pragma once

#include <QImage>

#include <cstdint>
#include <cstring>

#include "vidhub.h"

namespace qtpictures {

// A w x h picture over packed planes (chroma (w+1)/2 wide), as the core hands them out.
inline TFramePicture packed_picture(uint8_t *y, uint8_t *u, uint8_t *v, int w, int h)
{
    TFramePicture p{};
    p.y = y;
    p.u = u;
    p.v = v;
    p.width = w;
    p.height = h;
    p.y_stride = w;
    p.uv_stride = (w + 1) / 2;
    return p;
}

// True when both images have the same size and the same pixels, line by line.
inline bool same_pixels(const QImage &a, const QImage &b)
{
    if (a.size() != b.size() || a.isNull())
        return false;
    for (int y = 0; y < a.height(); ++y)
        if (std::memcmp(a.constScanLine(y), b.constScanLine(y), size_t(a.width()) * 4) != 0)
            return false;
    return true;
}

} // namespace qtpictures
