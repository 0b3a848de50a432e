// The live view's benchmarks share this rig: mediasim on a recording set, and
// a window logged in to it on the offscreen platform.
#pragma once

#include "hubview_window.h"
#include "sim_fixture.h"
#include "qt_bench_wait.h"

#include <QProcess>
#include <QSettings>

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

// A set of `channels` CIF channels at 25 frames per second made by dvrgen in
// `root` (cameras 101 up; the simulator plays each channel's files over and
// over); false when dvrgen fails.
inline bool make_live_set(const simtest::fs::path &root, int channels)
{
    simtest::fs::remove_all(root);
    simtest::fs::create_directories(root);
    return QProcess::execute(QStringLiteral(DVRGEN_BIN),
                             {"--quiet", "--out", QString::fromStdString((root / "bus").string()), "--channels",
                              QString::number(channels), "--length", "12", "--size", "352x288", "--fps-char", "p",
                              "--audio", "none"}) == 0;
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
        sim.Stop();
        if (!root.empty())
            simtest::fs::remove_all(root);
    }
};

} // namespace hubbench
