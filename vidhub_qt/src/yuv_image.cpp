#include "yuv_image.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace {

// swscale writes whole blocks of pixels: each line gets room up to a multiple
// of the block, and one spare line follows the picture.
constexpr int kBlock = 16;
// Lines of the scaled YUV planes start on this many bytes, as swscale's
// vector code reads and writes them.
constexpr int kYuvAlign = 64;

int round_up(int n, int to) { return ((n + to - 1) / to) * to; }

void release_buffer(void *info) { delete static_cast<std::shared_ptr<std::vector<uchar>> *>(info); }

} // namespace

TYuvScaler::~TYuvScaler() { free_contexts(); }

void TYuvScaler::free_contexts()
{
    sws_freeContext(scale_);
    sws_freeContext(convert_);
    scale_ = convert_ = nullptr;
    from_ = to_ = QSize();
}

bool TYuvScaler::build(QSize from, QSize to)
{
    free_contexts();
    if (from != to) {
        scale_ = sws_getContext(from.width(), from.height(), AV_PIX_FMT_YUV420P, to.width(), to.height(),
                                AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scale_)
            return false;
        const int cw = TYuvFrame::chroma_size(to.width()), ch = TYuvFrame::chroma_size(to.height());
        yuv_stride_[0] = round_up(to.width(), kYuvAlign);
        yuv_stride_[1] = yuv_stride_[2] = round_up(cw, kYuvAlign);
        // A spare line after each plane, as for the RGB buffer.
        yuv_offset_[0] = 0;
        yuv_offset_[1] = size_t(yuv_stride_[0]) * size_t(to.height() + 1);
        yuv_offset_[2] = yuv_offset_[1] + size_t(yuv_stride_[1]) * size_t(ch + 1);
        yuv_.assign(yuv_offset_[2] + size_t(yuv_stride_[2]) * size_t(ch + 1) + kYuvAlign, 0);
    } else {
        yuv_.clear();
    }
    convert_ = sws_getContext(to.width(), to.height(), AV_PIX_FMT_YUV420P, to.width(), to.height(), AV_PIX_FMT_BGRA,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!convert_) {
        free_contexts();
        return false;
    }
    ++built_;
    from_ = from;
    to_ = to;
    stride_ = round_up(to.width(), kBlock) * 4;
    // Images made before keep the old buffer alive until they go.
    buffer_ = std::make_shared<std::vector<uchar>>(size_t(stride_) * size_t(to.height() + 1));
    return true;
}

QImage TYuvScaler::convert(const TYuvFrame &f, QSize size)
{
    // swscale reads chroma planes of the halves rounded up, and past the end.
    const qsizetype need = TYuvFrame::plane_bytes(f.width, f.height) + TYuvFrame::kPadding;
    if (f.width < 2 || f.height < 2 || f.planes.size() < need || size.width() < 1 || size.height() < 1)
        return {};
    const QSize from(f.width, f.height);
    if (!convert_ || from != from_ || size != to_) {
        if (!build(from, size))
            return {};
    }
    const auto *base = reinterpret_cast<const uint8_t *>(f.planes.constData());
    const size_t luma = size_t(f.width) * size_t(f.height);
    const size_t chroma = size_t(f.chroma_width()) * size_t(f.chroma_height());
    const uint8_t *src[4] = {base, base + luma, base + luma + chroma, nullptr};
    int src_stride[4] = {f.width, f.chroma_width(), f.chroma_width(), 0};
    if (scale_) {
        uint8_t *mid[4] = {yuv_.data() + yuv_offset_[0], yuv_.data() + yuv_offset_[1], yuv_.data() + yuv_offset_[2],
                           nullptr};
        const int mid_stride[4] = {yuv_stride_[0], yuv_stride_[1], yuv_stride_[2], 0};
        sws_scale(scale_, src, src_stride, 0, f.height, mid, mid_stride);
        // The conversion reads the scaled planes.
        for (int i = 0; i < 3; ++i) {
            src[i] = mid[i];
            src_stride[i] = mid_stride[i];
        }
    }
    uint8_t *dst[4] = {buffer_->data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {stride_, 0, 0, 0};
    sws_scale(convert_, src, src_stride, 0, scale_ ? size.height() : f.height, dst, dst_stride);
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
    if (s.height() > 2)
        s.setHeight(s.height() & ~1);
    return s;
}
