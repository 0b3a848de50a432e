// Generated recording files for the benchmarks: CIF-like H.264 chunk sizes
// (2-8 KB frames, a ~20 KB key frame each second), an info block on every
// video chunk, written in a streaming way under $TMPDIR (or /tmp).
#pragma once

#include "rec_format.h"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dvr::bench {

namespace fs = std::filesystem;

// A folder removed when the object goes.
class BenchDir {
public:
    BenchDir()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/dvrfeed-bench-XXXXXX";
        // mkdtemp replaces the six X characters in place, so templ names the real folder only
        // after this call.
        if (!::mkdtemp(templ.data()))
            std::abort();
        path_ = templ;
    }
    ~BenchDir()
    {
        // The error_code overload reports a failed removal in ec instead of throwing, since an
        // exception leaving a destructor would end the program.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

struct GenSpec {
    int channel = 0;
    int start = 8 * 3600;
    int end = 9 * 3600; // -1 writes "------"
    // Sets how much video is written. start and end only reach the file name, so a caller changing
    // the length must keep them in step.
    int seconds = 3600;
    int fps = 25;
    std::size_t key_size = 20000;
    std::size_t min_size = 2000, max_size = 8000;
    std::uint64_t base_ts = 9'000'000'000ULL;
};

// Writes one file into `dir`; returns its path.
inline fs::path generate(const fs::path &dir, const GenSpec &g)
{
    const fs::path path = dir / rec::format_name("110601", g.start, g.end, g.channel, 'p', "h264");
    std::ofstream out(path, std::ios::binary);
    std::vector<std::uint8_t> buf = rec::build_header({"ACME", "B-123", "Bench"});
    const std::uint16_t sensors[7] = {1, 2, 3, 4, 5, 6, 7};
    const rec::Position pos = rec::position_from_degrees(22.5, 114.25);
    const std::vector<std::uint8_t> key_info = rec::build_info(true, sensors, 60, pos, 6, 1);
    const std::vector<std::uint8_t> other_info = rec::build_info(false, sensors, 0, {}, 6, 1);
    // One zero-filled buffer serves every frame. It is as large as the largest frame, so a span of
    // n bytes stays inside it.
    std::vector<std::uint8_t> payload(std::max(g.key_size, g.max_size), 0);
    // The fixed seed gives the same sequence of frame sizes on each call, which keeps runs
    // comparable.
    std::uint32_t lcg = 12345;
    for (int s = 0; s < g.seconds; ++s) {
        for (int k = 0; k < g.fps; ++k) {
            lcg = lcg * 1664525u + 1013904223u;
            // The shift drops the low bits, which repeat quickly in a generator modulo 2^32. With
            // the defaults, % 6001 gives 0 to 6000, so sizes run from 2000 to 8000 inclusive;
            // max_size must not be below min_size.
            const std::size_t n = k == 0 ? g.key_size : g.min_size + (lcg >> 8) % (g.max_size - g.min_size + 1);
            // At 25 fps the step is 40,000, so frame 3 of second 2 gets base_ts + 2,120,000.
            const std::uint64_t ts = g.base_ts + static_cast<std::uint64_t>(s) * 1'000'000ULL +
                                     static_cast<std::uint64_t>(k) * (1'000'000ULL / static_cast<unsigned>(g.fps));
            rec::append_video_chunk(buf, g.channel, k == 0, ts, k == 0 ? key_info : other_info,
                                    std::span<const std::uint8_t>(payload.data(), n));
        }
        // Flushing above 4 MiB bounds the memory used, however long the recording. The first flush
        // also carries the file header, which buf starts with.
        if (buf.size() > (4u << 20)) {
            out.write(reinterpret_cast<const char *>(buf.data()), static_cast<std::streamsize>(buf.size()));
            buf.clear();
        }
    }
    out.write(reinterpret_cast<const char *>(buf.data()), static_cast<std::streamsize>(buf.size()));
    return path;
}

} // namespace dvr::bench
