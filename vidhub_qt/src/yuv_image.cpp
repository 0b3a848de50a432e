#include "yuv_image.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

TYuvScaler::~TYuvScaler() { sws_freeContext(ctx_); }

QImage TYuvScaler::convert(const TYuvFrame &f, QSize size)
{
    // swscale reads chroma planes of the halves rounded up, and past the end.
    const qsizetype need = TYuvFrame::plane_bytes(f.width, f.height) + TYuvFrame::kPadding;
    if (f.width < 2 || f.height < 2 || f.planes.size() < need || size.width() < 1 || size.height() < 1)
        return {};
    ctx_ = sws_getCachedContext(ctx_, f.width, f.height, AV_PIX_FMT_YUV420P, size.width(), size.height(),
                                AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!ctx_)
        return {};
    // swscale writes whole blocks of pixels: a line of another width than a
    // multiple of the block gets room to spare, and the picture is cut out.
    constexpr int kBlock = 16;
    const bool spare = size.width() % kBlock != 0;
    QImage out(spare ? QSize((size.width() / kBlock + 1) * kBlock, size.height() + 1) : size, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    const auto *base = reinterpret_cast<const uint8_t *>(f.planes.constData());
    const size_t luma = size_t(f.width) * size_t(f.height);
    const size_t chroma = size_t(f.chroma_width()) * size_t(f.chroma_height());
    const uint8_t *src[4] = {base, base + luma, base + luma + chroma, nullptr};
    const int src_stride[4] = {f.width, f.chroma_width(), f.chroma_width(), 0};
    uint8_t *dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    sws_scale(ctx_, src, src_stride, 0, f.height, dst, dst_stride);
    return spare ? out.copy(QRect(QPoint(0, 0), size)) : out;
}

QSize fit_aspect(QSize picture, QSize box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    return picture.scaled(box, Qt::KeepAspectRatio);
}
