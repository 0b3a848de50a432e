/*
 * Scales planar YUV 4:2:0 frames into 32-bit RGB images with libswscale and computes the largest
 * size of a picture's shape that fits a box. The scaling context stays in ctx_ between calls, so
 * frames of unchanged geometry reuse it, and the destructor frees it.
 */
#include "yuv_image.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

TYuvScaler::~TYuvScaler() { sws_freeContext(ctx_); }

QImage TYuvScaler::convert(const TYuvFrame &f, QSize size)
{
    // One full Y plane plus two quarter-size chroma planes: 640x480 needs 307200 + 2 * 76800 =
    // 460800 bytes.
    const qsizetype need = qsizetype(f.width) * f.height + 2 * qsizetype(f.width / 2) * (f.height / 2);
    if (f.width < 2 || f.height < 2 || f.planes.size() < need || size.width() < 1 || size.height() < 1)
        return {};
    ctx_ = sws_getCachedContext(ctx_, f.width, f.height, AV_PIX_FMT_YUV420P, size.width(),
                                size.height(), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr,
                                nullptr);
    if (!ctx_)
        return {};
    // On a little-endian machine Format_RGB32 lies in memory as B, G, R, A, which matches the BGRA
    // output.
    QImage out(size, QImage::Format_RGB32);
    const auto *base = reinterpret_cast<const uint8_t *>(f.planes.constData());
    const uint8_t *src[4] = {base, base + size_t(f.width) * f.height,
                             base + size_t(f.width) * f.height + size_t(f.width / 2) * (f.height / 2),
                             nullptr};
    const int src_stride[4] = {f.width, f.width / 2, f.width / 2, 0};
    uint8_t *dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(ctx_, src, src_stride, 0, f.height, dst, dst_stride);
    return out;
}

QSize fit_aspect(QSize picture, QSize box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    // A 1920x1080 picture in an 800x800 box gives 800x450.
    return picture.scaled(box, Qt::KeepAspectRatio);
}
