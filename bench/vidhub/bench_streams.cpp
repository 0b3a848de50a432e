// Live streams and downloads through the core's exports, against the simulator
// on loopback (one core instance, one simulator child, sets made by dvrgen:
// sixteen sets of 16 CIF channels at 25 fps, 10 s files played in a loop):
//  - LiveStreams/N: N live streams (1, 16, 256) for 10 s (5 s for 256): CPU
//    and memory per stream against libavcodec's single-threaded decode of
//    the same streams (ffmpeg_*_per_stream, measured once per run);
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

#include "proc_stats.h"
#include "media_client.h"
#include "media_frame.h"
#include "sim_child.h"
#include "vidhub.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWaitMs = 20000;
constexpr int kSets = 16, kChannels = 16;  // 256 cameras: 101..116 to 1601..1616
constexpr uint64_t kBigBytes = uint64_t(1) << 30;
constexpr int kBigCam = (kSets + 1) * 100 + 1;  // "zbig" sorts after bus01..bus16
constexpr int kBigFile = kBigCam * 1000 + 1;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double cpu_seconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// VmRSS of this process in MiB.
double rss_mb()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0;
}

double percentile(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

double mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

std::string url_encode(const std::string& text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/') {
            out += char(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string param(const std::string& text, const std::string& key)
{
    const std::string k = key + "=";
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(',', at), text.size());
        if (text.compare(at, k.size(), k) == 0) return text.substr(at + k.size(), end - at - k.size());
        at = end + 1;
    }
    return {};
}

bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The big recording: a 600 s recording repeated up to kBigBytes.
bool make_big(const fs::path& dir)
{
    if (!run(std::string(DVRGEN_BIN) + " --quiet --out " + dir.string() +
             " --date 110601 --channels 1 --length 600 --audio none"))
        return false;
    fs::path file;
    for (const auto& e : fs::directory_iterator(dir)) file = e.path();
    std::ifstream in(file, std::ios::binary);
    const std::string seed(std::istreambuf_iterator<char>(in), {});
    if (seed.empty()) return false;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    for (uint64_t size = seed.size(); size < kBigBytes; size += seed.size())
        out.write(seed.data(), std::streamsize(std::min<uint64_t>(seed.size(), kBigBytes - size)));
    return bool(out);
}

struct Fixture {
    fs::path root = fs::temp_directory_path() / ("bench_streams." + std::to_string(::getpid()));
    benchsim::SimChild sim;
    bool ok = false;
    Fixture()
    {
        fs::create_directories(root);
        ok = true;
        for (int s = 1; s <= kSets && ok; ++s)
            ok = run(std::string(DVRGEN_BIN) + " --quiet --out " + (root / set_name(s)).string() +
                     " --date 110601 --channels " + std::to_string(kChannels) + " --length 10 --size 352x288");
        ok = ok && make_big(root / "zbig") && sim.Start(root, "/dev/null");
    }
    ~Fixture() { fs::remove_all(root); }
    // The sets sort by name in camera order: bus01 holds cameras 101..116.
    static std::string set_name(int s) { return (s < 10 ? "bus0" : "bus") + std::to_string(s); }
    std::vector<fs::path> files_of_set(int s) const
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(root / set_name(s))) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// What the callback keeps; guarded by `lock`.
struct CamStats {
    int pictures = 0;
    Clock::time_point accepted, first, last;
    std::vector<double> gaps_ms;
};
std::mutex lock;
std::condition_variable changed;
bool logged_in = false;
std::map<int, CamStats> cams;
int last_percent = -1;
bool download_failed = false;  // an event 107 with "error="

void on_event(int32_t, int32_t code, void* data, int32_t len)
{
    const auto now = Clock::now();
    if (code == VIDHUB_EV_FRAME) {
        const auto* ev = static_cast<const TFrameEvent*>(data);
        std::lock_guard<std::mutex> g(lock);
        CamStats& c = cams[ev->cam_id];
        if (c.pictures++ == 0)
            c.first = now;
        else
            c.gaps_ms.push_back(std::chrono::duration<double, std::milli>(now - c.last).count());
        c.last = now;
        return;
    }
    const std::string text = data && len > 0 ? std::string(static_cast<const char*>(data), size_t(len)) : "";
    std::lock_guard<std::mutex> g(lock);
    if (code == VIDHUB_EV_LOGIN_OK) logged_in = true;
    if (code == VIDHUB_EV_STREAM_ACCEPTED) cams[std::atoi(param(text, "cam_id").c_str())].accepted = now;
    if (code == 107) {
        last_percent = std::atoi(param(text, "percent").c_str());
        download_failed = download_failed || !param(text, "error").empty();
    }
    changed.notify_all();
}

template <class Pred>
bool wait_for(Pred pred, int ms = kWaitMs)
{
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(ms), pred);
}

// A logged-in core instance; 0 when the login failed.
int32_t open_core(int port)
{
    {
        std::lock_guard<std::mutex> g(lock);
        logged_in = false;
        cams.clear();
        last_percent = -1;
    }
    TInitParams p{};
    p.callback = reinterpret_cast<void*>(&on_event);
    p.user = "bench";
    p.password = "bench";
    p.server = "127.0.0.1";
    p.port = port;
    const int32_t h = vidhub_init_ex(&p);
    vidhub_conn_ex(h, VIDHUB_CMD_CONNECT, nullptr, 0);
    if (!wait_for([] { return logged_in; })) {
        vidhub_done_ex(h);
        return 0;
    }
    return h;
}

void close_core(int32_t h)
{
    vidhub_conn_ex(h, VIDHUB_CMD_DISCONNECT, nullptr, 0);
    vidhub_done_ex(h);
}

int32_t command(int32_t h, int32_t code, std::string text)
{
    return vidhub_conn_ex(h, code, text.data(), int32_t(text.size()));
}

std::vector<int> cameras(int n)
{
    std::vector<int> out;
    for (int i = 0; i < n; ++i) out.push_back((i / kChannels + 1) * 100 + i % kChannels + 1);
    return out;
}

struct LiveResult {
    double wall = 0, cpu = 0, rss_before = 0, rss_peak = 0;
    std::vector<double> rates;  // pictures per second per camera
    std::map<int, CamStats> stats;
};

// Opens `n` live streams, waits for all to be accepted and one second more,
// then counts pictures for `seconds`.
bool run_live(benchmark::State& state, int n, double seconds, LiveResult& r)
{
    Fixture& f = fixture();
    if (!f.ok) return state.SkipWithError("no simulator"), false;
    const int32_t h = open_core(f.sim.port());
    if (!h) return state.SkipWithError("no login"), false;
    r.rss_before = rss_mb();
    const std::vector<int> ids = cameras(n);
    for (int id : ids) command(h, VIDHUB_CMD_LIVE, "cam_id=" + std::to_string(id) + ",");
    const bool all = wait_for([&] {
        for (int id : ids)
            if (!cams.count(id) || cams[id].pictures == 0) return false;
        return true;
    });
    if (!all) {
        close_core(h);
        return state.SkipWithError("not every stream gave a picture"), false;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::map<int, int> start;
    {
        std::lock_guard<std::mutex> g(lock);
        for (int id : ids) start[id] = cams[id].pictures;
    }
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    r.rss_peak = r.rss_before;
    while (seconds_since(t0) < seconds) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        r.rss_peak = std::max(r.rss_peak, rss_mb());
    }
    {
        std::lock_guard<std::mutex> g(lock);
        r.wall = seconds_since(t0);
        r.cpu = cpu_seconds() - cpu0;
        for (int id : ids) r.rates.push_back(double(cams[id].pictures - start[id]) / r.wall);
        r.stats = cams;
    }
    close_core(h);
    return true;
}

// libavcodec decodes the raw files one after the other, one thread.
void ffmpeg_decode(const std::vector<fs::path>& files, long& pictures, double& wall, double& cpu)
{
    av_log_set_level(AV_LOG_QUIET);
    pictures = 0;
    std::vector<std::string> data;
    for (const auto& p : files) {
        std::ifstream in(p, std::ios::binary);
        data.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    for (const std::string& bytes : data) {
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        avcodec_open2(ctx, codec, nullptr);
        AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
        const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
        size_t left = bytes.size();
        auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) ++pictures;
        };
        while (true) {
            uint8_t* out = nullptr;
            int out_size = 0;
            const int used = av_parser_parse2(parser, ctx, &out, &out_size, left ? at : nullptr, int(left),
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            at += used;
            left -= size_t(used);
            if (out_size > 0) {
                pkt->data = out;
                pkt->size = out_size;
                avcodec_send_packet(ctx, pkt);
                drain();
            }
            if (left == 0 && out_size == 0) break;
        }
        avcodec_send_packet(ctx, nullptr);
        drain();
        av_parser_close(parser);
        avcodec_free_context(&ctx);
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    wall = seconds_since(t0);
    cpu = cpu_seconds() - cpu0;
}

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

// What libavcodec (one thread) needs per stream: the CPU of decoding one
// stream's pictures at 25 a second, in % of one core, from a decode of set 1
// as fast as it can; and the memory of one open decoder that has decoded a
// second of its stream. Measured once per run.
struct FfmpegAnchor {
    double cpu_pct_per_stream = 0, mb_per_stream = 0;
};

const FfmpegAnchor& ffmpeg_anchor()
{
    static const FfmpegAnchor a = [] {
        FfmpegAnchor r;
        const std::vector<fs::path> files = fixture().files_of_set(1);
        long pictures = 0;
        double wall = 0, cpu = 0;
        ffmpeg_decode(files, pictures, wall, cpu);
        if (pictures > 0) r.cpu_pct_per_stream = 100.0 * cpu / double(pictures) * 25.0;
        // Every decoder open at once, each fed its file's first 25 pictures.
        const double before = rss_mb();
        std::vector<AVCodecContext*> open;
        std::vector<std::string> data;
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        for (const auto& p : files) {
            std::ifstream in(p, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            AVCodecContext* ctx = avcodec_alloc_context3(codec);
            ctx->thread_count = 1;
            avcodec_open2(ctx, codec, nullptr);
            AVCodecParserContext* parser = av_parser_init(AV_CODEC_ID_H264);
            const auto* at = reinterpret_cast<const uint8_t*>(bytes.data());
            size_t left = bytes.size();
            for (int got = 0; got < 25 && left > 0;) {
                uint8_t* out = nullptr;
                int out_size = 0;
                const int used = av_parser_parse2(parser, ctx, &out, &out_size, at, int(left), AV_NOPTS_VALUE,
                                                  AV_NOPTS_VALUE, 0);
                at += used;
                left -= size_t(used);
                if (out_size > 0) {
                    pkt->data = out;
                    pkt->size = out_size;
                    avcodec_send_packet(ctx, pkt);
                    while (avcodec_receive_frame(ctx, frame) == 0) ++got;
                }
            }
            av_parser_close(parser);
            open.push_back(ctx);
        }
        r.mb_per_stream = files.empty() ? 0 : (rss_mb() - before) / double(files.size());
        for (AVCodecContext*& ctx : open) avcodec_free_context(&ctx);
        av_frame_free(&frame);
        av_packet_free(&pkt);
        return r;
    }();
    return a;
}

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
