// The talk encoder: captured chunks become AMR storage frames of the codec's
// mode, which FFmpeg decodes back to the tone that was captured.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "amr_fixture.h"
#include "jov_encoder.h"
#include "jov_frames.h"

namespace {

using vh::TJOV_Audio_Encoder;

struct EncoderCase {
    const char* name;
    int32_t codec;
    bool wideband;
    int rate;
    size_t chunk;       // capture bytes per 20 ms
    size_t frame_size;  // storage frame with its table-of-contents byte
    int frame_type;     // bits 3..6 of that byte
};

void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class EncoderRoundTrip : public ::testing::TestWithParam<EncoderCase> {
protected:
    static void SetUpTestSuite() { amrtest::no_capture_device(); }
};

TEST_P(EncoderRoundTrip, FramesOfTheModeDecodeToTheCapturedTone)
{
    const EncoderCase& c = GetParam();
    TJOV_Audio_Encoder enc(c.codec);
    std::vector<std::string> frames;
    enc.SetFrameHook([&](int32_t codec, const uint8_t* data, size_t len) {
        EXPECT_EQ(codec, c.codec);
        frames.emplace_back(reinterpret_cast<const char*>(data), len);
    });
    // No capture device: reported, yet the encoder takes what the capture is handed.
    EXPECT_EQ(enc.Start(), -1);
    ASSERT_TRUE(enc.started());
    EXPECT_EQ(enc.capture().chunk_size(), c.chunk);

    const std::string pcm = amrtest::sine_bytes(c.rate, 440.0, 1.0);
    for (size_t at = 0; at < pcm.size(); at += 100)  // pieces that are not whole chunks
        enc.capture().OnCaptured(reinterpret_cast<const uint8_t*>(pcm.data()) + at,
                                 std::min<size_t>(100, pcm.size() - at));
    ASSERT_EQ(frames.size(), 50u);
    for (const std::string& f : frames) {
        ASSERT_EQ(f.size(), c.frame_size);
        EXPECT_EQ((static_cast<uint8_t>(f[0]) >> 3) & 0x0F, c.frame_type);
    }

    const std::vector<float> out = amrtest::decode_amr(frames, c.wideband);
    ASSERT_EQ(out.size(), static_cast<size_t>(c.rate));
    // The first 100 ms let the codec settle.
    const amrtest::Tone t = amrtest::tone_of(out, c.rate, static_cast<size_t>(c.rate / 10));
    EXPECT_NEAR(t.hz, 440.0, 440.0 * 0.03);
    // The speech codecs shape the spectrum; the tone keeps most of its level.
    const double in_rms = 8000.0 / 32768.0 / std::sqrt(2.0);
    EXPECT_GT(t.rms, in_rms * 0.5);
    EXPECT_LT(t.rms, in_rms * 1.5);
}

INSTANTIATE_TEST_SUITE_P(Codecs, EncoderRoundTrip,
                         ::testing::Values(EncoderCase{"AmrNb", vh::jov_codec::kAmrNb, false, 8000, 320, 27, 6},
                                           EncoderCase{"AmrWb", vh::jov_codec::kAmrWb, true, 16000, 640, 51, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

class Encoder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { amrtest::no_capture_device(); }
};

TEST_F(Encoder, ACodecWithoutEncoderDoesNotStart)
{
    TJOV_Audio_Encoder enc(vh::jov_codec::kMp3);
    EXPECT_EQ(enc.Start(), -1);
    EXPECT_FALSE(enc.started());
}

TEST_F(Encoder, StopsAndStartsAgainAndEncodesNothingWhileStopped)
{
    TJOV_Audio_Encoder enc(vh::jov_codec::kAmrNb);
    int frames = 0;
    enc.SetFrameHook([&](int32_t, const uint8_t*, size_t) { ++frames; });
    const std::string chunk = amrtest::sine_bytes(8000, 300.0, 0.02);
    const auto feed = [&] { enc.capture().OnCaptured(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size()); };

    enc.Start();
    EXPECT_EQ(enc.Start(), 0) << "already started";
    feed();
    enc.Stop();
    EXPECT_FALSE(enc.started());
    feed();
    EXPECT_EQ(frames, 1);
    enc.Start();
    EXPECT_TRUE(enc.started());
    feed();
    EXPECT_EQ(frames, 2);
}

TEST_F(Encoder, AThrowingFrameHookLosesOnlyThatFrame)
{
    TJOV_Audio_Encoder enc(vh::jov_codec::kAmrNb);
    int calls = 0;
    enc.SetFrameHook([&](int32_t, const uint8_t*, size_t) {
        if (++calls == 1) throw 1;
    });
    enc.Start();
    const std::string two = amrtest::sine_bytes(8000, 300.0, 0.04);
    enc.capture().OnCaptured(reinterpret_cast<const uint8_t*>(two.data()), two.size());
    EXPECT_EQ(calls, 2);
}

}  // namespace
