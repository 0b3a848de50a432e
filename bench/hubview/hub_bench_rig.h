// The live view's benchmarks share this rig: mediasim on a recording set, and
// a window logged in to it on the offscreen platform.
#pragma once

#include "hubview_window.h"
#include "sim_fixture.h"
#include "qt_bench_wait.h"

#include <QProcess>
#include <QSettings>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace hubbench {

// Blocks in the event loop until `done` holds or `wait_ms` pass.
template <class F>
bool wait_until(F done, int wait_ms = simtest::kWaitMs, int check_ms = 5)
{
    return qtbench::wait_until(done, wait_ms, check_ms);
}

// Blocks in the event loop for `ms`.
inline void run_events(int ms) { qtbench::wait_ms(ms); }

// Channels of one recording set of make_live_set (the simulator numbers the
// cameras of its n-th set n01, n02, ...).
constexpr int kLiveSetChannels = 18;

// `channels` CIF channels at 25 frames per second made by dvrgen in `root`,
// in sets of up to kLiveSetChannels: cameras 101..118, 201..218, ... (the
// simulator plays each channel's files over and over); false when dvrgen
// fails.
inline bool make_live_set(const simtest::fs::path &root, int channels)
{
    simtest::fs::remove_all(root);
    simtest::fs::create_directories(root);
    for (int set = 1; channels > 0; ++set, channels -= kLiveSetChannels) {
        const QString out = QString::fromStdString((root / ("bus" + std::to_string(set))).string());
        if (QProcess::execute(QStringLiteral(DVRGEN_BIN),
                              {"--quiet", "--out", out, "--channels", QString::number(std::min(channels, kLiveSetChannels)),
                               "--length", "12", "--size", "352x288", "--fps-char", "p", "--audio", "none"}) != 0)
            return false;
    }
    return true;
}

// The recording files under `root`, sorted.
inline std::vector<simtest::fs::path> recording_files(const simtest::fs::path &root)
{
    std::vector<simtest::fs::path> out;
    for (const auto &e : simtest::fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && e.path().extension() == ".h264")
            out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

struct THubBenchRig {
    simtest::fs::path root;
    simtest::SimProcess sim;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<THubSession> session;
    std::unique_ptr<THubviewWindow> window;

    // Serves `set_root` and logs in; true once `cameras` cameras are listed.
    bool start(const simtest::fs::path &set_root, int cameras)
    {
        root = set_root;
        if (!sim.Start({"--root", root.string(), "--user", "demo:demo", "--port", "0"}, root / "sim.log"))
            return false;
        settings = std::make_unique<QSettings>(QString::fromStdString((root / "hubview.ini").string()),
                                               QSettings::IniFormat);
        session = std::make_unique<THubSession>(QStringLiteral(DVR_BIN_DIR "/libvidhub.so"));
        window = std::make_unique<THubviewWindow>(*session, *settings);
        window->show();
        window->login(QStringLiteral("127.0.0.1:%1").arg(sim.port()), "demo", "demo");
        return wait_until([&] { return session->cameras().size() == cameras; });
    }
    ~THubBenchRig()
    {
        window.reset();
        session.reset();
        // The settings are written when they go: before their folder does.
        settings.reset();
        sim.Stop();
        if (!root.empty())
            simtest::fs::remove_all(root);
    }
};

} // namespace hubbench
