// Live streams and downloads through the core's exports, against the simulator
// on loopback (one core instance, one simulator child, sets made by dvrgen:
// sixteen sets of 16 CIF channels at 25 fps, 10 s files played in a loop):
//  - LiveStreams/N: N live streams (1, 16, 256) for 10 s (5 s for 256): CPU
//    and memory per stream against libavcodec's single-threaded decode of
//    the same streams (ffmpeg_*_per_stream, measured once per run);
//  - MaxLiveStreams/cores:C: the largest N of live streams kept at full rate
//    (every stream's mean >= 24 pictures/s over 5 s, the slowest >= 23), N
//    grown 256, 512, 1000, 1500, 2000, 2500, 3000, 4000 up to the first N that
//    fails (or the time or memory budget), then halved twice between the two;
//    CPU and memory per stream at that N. cores:2 pins this process (the core) to 2 CPUs and the simulator to
//    the others (unpinned, saying so, when the machine has no more than 2);
//    cores:0 runs unpinned. Streams past the first 256 come from link sets:
//    hard links of set 1's files under further camera ids;
//  - IdleCore: a logged-in core with no stream: wake-ups per second and CPU;
//  - Live16: 16 live streams decoded and paced by the core for 10 s;
//    pictures_per_s_stream is the mean of event-13 pictures per second per
//    camera (min_stream the slowest camera), cpu_pct the process's user+sys
//    time over wall time (the simulator's own time not included). In the same
//    run libavcodec's H.264 decoder (one thread) decodes the same 16 files as
//    fast as it can: ffmpeg_pictures_per_s and ffmpeg_cpu_pct. FFmpeg reads
//    the raw recording files through its H.264 parser, so the recorder's
//    chunk headers and audio pass as trailing bytes of the NAL units;
//    ffmpeg_pictures_per_file shows what it made of each file (250 expected).
//  - Live64: 64 live streams at once for 5 s: rss_peak_mb is the highest
//    VmRSS sampled every 100 ms during the run, rss_before_mb the same before
//    the streams were opened, cpu_pct as above.
//  - Download: a file of 1 GiB (a 600 s CIF recording repeated to that size:
//    the server sends the bytes as they are) downloaded both ways the core
//    has, as a recorded file with command 31 (core_mb_per_s) and by its name
//    with command 107 (named_mb_per_s), each until event 107 says
//    percent=100, beside a plain TCP copy of the same file over loopback into
//    a file (tcp_mb_per_s, the anchor of core_ratio and named_ratio: the
//    system's default socket buffers), the same copy with the 64 KiB socket
//    buffers of the core's other connections (tcp64k_mb_per_s), and the
//    simulator sending each kind to a plain reader that writes nothing
//    (sim_mb_per_s, sim_named_mb_per_s). MiB/s (2^20), medians of 3 rounds
//    taken in turn.
//  - LiveLatency: the simulator does not stamp frames, so this measures the
//    time from a stream's acceptance (event 12) to its first picture
//    (event 13), median and max over 4 streams, and the inter-arrival of the
//    pictures of each stream over 5 s: median and p99 of the gap and of the
//    jitter |gap - 40 ms|.
// Run by hand; every benchmark runs one iteration.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cpu_pin.h"
#include "live_core.h"
#include "proc_stats.h"
#include "media_client.h"
#include "media_frame.h"
#include "sim_child.h"
#include "vidhub.h"

namespace {

using namespace benchlive;

void BM_Live16(benchmark::State& state)
{
    for (auto _ : state) {
        LiveResult r;
        if (!run_live(state, 16, 10.0, r)) return;
        state.counters["pictures_per_s_stream"] = mean(r.rates);
        state.counters["min_stream"] = percentile(r.rates, 0);
        state.counters["cpu_pct"] = 100 * r.cpu / r.wall;
        long pictures = 0;
        double wall = 0, cpu = 0;
        ffmpeg_decode(fixture().files_of_set(1), pictures, wall, cpu);
        state.counters["ffmpeg_pictures_per_s"] = double(pictures) / wall;
        state.counters["ffmpeg_pictures_per_file"] = double(pictures) / 16;
        state.counters["ffmpeg_cpu_pct"] = 100 * cpu / wall;
    }
}
BENCHMARK(BM_Live16)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_Live64(benchmark::State& state)
{
    for (auto _ : state) {
        LiveResult r;
        if (!run_live(state, 64, 5.0, r)) return;
        state.counters["pictures_per_s_stream"] = mean(r.rates);
        state.counters["min_stream"] = percentile(r.rates, 0);
        state.counters["cpu_pct"] = 100 * r.cpu / r.wall;
        state.counters["rss_before_mb"] = r.rss_before;
        state.counters["rss_peak_mb"] = r.rss_peak;
    }
}
BENCHMARK(BM_Live64)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// N live streams through the core against libavcodec's decode of the same
// streams: CPU per stream (% of one core) and memory per stream (the rise of
// VmRSS over the run, shared by the streams).
void BM_LiveStreams(benchmark::State& state)
{
    const int n = int(state.range(0));
    for (auto _ : state) {
        if (!fixture().ok) return state.SkipWithError("no simulator");
        const FfmpegAnchor& anchor = ffmpeg_anchor();
        LiveResult r;
        if (!run_live(state, n, n > 64 ? 5.0 : 10.0, r)) return;
        state.counters["pictures_per_s_stream"] = mean(r.rates);
        state.counters["min_stream"] = percentile(r.rates, 0);
        state.counters["cpu_pct"] = 100 * r.cpu / r.wall;
        state.counters["cpu_pct_per_stream"] = 100 * r.cpu / r.wall / n;
        state.counters["mb_per_stream"] = (r.rss_peak - r.rss_before) / n;
        state.counters["ffmpeg_cpu_pct_per_stream"] = anchor.cpu_pct_per_stream;
        state.counters["ffmpeg_mb_per_stream"] = anchor.mb_per_stream;
    }
}
BENCHMARK(BM_LiveStreams)->ArgName("streams")->Arg(1)->Arg(16)->Arg(256)->Iterations(1)->UseRealTime()->Unit(
    benchmark::kSecond);

// The core's CPUs and the simulator's for one run: with `cores` > 0 and more
// CPUs than that, this process on the first `cores` allowed CPUs and the
// simulator on the rest; everything back on all of them at the end.
struct Placement {
    std::vector<int> all = benchpin::allowed_cpus();
    bool pinned = false;
    explicit Placement(int cores)
    {
        if (cores <= 0 || int(all.size()) <= cores) return;
        const std::vector<int> mine(all.begin(), all.begin() + cores), sims(all.begin() + cores, all.end());
        pinned = benchpin::pin_process(fixture().sim.pid(), sims) && benchpin::pin_process(0, mine);
    }
    ~Placement()
    {
        benchpin::pin_process(0, all);
        benchpin::pin_process(fixture().sim.pid(), all);
    }
};

// The largest N of live streams that the core keeps at full rate: N grows
// until a run falls short (the streams' mean below 24 pictures/s, or the
// slowest below 23), the total time passes about 6 minutes or the next N
// would need more than half the memory the system has; two halvings between
// the best and the first failing N narrow it. Figures at that N:
// CPU per stream (this process, the core, over wall time), memory per stream
// (the rise of VmRSS), and the simulator's own CPU (one thread), so that a
// run it could not feed shows as such; the stop reason gives both sides' CPU
// at the first failing N.
void BM_MaxLiveStreams(benchmark::State& state)
{
    constexpr double kFullMean = 24.0, kFullSlowest = 23.0, kBudgetS = 360;
    const int cores = int(state.range(0));
    for (auto _ : state) {
        Fixture& f = fixture();
        if (!f.ok) return state.SkipWithError("no simulator");
        const FfmpegAnchor& anchor = ffmpeg_anchor();  // before pinning: the anchor is one core's
        const Placement place(cores);
        const auto t0 = Clock::now();
        int best = 0, failed = 0;
        LiveResult at_best;
        double sim_best = 0, sim_failed = 0, mean_failed = 0, slowest_failed = 0;
        std::string stop = "every N tried kept full rate";
        // One run of n streams: true when it kept full rate (then it is the best so far).
        auto full_rate_at = [&](int n) {
            LiveResult r;
            const char* why = "";
            const double sim0 = benchpin::process_cpu_seconds(f.sim.pid());
            const bool ran = live_once(n, 5.0, r, why);
            const double sim_pct = ran ? 100 * (benchpin::process_cpu_seconds(f.sim.pid()) - sim0) / r.wall : 0;
            const double m = ran ? mean(r.rates) : 0, slowest = ran ? percentile(r.rates, 0) : 0;
            std::fprintf(stderr, "MaxLiveStreams cores:%d N=%d: %s mean %.2f slowest %.2f core %.0f%% sim %.0f%%\n",
                         cores, n, ran ? "ran" : why, m, slowest, ran ? 100 * r.cpu / r.wall : 0.0, sim_pct);
            if (ran && m >= kFullMean && slowest >= kFullSlowest) {
                best = n;
                at_best = std::move(r);
                sim_best = sim_pct;
                return true;
            }
            failed = n;
            sim_failed = sim_pct;
            mean_failed = m;
            slowest_failed = slowest;
            stop = (ran ? std::string("below full rate") : std::string(why)) + " at " + std::to_string(n);
            // Which side ran out: the core's CPUs, or the simulator's one thread
            // (its figure counts the loopback's kernel work too, so it may pass 100).
            if (ran)
                stop += " (core " + std::to_string(int(100 * r.cpu / r.wall)) + " %, simulator " +
                        std::to_string(int(sim_pct)) + " % of a core)";
            return false;
        };
        // Room for n more streams: the time budget and half the memory free.
        auto room_for = [&](int n) {
            if (seconds_since(t0) > kBudgetS) return stop = "time budget spent before " + std::to_string(n), false;
            const double mb_each = best > 0 ? (at_best.rss_peak - at_best.rss_before) / best : 1.0;
            if (mb_each * n > benchpin::mem_available_mb() / 2)
                return stop = "not enough memory for " + std::to_string(n), false;
            return true;
        };
        bool grew = true;
        for (const int n : {256, 512, 1000, 1500, 2000, 2500, 3000, 4000})
            if (!room_for(n) || !full_rate_at(n)) {
                grew = false;
                break;
            }
        if (grew) stop = "every N tried kept full rate";
        // Two halvings between the best and the first failing N.
        for (int round = 0; round < 2 && best > 0 && failed - best > 64; ++round) {
            const int mid = (best + failed) / 2;
            const std::string first_stop = stop;
            if (!room_for(mid)) break;
            if (full_rate_at(mid)) stop = first_stop;  // the failure above still bounds it
        }
        if (best == 0) return state.SkipWithError(("no N kept full rate: " + stop).c_str());
        state.counters["max_full_rate_streams"] = best;
        state.counters["pictures_per_s_stream"] = mean(at_best.rates);
        state.counters["min_stream"] = percentile(at_best.rates, 0);
        state.counters["cpu_pct"] = 100 * at_best.cpu / at_best.wall;
        state.counters["cpu_pct_per_stream"] = 100 * at_best.cpu / at_best.wall / best;
        state.counters["mb_per_stream"] = (at_best.rss_peak - at_best.rss_before) / best;
        state.counters["sim_cpu_pct"] = sim_best;
        state.counters["first_failing_streams"] = failed;
        state.counters["failing_pictures_per_s_stream"] = mean_failed;
        state.counters["failing_min_stream"] = slowest_failed;
        state.counters["failing_sim_cpu_pct"] = sim_failed;
        state.counters["pinned_cores"] = place.pinned ? cores : 0;
        state.counters["cpus"] = double(place.all.size());
        state.counters["ffmpeg_cpu_pct_per_stream"] = anchor.cpu_pct_per_stream;
        state.counters["ffmpeg_mb_per_stream"] = anchor.mb_per_stream;
        // The streams FFmpeg's one-thread decode keeps at 25 fps on the core's CPUs.
        const double core_cpus = place.pinned ? cores : double(place.all.size());
        state.counters["ffmpeg_max_streams"] =
            anchor.cpu_pct_per_stream > 0 ? 100 * core_cpus / anchor.cpu_pct_per_stream : 0;
        const std::string cpus = std::to_string(place.all.size()) + " CPUs";
        std::string where = place.pinned ? "core on " + std::to_string(cores) + " CPUs, simulator on " +
                                               std::to_string(place.all.size() - size_t(cores))
                            : cores <= 0                         ? "unpinned, " + cpus
                            : int(place.all.size()) <= cores     ? "unpinned: only " + cpus
                                                                 : "unpinned: pinning failed, " + cpus;
        state.SetLabel(where + "; " + stop);
    }
}
BENCHMARK(BM_MaxLiveStreams)->ArgName("cores")->Arg(2)->Arg(0)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// A logged-in core with no stream open, left alone for 5 s: wake-ups per
// second (context switches of all the process's threads, the sleeping
// benchmark thread included) and its CPU in % of one core.
void BM_IdleCore(benchmark::State& state)
{
    for (auto _ : state) {
        if (!fixture().ok) return state.SkipWithError("no simulator");
        const int32_t h = open_core(fixture().sim.port());
        if (!h) return state.SkipWithError("no login");
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const unsigned long long switches0 = benchproc::context_switches();
        const double cpu0 = cpu_seconds();
        const auto t0 = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall = seconds_since(t0);
        state.counters["wakeups_per_s"] = double(benchproc::context_switches() - switches0) / wall;
        state.counters["cpu_pct"] = 100 * (cpu_seconds() - cpu0) / wall;
        close_core(h);
    }
}
BENCHMARK(BM_IdleCore)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_LiveLatency(benchmark::State& state)
{
    for (auto _ : state) {
        LiveResult r;
        if (!run_live(state, 4, 5.0, r)) return;
        std::vector<double> first_ms, gaps, jitter;
        for (const auto& [id, c] : r.stats) {
            first_ms.push_back(std::chrono::duration<double, std::milli>(c.first - c.accepted).count());
            for (double g : c.gaps_ms) {
                gaps.push_back(g);
                jitter.push_back(std::abs(g - 40.0));
            }
        }
        state.counters["accept_to_first_ms_median"] = percentile(first_ms, 0.5);
        state.counters["accept_to_first_ms_max"] = percentile(first_ms, 1.0);
        state.counters["gap_ms_median"] = percentile(gaps, 0.5);
        state.counters["gap_ms_p99"] = percentile(gaps, 0.99);
        state.counters["jitter_ms_median"] = percentile(jitter, 0.5);
        state.counters["jitter_ms_p99"] = percentile(jitter, 0.99);
    }
}
BENCHMARK(BM_LiveLatency)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// -- Download and its anchors.

constexpr size_t kCopyBlock = 256 * 1024;   // the plain readers' recv size, the core's largest read
constexpr int kCoreSocketBuffers = 65536;  // SO_RCVBUF and SO_SNDBUF of the core's other sockets
constexpr int kDownloadRounds = 3;         // each figure is the median of its rounds, taken in turn

// A loopback client socket; `buffers` > 0 sets SO_RCVBUF and SO_SNDBUF before
// connecting, as the core's socket does. -1 when the connection failed.
int connect_loopback(int port, int buffers)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (buffers > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffers, sizeof buffers);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffers, sizeof buffers);
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Sends `file` raw over a loopback connection; the receiver (socket buffers
// as connect_loopback) writes it into `out` in blocks of up to 256 KiB. The
// receiving side's time, from its connect to the last write.
double tcp_copy(const fs::path& file, const fs::path& out, int buffers)
{
    const int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd, 1);
    ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &alen);
    std::thread sender([&] {
        const int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
        const int in = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::vector<char> buf(1 << 20);
        for (ssize_t r; fd >= 0 && (r = ::read(in, buf.data(), buf.size())) > 0;)
            for (ssize_t sent = 0; sent < r;) {
                const ssize_t w = ::send(fd, buf.data() + sent, size_t(r - sent), MSG_NOSIGNAL);
                if (w <= 0) break;
                sent += w;
            }
        ::close(in);
        ::close(fd);
    });
    const auto t0 = Clock::now();
    const int cfd = connect_loopback(ntohs(a.sin_port), buffers);
    const int dst = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<char> buf(kCopyBlock);
    for (ssize_t r; cfd >= 0 && (r = ::recv(cfd, buf.data(), buf.size(), 0)) > 0;)
        if (::write(dst, buf.data(), size_t(r)) != r) break;
    ::close(dst);
    const double s = seconds_since(t0);
    if (cfd < 0) ::shutdown(lfd, SHUT_RDWR);  // the sender's accept ends
    sender.join();
    if (cfd >= 0) ::close(cfd);
    ::close(lfd);
    return s;
}

// The simulator alone: a plain reader (the system's socket buffers, as the
// core's downloads have) asks for the big file as the core does (by its id, or by its name) and
// takes the frames as fast as they come, writing nothing, until the frame
// with progress 100. Seconds from the request to that frame; 0 when it failed.
double sim_send(benchsim::SimChild& sim, bool named, const fs::path& big)
{
    simtest::SimClient login;
    if (!login.Connect(sim.port()) || !login.Handshake()) return 0;
    const std::string granted = login.Login("bench", "bench");
    if (granted.rfind("rlg ", 0) != 0) return 0;
    simtest::StreamGrant grant;
    grant.token = vh::param_get_text(granted.substr(4), "t");
    login.Send("get_mfs ");
    std::optional<std::string> mfs;
    while ((mfs = login.Read()) && mfs->rfind("get_mfs ", 0) != 0) {
    }
    if (!mfs) return 0;
    grant.key = vh::param_get_text(mfs->substr(8), "key");
    const auto t0 = Clock::now();
    const int fd = connect_loopback(sim.media_port(), 0);
    if (fd < 0) return 0;
    const std::string ask = vh::BuildTextFrame(named ? simtest::named_request(grant, kBigCam, big.filename().string())
                                                     : simtest::file_request(grant, kBigCam, kBigFile, true));
    if (::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL) != ssize_t(ask.size())) {
        ::close(fd);
        return 0;
    }
    bool done = false;  // the frame with progress 100 has come whole
    uint8_t header[vh::kHeaderSize];
    size_t have = 0, left = 0;
    bool last = false;
    std::vector<uint8_t> buf(kCopyBlock);
    while (!done) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kWaitMs) <= 0) break;
        const ssize_t r = ::recv(fd, buf.data(), buf.size(), 0);
        if (r <= 0) break;
        for (size_t at = 0; at < size_t(r) && !done;) {
            if (left > 0) {
                const size_t take = std::min(left, size_t(r) - at);
                at += take;
                left -= take;
            } else {
                const size_t take = std::min(sizeof header - have, size_t(r) - at);
                std::memcpy(header + have, buf.data() + at, take);
                at += take;
                have += take;
                if (have < sizeof header) continue;
                have = 0;
                left = vh::PayloadLength(header);
                last = vh::IsMediaFrame(header) && vh::Progress(header) >= 100;
            }
            done = last && left == 0;
        }
    }
    const double s = seconds_since(t0);
    ::close(fd);
    return done ? s : 0;
}

// Runs one core download of the big file until event 107 says 100: command
// 31 into `out`, or command 107 into the folder `out` (under the file's own
// name). The seconds it took; 0 when it failed, did not finish or the file
// is not the whole file.
double core_download(int32_t h, bool named, const fs::path& big, const fs::path& out)
{
    std::error_code ec;
    fs::remove_all(out, ec);
    {
        std::lock_guard<std::mutex> g(lock);
        last_percent = -1;
        download_failed = false;
    }
    const auto t0 = Clock::now();
    if (named)
        command(h, VIDHUB_CMD_DOWNLOAD_NAMED,
                "savepath=" + url_encode(out.string() + "/") + ",fname=" + url_encode(big.filename().string()) +
                    ",cam_id=" + std::to_string(kBigCam) + ",");
    else
        command(h, VIDHUB_CMD_DOWNLOAD,
                "cam_id=" + std::to_string(kBigCam) + ",file_id=" + std::to_string(kBigFile) +
                    ",saveto=" + url_encode(out.string()) + ",");
    const bool done = wait_for([] { return last_percent == 100 || download_failed; }, 120000) && !download_failed;
    const double s = seconds_since(t0);
    const fs::path file = named ? out / big.filename() : out;
    const bool whole = done && fs::file_size(file, ec) == fs::file_size(big);
    fs::remove_all(out, ec);
    return whole ? s : 0;
}

double median(std::vector<double> v) { return percentile(std::move(v), 0.5); }

// Both kinds of download through the core (command 31, a recorded file by its
// id; command 107, a file by its name), beside the plain TCP copy of the same
// file with the system's default socket buffers (the anchor) and with the
// core's 64 KiB ones, and the simulator sending to a plain reader. The
// measurements take turns, round after round, so that a busy moment of the
// machine does not fall on one of them only; each figure is the median.
void BM_Download(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("no simulator");
    fs::path big;
    for (const auto& e : fs::directory_iterator(f.root / "zbig")) big = e.path();
    const double mb = double(fs::file_size(big)) / (1 << 20);
    const fs::path out = f.root / "download.out";
    for (auto _ : state) {
        const int32_t h = open_core(f.sim.port());
        if (!h) return state.SkipWithError("no login");
        std::vector<double> recorded, named, tcp, tcp64k, sim, sim_named;
        bool ok = true;
        for (int round = 0; round < kDownloadRounds && ok; ++round) {
            const double r = core_download(h, false, big, out);
            const double n = core_download(h, true, big, out);
            const double t = tcp_copy(big, out, 0);
            const double t64 = tcp_copy(big, out, kCoreSocketBuffers);
            fs::remove(out);
            const double s = sim_send(f.sim, false, big);
            const double sn = sim_send(f.sim, true, big);
            ok = r > 0 && n > 0 && s > 0 && sn > 0;
            recorded.push_back(mb / r);
            named.push_back(mb / n);
            tcp.push_back(mb / t);
            tcp64k.push_back(mb / t64);
            sim.push_back(mb / s);
            sim_named.push_back(mb / sn);
        }
        close_core(h);
        if (!ok) return state.SkipWithError("a download did not finish whole");
        state.counters["file_mb"] = mb;
        state.counters["core_mb_per_s"] = median(recorded);
        state.counters["named_mb_per_s"] = median(named);
        state.counters["tcp_mb_per_s"] = median(tcp);
        state.counters["tcp64k_mb_per_s"] = median(tcp64k);
        state.counters["sim_mb_per_s"] = median(sim);
        state.counters["sim_named_mb_per_s"] = median(sim_named);
        state.counters["core_ratio"] = median(recorded) / median(tcp);
        state.counters["named_ratio"] = median(named) / median(tcp);
        state.counters["complete"] = 1;
    }
}
BENCHMARK(BM_Download)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
