// The audio thread rests until it has input: with less than one decode's
// bytes waiting it makes no turn, and the rest of the input wakes it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "audio_fixture.h"
#include "jov_decoder_audio.h"
#include "jov_frames.h"

using namespace std::chrono_literals;

TEST(AudioThreadWait, ThreadWithoutAWholeBlockWaitsUntilFed)
{
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    auto* t = new vh::TJOv_Audio_Decode_Thread();
    std::promise<void> ended;
    t->OnEnded = [&ended] { ended.set_value(); };
    t->SetCodec(vh::jov_codec::kAdpcmImaDk4);
    const audio_fixture::Bytes blocks = audio_fixture::join(audio_fixture::adpcm_blocks(0, 5));
    t->Feed(blocks.data(), 1);  // the first byte of a block: nothing to decode yet
    std::this_thread::sleep_for(50ms);
    const uint64_t before = t->wakeups();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(t->wakeups(), before);
    EXPECT_EQ(t->decoder().InputSize(), 1);
    t->Feed(blocks.data() + 1, blocks.size() - 1);
    for (int i = 0; i < 5000 && t->decoder().InputSize() > 0; ++i)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(t->decoder().InputSize(), 0);
    t->Stop();
    EXPECT_EQ(ended.get_future().wait_for(5s), std::future_status::ready);
}
