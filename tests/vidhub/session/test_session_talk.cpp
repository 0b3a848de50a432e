// Talk: targets on and off, capture running while a target is left, and the
// batches of encoded frames that go to the targets' streams.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "amr_fixture.h"
#include "jov_frames.h"
#include "session_talk.h"

namespace {

using vh::TSession_Talk;
// Feeds PCM by hand into the encoder of a TSession_Talk and checks the batches its send hook puts
// into sent, each with its target. A Talk with true has to come before capture(), because the
// first talk makes the encoder that capture() goes through. Batches arrive during the capture call
// itself, so the tests compare them right after it without waiting.
constexpr int32_t kAll = TSession_Talk::kAllStreams;

class SessionTalk : public ::testing::Test {
protected:
    static void SetUpTestSuite() { amrtest::no_capture_device(); }

    // (target, batch) in the order sent.
    std::vector<std::pair<int32_t, std::string>> sent;
    // Declared after sent, so the list the hook writes to is built first and destroyed last. The
    // bytes are copied, so later checks do not depend on the pointer.
    TSession_Talk talk{[this](int32_t cam, const uint8_t* data, size_t len) {
        sent.emplace_back(cam, std::string(reinterpret_cast<const char*>(data), len));
    }};

    bool capturing() { return talk.encoder() != nullptr && talk.encoder()->started(); }
    // Captured bytes, as the capture device hands them over.
    void capture(const std::string& pcm)
    {
        // Needs an earlier Talk with true: until then encoder() is null.
        talk.encoder()->capture().OnCaptured(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size());
    }
};

TEST_F(SessionTalk, CaptureRunsUntilTheLastCameraIsOff)
{
    EXPECT_EQ(talk.encoder(), nullptr) << "made by the first talk";
    talk.Talk(5, true);
    talk.Talk(6, true);
    // A repeated talk adds no second entry, so a single talk off is enough for camera 6 below.
    talk.Talk(6, true);
    EXPECT_EQ(talk.targets(), (std::vector<int32_t>{5, 6}));
    EXPECT_TRUE(capturing());

    talk.Talk(5, false);
    EXPECT_EQ(talk.targets(), (std::vector<int32_t>{6}));
    EXPECT_TRUE(talk.talking());
    EXPECT_TRUE(capturing());

    talk.Talk(6, false);
    EXPECT_TRUE(talk.targets().empty());
    EXPECT_FALSE(talk.talking());
    EXPECT_FALSE(capturing());

    talk.Talk(9, false);  // not a target: nothing
    talk.Talk(6, true);
    EXPECT_TRUE(capturing()) << "the kept encoder starts again";
}

TEST_F(SessionTalk, RemovingACameraMovesTheLastIntoItsPlace)
{
    for (int32_t cam : {1, 2, 3, 4})
        talk.Talk(cam, true);
    talk.Talk(2, false);
    // Camera 4 leaves the end and fills the slot of 2, so the order of adding is not kept.
    EXPECT_EQ(talk.targets(), (std::vector<int32_t>{1, 4, 3}));
}

TEST_F(SessionTalk, AllStreamsOffEndsTalkWhateverWasAdded)
{
    talk.Talk(5, true);
    talk.Talk(kAll, true);
    // Camera 5 is gone: the all-streams target replaces those added before it.
    EXPECT_EQ(talk.targets(), (std::vector<int32_t>{kAll}));
    talk.Talk(6, true);
    // These are three frames of 20 ms, past the first sending at frame 2 but short of the next one
    // at frame 5.
    capture(amrtest::sine_bytes(8000, 300.0, 0.06));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].first, kAll) << "the first target decides: every open stream";

    // Camera 6 was added too, yet this one call ends the talk for it as well.
    talk.Talk(kAll, false);
    EXPECT_FALSE(talk.talking());
    EXPECT_FALSE(capturing());
    capture(amrtest::sine_bytes(8000, 300.0, 0.06));
    EXPECT_EQ(sent.size(), 1u) << "nothing after talk off";
}

TEST_F(SessionTalk, EachSendingCarriesTheFramesSinceThePreviousOneAndNoneIsLost)
{
    talk.Talk(kAll, true);
    const std::string pcm = amrtest::sine_bytes(8000, 440.0, 0.2);  // 10 chunks
    // A chunk is 3200 / 10 = 320 bytes, so pieces of 200 never line up with it and the encoder has
    // to carry the rest from one call to the next.
    for (size_t at = 0; at < pcm.size(); at += 200)
        capture(pcm.substr(at, 200));

    // The same chunks through an encoder of their own give the frames expected.
    vh::TJOV_Audio_Encoder reference(vh::jov_codec::kAmrNb);
    std::vector<std::string> frames;
    reference.SetFrameHook(
        [&](int32_t, const uint8_t* d, size_t n) { frames.emplace_back(reinterpret_cast<const char*>(d), n); });
    reference.Start();
    // All the sound in one call: the frames must not depend on how the captured bytes were cut.
    reference.capture().OnCaptured(reinterpret_cast<const uint8_t*>(pcm.data()), pcm.size());
    ASSERT_EQ(frames.size(), 10u);

    // Frames 1-2, 3-5, 6-8 went out; 9 and 10 wait for the next sending.
    const std::vector<std::pair<size_t, size_t>> batches = {{0, 2}, {2, 5}, {5, 8}};
    ASSERT_EQ(sent.size(), batches.size());
    for (size_t b = 0; b < batches.size(); ++b) {
        SCOPED_TRACE(b);
        EXPECT_EQ(sent[b].first, kAll);
        const std::string& batch = sent[b].second;
        ASSERT_GE(batch.size(), 2u);
        // The explicit length keeps the zero byte, where a string made from the bare literal would
        // end.
        EXPECT_EQ(batch.substr(0, 2), std::string("\x26\x00", 2));
        std::string expected;
        // The ranges are half open: {2, 5} adds frames[2] to frames[4], which are frames 3 to 5.
        for (size_t f = batches[b].first; f < batches[b].second; ++f)
            expected += frames[f];
        EXPECT_EQ(batch.substr(2), expected);
    }
}

TEST_F(SessionTalk, EveryTargetCameraGetsTheSameBatch)
{
    talk.Talk(5, true);
    talk.Talk(6, true);
    capture(amrtest::sine_bytes(8000, 300.0, 0.04));
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].first, 5);
    EXPECT_EQ(sent[1].first, 6);
    EXPECT_EQ(sent[0].second, sent[1].second);
    // Two bytes of head and two frames of 27 bytes, 56 in all, from 0.04 s of sound.
    EXPECT_EQ(sent[0].second.size(), 2u + 2 * 27);
}

TEST_F(SessionTalk, TalkOffDropsAHalfBatchAndTheNextTalkStartsAfresh)
{
    talk.Talk(5, true);
    capture(amrtest::sine_bytes(8000, 300.0, 0.02));  // one frame waits
    // Switching off the last target discards the waiting frame, so the next talk needs two new
    // frames before it sends.
    talk.Talk(5, false);
    talk.Talk(5, true);
    capture(amrtest::sine_bytes(8000, 300.0, 0.04));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].second.size(), 2u + 2 * 27) << "only the frames of the new talk";
}

}  // namespace
