#include "yuv_image.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// swscale writes whole blocks of pixels: each line gets room up to a multiple
// of the block, and one spare line follows the picture.
constexpr int kBlock = 16;

void release_buffer(void *info) { delete static_cast<std::shared_ptr<std::vector<uchar>> *>(info); }

} // namespace

TYuvScaler::~TYuvScaler() { sws_freeContext(ctx_); }

QImage TYuvScaler::convert(const TYuvFrame &f, QSize size)
{
    // swscale reads chroma planes of the halves rounded up, and past the end.
    const qsizetype need = TYuvFrame::plane_bytes(f.width, f.height) + TYuvFrame::kPadding;
    if (f.width < 2 || f.height < 2 || f.planes.size() < need || size.width() < 1 || size.height() < 1)
        return {};
    const QSize from(f.width, f.height);
    if (!ctx_ || from != from_ || size != to_) {
        sws_freeContext(ctx_);
        from_ = to_ = QSize();
        ctx_ = sws_getContext(f.width, f.height, AV_PIX_FMT_YUV420P, size.width(), size.height(), AV_PIX_FMT_BGRA,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!ctx_)
            return {};
        ++built_;
        from_ = from;
        to_ = size;
        stride_ = ((size.width() + kBlock - 1) / kBlock) * kBlock * 4;
        // Images made before keep the old buffer alive until they go.
        buffer_ = std::make_shared<std::vector<uchar>>(size_t(stride_) * size_t(size.height() + 1));
    }
    const auto *base = reinterpret_cast<const uint8_t *>(f.planes.constData());
    const size_t luma = size_t(f.width) * size_t(f.height);
    const size_t chroma = size_t(f.chroma_width()) * size_t(f.chroma_height());
    const uint8_t *src[4] = {base, base + luma, base + luma + chroma, nullptr};
    const int src_stride[4] = {f.width, f.chroma_width(), f.chroma_width(), 0};
    uint8_t *dst[4] = {buffer_->data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {stride_, 0, 0, 0};
    sws_scale(ctx_, src, src_stride, 0, f.height, dst, dst_stride);
    return QImage(buffer_->data(), size.width(), size.height(), stride_, QImage::Format_RGB32, release_buffer,
                  new std::shared_ptr<std::vector<uchar>>(buffer_));
}

QSize fit_aspect(QSize picture, QSize box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    return picture.scaled(box, Qt::KeepAspectRatio);
}

QSize cell_picture_size(QSize picture, QSize box)
{
    QSize s = fit_aspect(picture, box);
    if (s.width() > 2)
        s.setWidth(s.width() & ~1);
    return s;
}
