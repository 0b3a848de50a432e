// The relay path camera -> simulator -> client on loopback. A camera agent
// (the core's export, in this process) logs in as agent camera 2001 of a
// mediasim child and, once the simulator asks for the camera, publishes
// 25 frames/s of 6,000 bytes (a CIF picture's size) for 10 s; a watching
// client (a plain media socket on its own thread, in this process) reads the
// relayed frames.
//  - latency_median_ms / latency_p99_ms: arrival at the client minus the
//    send time that each payload carries (steady clock), over the frames of
//    the last 9 s (the first second lets the agent's media connection come
//    up: frames published before it is accepted are dropped by design);
//  - frames_lost: frames published after the first arrival that never came;
//  - agent_cpu_pct: the process's user+sys time, less the client thread's
//    own, over wall time: the agent's polling thread and the publishing
//    calls for one published stream.
// Run by hand; one iteration.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "media_client.h"
#include "media_frame.h"
#include "sim_child.h"
#include "vidhub_cam.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCamera = 2001;
constexpr int kFps = 25;
constexpr size_t kPayload = 6000;
constexpr auto kRun = std::chrono::seconds(10);
constexpr auto kWarmUp = std::chrono::seconds(1);

int64_t now_ns()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

double process_cpu_s()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double thread_cpu_s()
{
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

// The agent's events arrive on its own thread.
std::atomic<bool> g_wanted{false};

void on_agent_event(void*, int32_t code, const void*, int32_t)
{
    if (code == VIDHUB_CAM_EV_CHANNEL_WANTED)
        g_wanted = true;
    else if (code == VIDHUB_CAM_EV_CHANNEL_CLOSED)
        g_wanted = false;
}

void BM_Relay(benchmark::State& state)
{
    const fs::path dir = fs::temp_directory_path() / ("bench_relay." + std::to_string(::getpid()));
    fs::create_directories(dir / "empty");
    benchsim::SimChild sim;
    if (!sim.Start(dir / "empty", dir / "sim.log",
                   {"--user", "alice:secret", "--user", "van:van", "--agent-camera", "van:2001"})) {
        state.SkipWithError("mediasim did not start");
        return;
    }

    ICam_core_intf* agent = nullptr;
    create_cam_core_intf(&agent);
    TCamSetup setup{};
    std::strcpy(setup.user, "van");
    std::strcpy(setup.password, "van");
    const std::string servers = "127.0.0.1:" + std::to_string(sim.port());
    std::memcpy(setup.servers, servers.data(), servers.size());
    setup.callback = &on_agent_event;
    agent->lpVtbl->setup(agent, &setup);

    simtest::SimClient login;
    const auto grant = simtest::stream_grant(login, sim.port());
    simtest::MediaClient watcher;
    if (!grant || !watcher.Connect(sim.media_port()) ||
        !(watcher.SendText(simtest::live_request(*grant, kCamera)), true)) {
        state.SkipWithError("no client login");
        agent->lpVtbl->close(agent);
        agent->lpVtbl->Release(agent);
        return;
    }

    // Guarded by lock: the arrivals the client saw.
    std::mutex lock;
    std::vector<std::pair<uint32_t, double>> arrivals;  // sequence, latency in ms
    std::atomic<bool> done{false};
    double client_cpu = 0;
    for (auto _ : state) {
        // The agent logs in on its own thread; the camera is online once it has.
        for (int i = 0; i < 500 && watcher.ReadText() != "setsm v=1,"; ++i) {
            watcher.Close();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (!watcher.Connect(sim.media_port()))
                break;
            watcher.SendText(simtest::live_request(*grant, kCamera));
        }
        // The simulator asks the agent for the camera once it has a watcher.
        for (int i = 0; i < 500 && !g_wanted; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::thread client([&] {
            const double c0 = thread_cpu_s();
            while (!done) {
                const auto f = watcher.Read();  // at most the client's wait when nothing comes
                if (!f)
                    continue;
                if (f->text() || f->payload.size() < 12)
                    continue;
                int64_t sent = 0;
                uint32_t seq = 0;
                std::memcpy(&sent, f->payload.data(), 8);
                std::memcpy(&seq, f->payload.data() + 8, 4);
                const double ms = double(now_ns() - sent) / 1e6;
                std::lock_guard<std::mutex> g(lock);
                arrivals.emplace_back(seq, ms);
            }
            client_cpu = thread_cpu_s() - c0;
        });

        std::vector<uint8_t> payload(kPayload, 0x5A);
        const auto t0 = Clock::now();
        const double cpu0 = process_cpu_s();
        uint32_t seq = 0, first_counted = 0;
        for (auto due = t0; Clock::now() - t0 < kRun; due += std::chrono::milliseconds(1000 / kFps), ++seq) {
            std::this_thread::sleep_until(due);
            if (seq == 0 || Clock::now() - t0 < kWarmUp)
                first_counted = seq + 1;
            const int64_t sent = now_ns();
            std::memcpy(payload.data(), &sent, 8);
            std::memcpy(payload.data() + 8, &seq, 4);
            const std::vector<uint8_t> frame = vh::BuildMediaFrame(0, kFps, 0, payload.data(), payload.size());
            TCamFrame f{};
            std::memcpy(f.header, frame.data(), sizeof f.header);
            f.payload = payload.data();
            agent->lpVtbl->send(agent, VIDHUB_CAM_SEND_FRAME, &f);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last frames arrive
        const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
        done = true;
        client.join();
        const double cpu = process_cpu_s() - cpu0 - client_cpu;

        std::vector<double> counted;
        std::vector<bool> seen(seq, false);
        uint32_t first_arrival = seq;
        {
            std::lock_guard<std::mutex> g(lock);
            for (const auto& [s, ms] : arrivals) {
                first_arrival = std::min(first_arrival, s);
                if (s < seq)
                    seen[s] = true;
                if (s >= first_counted)
                    counted.push_back(ms);
            }
        }
        uint32_t lost = 0;
        for (uint32_t s = first_arrival; s < seq; ++s)
            lost += seen[s] ? 0 : 1;
        state.counters["frames_published"] = seq;
        state.counters["frames_counted"] = double(counted.size());
        state.counters["frames_lost"] = lost;
        state.counters["latency_median_ms"] = percentile(counted, 0.5);
        state.counters["latency_p99_ms"] = percentile(counted, 0.99);
        state.counters["agent_cpu_pct"] = 100.0 * cpu / wall;
    }
    agent->lpVtbl->close(agent);
    agent->lpVtbl->Release(agent);
    fs::remove_all(dir);
}
BENCHMARK(BM_Relay)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
