// The streams benchmark's fixture and its runs of the core: the recording
// sets (sixteen sets of 16 CIF channels made by dvrgen, the 1 GiB recording,
// link sets that serve set 1's files under 3,744 more camera ids) and the
// simulator child; a logged-in core instance whose events are counted per
// camera; N live streams opened and their pictures counted; libavcodec's
// single-threaded decode of the same files as the anchor. One benchmark
// program includes it.
#pragma once

#include <benchmark/benchmark.h>

#include <malloc.h>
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

#include "core_login.h"
#include "cpu_pin.h"
#include "proc_stats.h"
#include "ffmpeg_decode.h"
#include "sim_child.h"
#include "vidhub.h"

namespace benchlive {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

inline constexpr int kWaitMs = 20000;
inline constexpr int kSets = 16, kChannels = 16;  // 256 cameras: 101..116 to 1601..1616
// Link sets after "zbig" (camera 1701): cameras 1801..1816 on, set 1's files
// under other ids, 4,000 cameras in all.
inline constexpr int kLinkSets = 234;
inline constexpr int kMaxCameras = (kSets + kLinkSets) * kChannels;
inline constexpr uint64_t kBigBytes = uint64_t(1) << 30;
inline constexpr int kBigCam = (kSets + 1) * 100 + 1;  // "zbig" sorts after bus01..bus16
inline constexpr int kBigFile = kBigCam * 1000 + 1;

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

inline double cpu_seconds()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

using benchproc::rss_mb;  // VmRSS of this process in MiB

inline double percentile(std::vector<double> v, double q)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

inline double mean(const std::vector<double>& v)
{
    double sum = 0;
    for (double x : v) sum += x;
    return v.empty() ? 0 : sum / double(v.size());
}

inline std::string url_encode(const std::string& text)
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

inline std::string param(const std::string& text, const std::string& key)
{
    const std::string k = key + "=";
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find(',', at), text.size());
        if (text.compare(at, k.size(), k) == 0) return text.substr(at + k.size(), end - at - k.size());
        at = end + 1;
    }
    return {};
}

inline bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// The big recording: a 600 s recording repeated up to kBigBytes.
inline bool make_big(const fs::path& dir)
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
        ok = ok && make_big(root / "zbig") && make_links();
        // One descriptor per stream and port, and the simulator's clients beyond its default 256.
        benchpin::raise_open_files();
        ok = ok && sim.Start(root, "/dev/null", {"--max-clients", "10000"});
    }
    ~Fixture() { fs::remove_all(root); }
    // The sets sort by name in camera order: bus01 holds cameras 101..116.
    static std::string set_name(int s) { return (s < 10 ? "bus0" : "bus") + std::to_string(s); }
    // Link sets "zlink0001" ... sort after "zbig"; each file a hard link (a
    // copy where links cannot be made) of set 1's.
    bool make_links()
    {
        const std::vector<fs::path> files = files_of_set(1);
        for (int l = 1; l <= kLinkSets; ++l) {
            char name[16];
            std::snprintf(name, sizeof name, "zlink%04d", l);
            const fs::path dir = root / name;
            std::error_code ec;
            fs::create_directories(dir, ec);
            for (const fs::path& f : files) {
                fs::create_hard_link(f, dir / f.filename(), ec);
                if (ec && !fs::copy_file(f, dir / f.filename(), ec)) return false;
            }
        }
        return true;
    }
    std::vector<fs::path> files_of_set(int s) const
    {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(root / set_name(s))) out.push_back(e.path());
        std::sort(out.begin(), out.end());
        return out;
    }
};

inline Fixture& fixture()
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
inline std::mutex lock;
inline std::condition_variable changed;
inline bool logged_in = false;
inline std::map<int, CamStats> cams;
inline int last_percent = -1;
inline bool download_failed = false;  // an event 107 with "error="

inline void on_event(int32_t, int32_t code, void* data, int32_t len)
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
inline int32_t open_core(int port)
{
    {
        std::lock_guard<std::mutex> g(lock);
        logged_in = false;
        cams.clear();
        last_percent = -1;
    }
    const int32_t h = benchcore::init_core(&on_event, port);
    vidhub_conn_ex(h, VIDHUB_CMD_CONNECT, nullptr, 0);
    if (!wait_for([] { return logged_in; })) {
        vidhub_done_ex(h);
        return 0;
    }
    return h;
}

inline void close_core(int32_t h)
{
    vidhub_conn_ex(h, VIDHUB_CMD_DISCONNECT, nullptr, 0);
    vidhub_done_ex(h);
}

inline int32_t command(int32_t h, int32_t code, std::string text)
{
    return vidhub_conn_ex(h, code, text.data(), int32_t(text.size()));
}

inline std::vector<int> cameras(int n)
{
    std::vector<int> out;
    for (int i = 0; i < std::min(n, kMaxCameras); ++i) {
        const int set = i / kChannels + (i < kSets * kChannels ? 0 : 1);  // "zbig" is set 16
        out.push_back((set + 1) * 100 + i % kChannels + 1);
    }
    return out;
}

struct LiveResult {
    double wall = 0, cpu = 0, rss_before = 0, rss_peak = 0;
    std::vector<double> rates;  // pictures per second per camera
    std::map<int, CamStats> stats;
};

// Opens `n` live streams, waits for all to be accepted and one second more,
// then counts pictures for `seconds`. False with `why` set when it could not.
inline bool live_once(int n, double seconds, LiveResult& r, const char*& why)
{
    Fixture& f = fixture();
    if (!f.ok) return why = "no simulator", false;
    if (n > kMaxCameras) return why = "more streams than cameras", false;
    const int32_t h = open_core(f.sim.port());
    if (!h) return why = "no login", false;
    r.rss_before = rss_mb();
    const std::vector<int> ids = cameras(n);
    for (int id : ids) command(h, VIDHUB_CMD_LIVE, "cam_id=" + std::to_string(id) + ",");
    const bool all = wait_for(
        [&] {
            for (int id : ids)
                if (!cams.count(id) || cams[id].pictures == 0) return false;
            return true;
        },
        kWaitMs + 10 * n);
    if (!all) {
        close_core(h);
        return why = "not every stream gave a picture", false;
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
    ::malloc_trim(0);  // what the streams freed does not count as the next run's base
    return true;
}

inline bool run_live(benchmark::State& state, int n, double seconds, LiveResult& r)
{
    const char* why = "";
    if (live_once(n, seconds, r, why)) return true;
    state.SkipWithError(why);
    return false;
}

// libavcodec decodes the raw files one after the other, one thread.
inline void ffmpeg_decode(const std::vector<fs::path>& files, long& pictures, double& wall, double& cpu)
{
    const auto t0 = Clock::now();
    const benchff::Decoded d = benchff::decode_files(files);
    wall = seconds_since(t0);
    pictures = d.pictures;
    cpu = d.cpu_s;
}

// What libavcodec (one thread) needs per stream: the CPU of decoding one
// stream's pictures at 25 a second, in % of one core, from a decode of set 1
// as fast as it can; and the memory of one open decoder that has decoded a
// second of its stream. Measured once per run.
struct FfmpegAnchor {
    double cpu_pct_per_stream = 0, mb_per_stream = 0;
};

inline const FfmpegAnchor& ffmpeg_anchor()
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
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        for (const auto& p : files) {
            AVCodecContext* ctx = nullptr;
            benchff::decode_bytes(ctx, benchff::read_file(p), 25, pkt, frame);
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

}  // namespace benchlive
