// The listening decoder with its device (SDL's dummy driver) and its thread:
// the 2,000,000-byte pause, the thread's end, and audio reaching the device.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "audio_fixture.h"
#include "jov_decoder_audio.h"
#include "jov_frames.h"

namespace {

using vh::TJOv_Audio_Decode_Thread;
using vh::TJOV_Audio_decoder;
using vh::TJOV_Bass_Audio;

class AudioThread : public ::testing::Test {
protected:
    void SetUp() override { setenv("SDL_AUDIODRIVER", "dummy", 0); }
};

TEST_F(AudioThread, FullPlaybackBufferPausesDecodingUntilTheDeviceTakesData)
{
    TJOV_Audio_decoder d;
    d.Open(vh::jov_codec::kAdpcmImaDk4);
    const audio_fixture::Bytes blocks = audio_fixture::join(audio_fixture::adpcm_blocks(1, 3));
    d.Feed(blocks.data(), blocks.size());
    const std::vector<uint8_t> waiting(size_t(TJOV_Bass_Audio::kFullAbove) + 1, 0);
    d.device().Append(waiting.data(), waiting.size());  // no device yet: nothing drains

    EXPECT_FALSE(d.DecodeStep());
    EXPECT_EQ(d.InputSize(), int64_t(blocks.size()));

    uint8_t one = 0;
    ASSERT_EQ(d.device().FillPlayback(&one, 1), 1u);  // the device takes a byte
    EXPECT_TRUE(d.DecodeStep());
    EXPECT_EQ(d.InputSize(), 0);
    EXPECT_TRUE(d.output_started());
}

TEST_F(AudioThread, FedAudioReachesTheDeviceAndStopEndsTheThread)
{
    auto* t = new TJOv_Audio_Decode_Thread();
    std::promise<void> ended;
    t->OnEnded = [&ended] { ended.set_value(); };
    t->SetCodec(vh::jov_codec::kAdpcmImaDk4);
    EXPECT_FALSE(t->started());
    const audio_fixture::Bytes blocks = audio_fixture::join(audio_fixture::adpcm_blocks(0, 50));  // 1 s
    t->Feed(blocks.data(), blocks.size());
    EXPECT_TRUE(t->started());
    for (int i = 0; i < 2000 && t->decoder().InputSize() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(t->decoder().InputSize(), 0);
    EXPECT_GT(t->decoder().device().Pending(), 0);  // a second of sound waits for the device
    t->Stop();
    EXPECT_EQ(ended.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST_F(AudioThread, StopBeforeTheFirstFrameFreesAtOnce)
{
    auto* t = new TJOv_Audio_Decode_Thread();
    bool ended = false;
    t->OnEnded = [&ended] { ended = true; };
    t->SetCodec(vh::jov_codec::kAmrNb);
    t->Stop();
    EXPECT_TRUE(ended);
}

}  // namespace
