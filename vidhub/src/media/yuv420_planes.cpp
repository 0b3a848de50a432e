/*
 * Hands out plane pointers for a decoded picture, converting only when its pixel format is not
 * 8-bit planar 4:2:0. The converter and its target frame are kept between calls and rebuilt when
 * the picture's size changes. The pointers therefore refer either to the caller's picture or to
 * this shared frame, which the next conversion overwrites.
 */
#include "yuv420_planes.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace vh {

bool TYuv420_Planes::Get(const AVFrame* pic, const uint8_t* data[3], int stride[3])
{
    const int w = pic->width, h = pic->height;
    if (pic->format != AV_PIX_FMT_YUV420P && pic->format != AV_PIX_FMT_YUVJ420P) {
        // Reuses the context while size and format match; otherwise it frees the old one, so the
        // result must replace sws_.
        sws_ = sws_getCachedContext(sws_, w, h, AVPixelFormat(pic->format), w, h, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                    nullptr, nullptr, nullptr);
        if (!sws_)
            return false;
        if (!converted_ || converted_->width != w || converted_->height != h) {
            av_frame_free(&converted_);
            converted_ = av_frame_alloc();
            if (!converted_)
                return false;
            converted_->format = AV_PIX_FMT_YUV420P;
            converted_->width = w;
            converted_->height = h;
            if (av_frame_get_buffer(converted_, 0) < 0) {
                av_frame_free(&converted_);
                return false;
            }
        }
        sws_scale(sws_, pic->data, pic->linesize, 0, h, converted_->data, converted_->linesize);
        pic = converted_;
    }
    for (int i = 0; i < 3; i++) {
        // Strides may exceed the plane width, so rows must be stepped by stride.
        data[i] = pic->data[i];
        stride[i] = pic->linesize[i];
    }
    return true;
}

void TYuv420_Planes::Free()
{
    av_frame_free(&converted_);
    sws_freeContext(sws_);
    sws_ = nullptr;
}

}  // namespace vh
