// Listening end to end: the simulator's streams carry coded audio of one
// codec as type-15 frames (--audio); the core, driven through its exports,
// listens to the camera (command 18) and opens its live stream or plays one
// of its recorded files, and the sound device (SDL's disk driver, writing
// what it is given to a file) receives the tone that was coded.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "amr_fixture.h"
#include "audio_fixture.h"
#include "sim_fixture.h"
#include "vidhub.h"

using namespace simtest;
using audio_fixture::Bytes;

namespace {

std::mutex lock; // guards said
std::condition_variable changed;
std::vector<std::pair<int32_t, std::string>> said;

void on_event(int32_t, int32_t code, void *data, int32_t len)
{
    if (code == VIDHUB_EV_FRAME)
        return;
    const std::string text = data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "";
    std::lock_guard<std::mutex> g(lock);
    said.emplace_back(code, text);
    changed.notify_all();
}

bool wait_said(int32_t code, const std::string &text = {})
{
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] {
        for (const auto &[c, t] : said)
            if (c == code && (text.empty() || t == text))
                return true;
        return false;
    });
}

// One codec as the simulator sends it and as the device is to play it.
struct Codec {
    const char *name;
    uint8_t type; // the frames' audio type code
    Bytes coded;
    int rate, channels;
    bool float_samples; // the device gets 32-bit float samples, else 16-bit
    double hz;          // the coded tone (first channel)
};

std::vector<Codec> codecs()
{
    std::vector<Codec> out;
    out.push_back({"a-law", 26, audio_fixture::ffmpeg_encode("pcm_alaw", 8000, 1, 2.0), 8000, 1, false, 440});
    out.push_back({"g.726", 34, audio_fixture::ffmpeg_encode("g726", 8000, 1, 4.2, 16000), 8000, 1, false, 440});
    out.push_back({"ima adpcm", 71, audio_fixture::join(audio_fixture::adpcm_blocks(0, 50)), 8000, 1, false, 400});
    out.push_back({"creative adpcm", 70, audio_fixture::ct_adpcm(8000), 8000, 1, false, 600});
    out.push_back({"amr-nb", 38, audio_fixture::join(audio_fixture::amr_nb_frames(50, 7)), 8000, 1, true, 500});
    out.push_back({"amr-wb", 39, audio_fixture::join(audio_fixture::amr_wb_frames(50, 8)), 16000, 1, true, 700});
    out.push_back({"mp3", 16, audio_fixture::ffmpeg_encode("libmp3lame", 44100, 2, 1.0), 44100, 2, true, 440});
    out.push_back({"aac", 19, audio_fixture::ffmpeg_encode("aac", 16000, 1, 1.0), 16000, 1, true, 440});
    return out;
}

// The first channel of what the device played, its silent periods (when no
// PCM was waiting, the device plays 1,024 frames of zeros) left out.
std::vector<float> heard(const std::string &bytes, const Codec &c)
{
    const size_t sample = c.float_samples ? 4 : 2;
    const size_t period = 1024 * size_t(c.channels) * sample;
    std::vector<float> out;
    for (size_t at = 0; at + period <= bytes.size(); at += period) {
        const std::string_view p(bytes.data() + at, period);
        if (p.find_first_not_of('\0') == std::string_view::npos)
            continue;
        for (size_t i = 0; i < period; i += sample * size_t(c.channels)) {
            if (c.float_samples) {
                float v;
                std::memcpy(&v, p.data() + i, 4);
                out.push_back(v);
            } else {
                int16_t v;
                std::memcpy(&v, p.data() + i, 2);
                out.push_back(float(v) / 32768.0f);
            }
        }
    }
    return out;
}

class CoreListen : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("core_listen");
        root_ = make_recordings(dir_ / "rec");
        // The device writes what it plays to a file, much faster than in
        // real time; a period without PCM waiting is written as zeros.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIODELAY", "4", 1);
        setenv("SDL_DISKAUDIOFILEIN", "/nonexistent/vidhub-test-capture.raw", 1);
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void TearDown() override
    {
        if (handle_)
            vidhub_done_ex(handle_);
        handle_ = 0;
    }

    int32_t Conn(int32_t code, std::string text = {})
    {
        return vidhub_conn_ex(handle_, code, text.empty() ? nullptr : text.data(), int32_t(text.size()));
    }

    // Starts the simulator with the codec's audio and logs the core in.
    void StartWith(const Codec &c, SimProcess &sim)
    {
        ASSERT_FALSE(c.coded.empty()) << "no encoder";
        const fs::path coded = dir_ / (std::string(c.name) + ".audio");
        std::ofstream(coded, std::ios::binary)
            .write(reinterpret_cast<const char *>(c.coded.data()), std::streamsize(c.coded.size()));
        ASSERT_TRUE(sim.Start({"--root", root_.string(), "--user", "alice:secret", "--log", (dir_ / "sim.log").string(),
                               "--audio", std::to_string(c.type) + ":" + coded.string()},
                              dir_ / "sim.err"));
        {
            std::lock_guard<std::mutex> g(lock);
            said.clear();
        }
        TInitParams p{};
        p.callback = reinterpret_cast<void *>(&on_event);
        p.user = "alice";
        p.password = "secret";
        p.server = "127.0.0.1";
        p.port = sim.port();
        handle_ = vidhub_init_ex(&p);
        ASSERT_NE(handle_, 0);
        Conn(VIDHUB_CMD_CONNECT);
        ASSERT_TRUE(wait_said(VIDHUB_EV_LOGIN_OK));
    }

    // Listens to (cam 101, file), opens that stream, and returns what the
    // device played once it holds `seconds` of sound (or at the deadline).
    std::vector<float> Listen(const Codec &c, int32_t file, double seconds)
    {
        const fs::path played = dir_ / (std::string(c.name) + "." + std::to_string(file) + ".pcm");
        setenv("SDL_DISKAUDIOFILE", played.c_str(), 1); // read when the player opens its device
        const std::string cam_file = "cam_id=101,file_id=" + std::to_string(file) + ",";
        Conn(VIDHUB_CMD_LISTEN, cam_file + "op=1,");
        if (file == 0)
            Conn(VIDHUB_CMD_LIVE, "cam_id=101,");
        else
            Conn(VIDHUB_CMD_PLAY_FILE, cam_file + "pos=0,");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        std::vector<float> pcm;
        while (left_ms(deadline) > 0) {
            pcm = heard(slurp(played), c);
            if (double(pcm.size()) >= seconds * c.rate)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        Conn(VIDHUB_CMD_LISTEN, cam_file + "op=0,");
        Conn(VIDHUB_CMD_CLOSE_STREAM, cam_file);
        fs::remove(played);
        return pcm;
    }

    static inline fs::path dir_, root_;
    int32_t handle_ = 0;
};

void expect_the_tone(const std::vector<float> &pcm, const Codec &c, double seconds)
{
    ASSERT_GE(double(pcm.size()), seconds * c.rate) << "the device got too little sound";
    const amrtest::Tone t = amrtest::tone_of(pcm, c.rate, pcm.size() / 4);
    EXPECT_NEAR(t.hz, c.hz, c.hz * 0.05);
    // The tone's amplitude is 8,000 of 32,768: RMS 0.17.
    EXPECT_GT(t.rms, 0.08);
    EXPECT_LT(t.rms, 0.3);
}

TEST_F(CoreListen, LiveAndRecordedStreamsOfEveryCodecReachTheSoundDevice)
{
    for (const Codec &c : codecs()) {
        SCOPED_TRACE(c.name);
        SimProcess sim;
        StartWith(c, sim);
        if (HasFatalFailure())
            return;
        {
            SCOPED_TRACE("live");
            expect_the_tone(Listen(c, 0, 0.5), c, 0.5);
        }
        {
            // The recorded file plays 2 s at 10 frames a second: 20 pieces of audio.
            SCOPED_TRACE("recorded file 101001");
            expect_the_tone(Listen(c, 101001, 0.4), c, 0.4);
        }
        vidhub_done_ex(handle_);
        handle_ = 0;
        sim.Stop();
    }
}

} // namespace
