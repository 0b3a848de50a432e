// Pictures reach the host as YUV 4:2:0: a 4:2:0 picture is read where it is,
// a 4:2:2 one is converted and keeps its colours.
#include <gtest/gtest.h>

#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

#include "yuv420_planes.h"

namespace {

// Makes a frame with one value per plane; the caller frees it. Chroma is half as wide in both
// layouts, but 4:2:2 keeps the full height: for 64x48 that is 32x48 against 32x24. Rows are filled
// one by one because linesize may be larger than the width.
AVFrame* solid(AVPixelFormat format, int w, int h, uint8_t y, uint8_t u, uint8_t v)
{
    AVFrame* f = av_frame_alloc();
    f->format = format;
    f->width = w;
    f->height = h;
    EXPECT_EQ(av_frame_get_buffer(f, 0), 0);
    const int ch = format == AV_PIX_FMT_YUV422P ? h : (h + 1) / 2;
    for (int r = 0; r < h; r++)
        std::memset(f->data[0] + r * f->linesize[0], y, size_t(w));
    for (int r = 0; r < ch; r++) {
        std::memset(f->data[1] + r * f->linesize[1], u, size_t((w + 1) / 2));
        std::memset(f->data[2] + r * f->linesize[2], v, size_t((w + 1) / 2));
    }
    return f;
}

TEST(Yuv420Planes, ReadsYuv420WhereItIsAndConvertsOtherLayouts)
{
    vh::TYuv420_Planes planes;
    const uint8_t* data[3];
    int stride[3];

    AVFrame* same = solid(AV_PIX_FMT_YUV420P, 64, 48, 50, 100, 200);
    ASSERT_TRUE(planes.Get(same, data, stride));
    // Equal pointers and strides prove that nothing was copied, so the frame must stay alive while
    // the planes are in use.
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(data[i], same->data[i]);
        EXPECT_EQ(stride[i], same->linesize[i]);
    }

    AVFrame* wide = solid(AV_PIX_FMT_YUV422P, 64, 48, 50, 100, 200);
    ASSERT_TRUE(planes.Get(wide, data, stride));
    // The chroma has to come from other memory, since 48 rows were reduced to 24.
    EXPECT_NE(data[1], wide->data[1]);
    const uint8_t want[3] = {50, 100, 200};
    for (int i = 0; i < 3; i++) {
        const int w = i == 0 ? 64 : 32, h = i == 0 ? 48 : 24;
        // A difference of 1 is allowed for rounding in the conversion.
        for (int r = 0; r < h; r++)
            for (int c = 0; c < w; c++)
                ASSERT_NEAR(data[i][r * stride[i] + c], want[i], 1) << "plane " << i << " at " << c << "," << r;
    }
    av_frame_free(&same);
    av_frame_free(&wide);
}

}  // namespace
