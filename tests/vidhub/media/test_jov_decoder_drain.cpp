// The end of a stream in the video decoder: an end-of-stream record lets out
// the pictures that the parser and the codec hold back, and the decoder takes
// a new stream afterwards.
#include <gtest/gtest.h>

#include <memory>

#include "decoder_steps.h"
#include "h264_fixture.h"
#include "jov_decoder.h"

using namespace vh;
using fixture::Packet;
using fixture::FramePtr;
using fixture::decode_all;

namespace {

std::vector<uint8_t> luma(const TVideoFrame& f)
{
    return std::vector<uint8_t>(f.picture.y, f.picture.y + f.picture.width * f.picture.height);
}

class DecoderDrainTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        av_log_set_level(AV_LOG_FATAL);
        jov_frame_pool_init();
    }
};

}  // namespace

// H.264 (parser path) and MPEG-4 (packet path), with and without B-frames:
// every picture of the stream comes out in display order, the newest one
// reports the end record's header, and a second run of the same stream after
// the end decodes whole again.
TEST_F(DecoderDrainTest, EndOfStreamGivesOutEveryPictureAndTheDecoderGoesOn)
{
    struct Case {
        const char* name;
        int32_t codec;
        AVCodecID av_id;
        const char* encoder;
        int pictures, b_frames;
    };
    const Case cases[] = {
        {"h264_1", jov_codec::kH264, AV_CODEC_ID_H264, "libx264", 1, 0},
        {"h264_b", jov_codec::kH264, AV_CODEC_ID_H264, "libx264", 20, 2},
        {"mpeg4_b", jov_codec::kMpeg4, AV_CODEC_ID_MPEG4, "mpeg4", 20, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packets =
            fixture::encode(c.encoder, 176, 144, c.pictures, 0, AV_PIX_FMT_YUV420P, 12, c.b_frames);
        ASSERT_EQ(packets.size(), size_t(c.pictures));
        const auto ref = fixture::decode(c.av_id, packets);
        ASSERT_EQ(ref.size(), size_t(c.pictures));

        TJOV_Video_Decoder d;
        d.open(c.codec);
        ASSERT_TRUE(d.is_open());
        for (int run = 0; run < 2; run++) {
            SCOPED_TRACE(run);
            uint8_t header[8] = {0x10, 0, 0, 25, 0, 40, 0, 0};
            for (const Packet& p : packets)
                ASSERT_TRUE(d.enqueue(p.data(), int32_t(p.size()), jov_packet::kKindPacket, header));
            auto pics = decode_all(d);
            EXPECT_LT(pics.size(), size_t(c.pictures));  // held back until the end is known
            EXPECT_FALSE(d.ended());

            header[5] = 100;
            ASSERT_TRUE(d.enqueue(nullptr, 0, jov_packet::kKindEndOfStream, header));
            for (auto& f : decode_all(d))
                pics.push_back(std::move(f));
            EXPECT_TRUE(d.ended());
            ASSERT_EQ(pics.size(), size_t(c.pictures));
            for (size_t i = 0; i < pics.size(); i++)
                EXPECT_EQ(luma(*pics[i]), ref[i].y) << i;
            EXPECT_EQ(pics.back()->media_header[5], 100);
            if (pics.size() > 1) {
                EXPECT_EQ(pics[pics.size() - 2]->media_header[5], 40);
            }
        }
        // Any new input, and a flush, forget the end.
        const uint8_t any[4] = {0, 0, 0, 1};
        d.enqueue(any, 4, jov_packet::kKindPacket, nullptr);
        EXPECT_FALSE(d.ended());
        d.enqueue(nullptr, 0, jov_packet::kKindEndOfStream, nullptr);
        decode_all(d);
        EXPECT_TRUE(d.ended());
        d.flush();
        EXPECT_FALSE(d.ended());
    }
}

// An end record on an empty decoder, or twice in a row, gives nothing and
// still counts as the end.
TEST_F(DecoderDrainTest, EndWithoutPicturesIsStillAnEnd)
{
    TJOV_Video_Decoder d;
    d.open(jov_codec::kH264);
    for (int i = 0; i < 2; i++) {
        ASSERT_TRUE(d.enqueue(nullptr, 0, jov_packet::kKindEndOfStream, nullptr));
        EXPECT_TRUE(decode_all(d).empty());
        EXPECT_TRUE(d.ended());
        EXPECT_EQ(d.input_bytes(), 0);
    }
}
