// The output volume where the system has no "Master" control: the
// process-wide gain that playback applies.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>

#include "ex_funcs.h"
#include "jov_bass.h"
#include "jov_volume.h"

namespace {

// With no such mixer, setting and reading the volume fall back to one gain held for the whole
// process, and playback multiplies its samples by that gain. The tests write a percentage or a
// gain, then read the other side or push samples through an audio object to see the effect. Mixer
// name and gain both outlive a test, so teardown puts back gain 1.0 and the "default" mixer;
// otherwise a later test would start scaled down.
class VolumeWithoutMixer : public ::testing::Test {
protected:
    void SetUp() override { vh::jov_set_volume_mixer("vidhub_test_no_such_mixer"); }
    void TearDown() override
    {
        vh::jov_set_output_gain(1.0);
        vh::jov_set_volume_mixer("default");
    }
};

TEST_F(VolumeWithoutMixer, SetAndGetGoThroughTheGain)
{
    struct Case {
        int32_t set;
        double gain;
        int32_t got;
    };
    // Requests outside 0 to 100 are clamped before they become a gain: 150 is stored as 1.0 and
    // reads back as 100, -5 is stored as 0.0.
    const Case cases[] = {{75, 0.75, 75}, {0, 0.0, 0}, {100, 1.0, 100}, {150, 1.0, 100}, {-5, 0.0, 0}, {33, 0.33, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.set);
        vh::jov_set_volume(c.set);
        EXPECT_FALSE(vh::jov_volume_has_master());
        EXPECT_DOUBLE_EQ(vh::jov_output_gain(), c.gain);
        EXPECT_EQ(vh::jov_get_volume(), c.got);
    }
}

TEST_F(VolumeWithoutMixer, ReadingRoundsHalvesToEven)
{
    // 0.125 and 0.375 are exact in binary, so 12.5 and 37.5 are true ties: they go to the even
    // neighbours 12 and 38.
    const std::pair<double, int32_t> cases[] = {{0.125, 12}, {0.375, 38}, {0.994, 99}, {0.996, 100}};
    for (const auto& [gain, volume] : cases) {
        vh::jov_set_output_gain(gain);
        EXPECT_EQ(vh::jov_get_volume(), volume) << gain;
    }
}

TEST_F(VolumeWithoutMixer, TheGainScalesWhatThePlaybackDeviceTakes)
{
    vh::jov_set_volume(50);
    vh::TJOV_Bass_Audio audio;  // 16-bit samples until a device opens
    const int16_t in[2] = {1000, -2000};
    audio.Append(reinterpret_cast<const uint8_t*>(in), sizeof in);
    int16_t out[2] = {};
    ASSERT_EQ(audio.FillPlayback(reinterpret_cast<uint8_t*>(out), sizeof out), sizeof out);
    EXPECT_EQ(out[0], 500);
    EXPECT_EQ(out[1], -1000);
}

// ALSA lines that reached the trace hook in the child below.
std::atomic<int> g_alsa_traced{0};

void count_alsa(std::string_view category, std::string_view)
{
    if (category == "alsa")
        ++g_alsa_traced;
}

struct ChildRun {
    int exit_code = -1;
    std::string err;  // what the child wrote on standard error
};

// Runs commands 113 and 114's calls in a child whose standard error is
// captured, with the mixer device `device`. The child exits 0 when ALSA's
// messages went to the trace hook (or there were none), 1 when the handler
// is not in place; it is killed after 10 s.
ChildRun volume_calls_in_child(const char* device, bool expect_traced)
{
    int fds[2];
    if (::pipe(fds) != 0)
        return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::dup2(fds[1], 2);
        vh::set_trace_observer(&count_alsa);
        vh::jov_set_volume_mixer(device);
        vh::jov_get_volume();
        vh::jov_set_volume(40);
        vh::jov_get_volume();
        const bool ok = vh::jov_alsa_quieted() && (!expect_traced || g_alsa_traced > 0);
        ::_exit(ok ? 0 : 1);
    }
    ::close(fds[1]);
    ChildRun r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        pollfd p{fds[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
            ::kill(pid, SIGKILL);
            break;
        }
        char block[4096];
        const ssize_t n = ::read(fds[0], block, sizeof block);
        if (n <= 0)
            break;
        r.err.append(block, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

TEST(VolumeAlsaOutput, NothingReachesStandardError)
{
    struct Case {
        const char* device;
        bool traced;  // ALSA is sure to complain
    };
    // A device name that exists nowhere makes ALSA complain on every machine;
    // "default" does so where there is no sound card.
    const Case cases[] = {{"vidhub_test_no_such_mixer", true}, {"default", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        const ChildRun r = volume_calls_in_child(c.device, c.traced);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
