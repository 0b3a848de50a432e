// The units the video decoder hands to the codec: each goes over in a
// reference-counted buffer that the decoder reuses once the codec lets go of
// it, so the pictures must come out as a plain decode of the same packets
// gives them, whatever the codec holds back and however large a unit grows.
#include <gtest/gtest.h>

#include <memory>

#include "decoder_steps.h"
#include "h264_fixture.h"
#include "jov_decoder.h"

using namespace vh;
using fixture::Packet;
using fixture::FramePtr;
using fixture::decode_all;
using fixture::plane;

namespace {

// A filler-data unit (type 12) of n bytes of 0xFF: part of the picture it
// follows, ignored by the codec, so it only makes that picture's unit larger.
Packet with_filler(const Packet& p, size_t n)
{
    Packet out = p;
    const uint8_t start[4] = {0, 0, 1, 0x0C};
    out.insert(out.end(), start, start + 4);
    out.insert(out.end(), n, 0xFF);
    out.push_back(0x80);
    return out;
}

class DecoderUnitsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        av_log_set_level(AV_LOG_FATAL);
        jov_frame_pool_init();
    }
};

}  // namespace

// H.264 (parser path) and MPEG-4 (packet path) with B-pictures, so the codec
// holds pictures back; some units grown past the decoder's first unit buffer
// (64 KiB) and one past twice that, between small ones. Every picture
// matches the plain decode of the same packets, plane by plane.
TEST_F(DecoderUnitsTest, PicturesMatchPlainDecodeWhileUnitBuffersAreReusedAndGrown)
{
    struct Case {
        const char* name;
        int32_t codec;
        AVCodecID av_id;
        const char* encoder;
    };
    const Case cases[] = {
        {"h264", jov_codec::kH264, AV_CODEC_ID_H264, "libx264"},
        {"mpeg4", jov_codec::kMpeg4, AV_CODEC_ID_MPEG4, "mpeg4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto packets = fixture::encode(c.encoder, 352, 288, 24, 0, AV_PIX_FMT_YUV420P, 12, 2);
        ASSERT_EQ(packets.size(), 24u);
        if (c.codec == jov_codec::kH264) {
            packets[3] = with_filler(packets[3], 70000);
            packets[4] = with_filler(packets[4], 150000);
            packets[9] = with_filler(packets[9], 80000);
        }
        const auto ref = fixture::decode(c.av_id, packets);
        ASSERT_EQ(ref.size(), 24u);

        TJOV_Video_Decoder d;
        d.open(c.codec);
        ASSERT_TRUE(d.is_open());
        std::vector<FramePtr> pics;
        // Packet by packet, so that the buffer is reused between units.
        for (const Packet& p : packets) {
            ASSERT_TRUE(d.enqueue(p.data(), int32_t(p.size()), jov_packet::kKindPacket, nullptr));
            for (auto& f : decode_all(d))
                pics.push_back(std::move(f));
        }
        ASSERT_TRUE(d.enqueue(nullptr, 0, jov_packet::kKindEndOfStream, nullptr));
        for (auto& f : decode_all(d))
            pics.push_back(std::move(f));
        ASSERT_EQ(pics.size(), ref.size());
        for (size_t i = 0; i < pics.size(); i++) {
            const TFramePicture& p = pics[i]->picture;
            ASSERT_EQ(p.width, 352);
            ASSERT_EQ(p.height, 288);
            EXPECT_EQ(plane(p.y, 352, 288, p.y_stride), ref[i].y) << i;
            EXPECT_EQ(plane(p.u, 176, 144, p.uv_stride), ref[i].u) << i;
            EXPECT_EQ(plane(p.v, 176, 144, p.uv_stride), ref[i].v) << i;
        }
    }
}
