// Talk end to end: the core's session talks to a camera whose live stream
// comes from the simulator; the captured sound (handed to the capture as a
// sound card would) reaches the simulator's talk file, which FFmpeg decodes
// back to that sound.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

#include "amr_fixture.h"
#include "cli_main_unit.h"
#include "media_client.h"
#include "session_net_streams.h"

using namespace simtest;

namespace {

class CoreTalk : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        amrtest::no_capture_device();
        dir_ = suite_dir("core_talk");
        root_ = make_recordings(dir_ / "rec");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    static inline fs::path dir_, root_;
};

// Whether the stream (cam, 0, 0) has been accepted by the server.
bool accepted(vh::TSession_Net_Streams &net, int32_t cam)
{
    bool yes = false;
    net.list().WithStream(
        cam, 0, 0, [&](vh::TMedia_conn_Thread &t) { yes = t.connection() != nullptr && t.connection()->LoggedIn(); });
    return yes;
}

template <typename Pred>
bool wait_for(Pred done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
        if (left_ms(deadline) == 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// The talk file of a camera holds the 74 frames of the injected tone and
// decodes back to it.
void expect_talk_file(const fs::path &file)
{
    SCOPED_TRACE(file.string());
    const size_t expected_size = 6 + 74 * 27;
    EXPECT_TRUE(wait_for([&] { return fs::exists(file) && fs::file_size(file) >= expected_size; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(fs::file_size(file), expected_size) << "every frame arrives once";
    int rate = 0;
    const std::vector<float> heard = amrtest::decode_audio_file(file.string(), &rate);
    EXPECT_EQ(rate, 8000);
    ASSERT_EQ(heard.size(), 74u * 160);
    const amrtest::Tone t = amrtest::tone_of(heard, 8000, 800);
    EXPECT_NEAR(t.hz, 440.0, 440.0 * 0.03);
    EXPECT_GT(t.rms, 0.5 * 8000.0 / 32768.0 / std::sqrt(2.0));
}

// Talk to `target` (a camera or every stream) with live streams of cameras
// 101 and 102 open; the files of `hearing` must hold the sound.
void talk_through_the_core(const fs::path &root, const fs::path &dir, int32_t target,
                           const std::vector<int32_t> &hearing)
{
    fs::create_directories(dir);
    SimProcess sim;
    const fs::path talk_dir = dir / "talk";
    ASSERT_TRUE(sim.Start({"--root", root.string(), "--user", "alice:secret", "--log", (dir / "log").string(),
                           "--talk-dir", talk_dir.string()},
                          dir / "stderr"));
    SimClient login;
    const auto grant = stream_grant(login, sim.port());
    ASSERT_TRUE(grant);

    vh::Tcli_conn_main session(nullptr, false, nullptr, (dir / "session").string());
    auto *net = dynamic_cast<vh::TSession_Net_Streams *>(&session.streams());
    ASSERT_NE(net, nullptr);
    for (int32_t cam : {101, 102})
        net->OpenStream("127.0.0.1:" + std::to_string(sim.media_port()), grant->token, 0, 0, cam, grant->key);
    ASSERT_TRUE(wait_for([&] { return accepted(*net, 101) && accepted(*net, 102); }));

    session.streams().Talk(target, true);
    vh::TJOV_Audio_Encoder *enc = net->talk().encoder();
    ASSERT_NE(enc, nullptr);
    // 74 chunks: the first sending carries 2 frames, the next 24 carry 3.
    const std::string pcm = amrtest::sine_bytes(8000, 440.0, 74 * 0.02);
    for (size_t at = 0; at < pcm.size(); at += 320)
        enc->capture().OnCaptured(reinterpret_cast<const uint8_t *>(pcm.data()) + at, 320);

    for (int32_t cam : hearing)
        expect_talk_file(talk_dir / ("talk-" + std::to_string(cam) + ".amr"));
    for (int32_t cam : {101, 102}) {
        if (std::find(hearing.begin(), hearing.end(), cam) == hearing.end()) {
            EXPECT_FALSE(fs::exists(talk_dir / ("talk-" + std::to_string(cam) + ".amr")));
        }
    }
    session.streams().Talk(target, false);
    EXPECT_FALSE(enc->started());
    fs::remove_all(dir);
}

TEST_F(CoreTalk, TheCamerasTalkFileDecodesToTheCapturedSound)
{
    talk_through_the_core(root_, dir_ / "one", 101, {101});
}

TEST_F(CoreTalk, TalkToEveryStreamReachesEachCamera)
{
    talk_through_the_core(root_, dir_ / "all", vh::TSession_Talk::kAllStreams, {101, 102});
}

} // namespace
