// Test fixtures for the recording library: temporary folders, recording files
// built with the format unit's builders, memory files, and a report log.
#pragma once

#include "dvrfeed.h"
#include "playback_state.h"
#include "rec_format.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace dvr::test {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the build's test folder, removed afterwards.
class TempDir {
public:
    TempDir()
    {
        static std::atomic<int> counter{0};
        const fs::path root = std::getenv("DVR_TEST_TMP_OVERRIDE") ? std::getenv("DVR_TEST_TMP_OVERRIDE")
                                                                   : DVR_TEST_TMP;
        const auto *info = testing::UnitTest::GetInstance()->current_test_info();
        std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "dvrfeed";
        for (char &c : name)
            if (c == '/')
                c = '_';
        path_ = root / (name + "." + std::to_string(::getpid()) + "." + std::to_string(counter++));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path &path() const { return path_; }
    std::string str() const { return path_.string(); }

private:
    fs::path path_;
};

inline void write_file(const fs::path &p, const Bytes &b)
{
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

inline Bytes read_file(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::string> list_names(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A memory file holding `bytes`, as a descriptor for RecFile::adopt.
inline int memory_file(const Bytes &bytes)
{
    const int fd = ::memfd_create("rec", MFD_CLOEXEC);
    if (fd < 0)
        return -1;
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (w <= 0)
            break;
        done += static_cast<std::size_t>(w);
    }
    return fd;
}

// Payloads carry their identity so that reports can be traced back to chunks:
// "V" or "A", channel index, second of the file (16 bit), frame index.
inline Bytes marked_payload(char kind, int channel, int second, int frame, std::size_t size)
{
    Bytes p(std::max<std::size_t>(size, 5), 0x11);
    if (size < 5)
        return Bytes(size, 0x11); // too small to carry a mark
    p[0] = static_cast<std::uint8_t>(kind);
    p[1] = static_cast<std::uint8_t>(channel);
    p[2] = static_cast<std::uint8_t>(second);
    p[3] = static_cast<std::uint8_t>(second >> 8);
    p[4] = static_cast<std::uint8_t>(frame);
    return p;
}

inline std::string payload_label(const std::uint8_t *p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%c%d@%d.%d", p[0], p[1], p[2] | p[3] << 8, p[4]);
    return buf;
}

// One recording file: `seconds` seconds of video at `fps` frames per second
// (a key frame each second) starting at `start` seconds of the day.
struct FileSpec {
    std::string date = "110601";
    int start = 8 * 3600;
    int end = 9 * 3600; // as written in the name; -1 writes "------"
    int channel = 0;
    char fr_char = '2'; // frames per second in the name
    std::string ext = "h264";
    int seconds = 3600;   // recorded content
    int fps = 2;          // frames written per second
    int last_frames = -1; // frames of the last second; -1: fps (a file cut inside its last second)
    bool audio = false;   // an audio chunk after each key frame
    bool info = true;     // info blocks on every video chunk
    int month = 6, day = 1;
    std::uint64_t base_ts = 7'000'000'000ULL;
    rec::Header header{"ACME", "B-123", "Driver"};
    std::size_t payload = 40; // non-key payload size (key frames get 3x)
    int speed_kmh = 50;
    double latitude = 22.5, longitude = 114.25;

    std::string name() const { return rec::format_name(date, start, end, channel, fr_char, ext); }
};

inline std::uint64_t frame_ts(const FileSpec &f, int second, int frame)
{
    return f.base_ts + static_cast<std::uint64_t>(second) * 1'000'000ULL +
           static_cast<std::uint64_t>(frame) * (1'000'000ULL / static_cast<std::uint64_t>(std::max(f.fps, 1)));
}

inline Bytes build_file(const FileSpec &f)
{
    Bytes out = rec::build_header(f.header);
    const std::uint16_t sensors[7] = {1, 2, 3, 4, 5, 6, 7};
    const rec::Position pos = rec::position_from_degrees(f.latitude, f.longitude);
    for (int s = 0; s < f.seconds; ++s) {
        const int frames = s == f.seconds - 1 && f.last_frames >= 0 ? f.last_frames : f.fps;
        for (int k = 0; k < frames; ++k) {
            const bool key = k == 0;
            const Bytes info = f.info ? rec::build_info(key, sensors, f.speed_kmh, pos, f.month, f.day) : Bytes{};
            const Bytes payload = marked_payload('V', f.channel, s, k, key ? f.payload * 3 : f.payload + k % 8);
            rec::append_video_chunk(out, f.channel, key, frame_ts(f, s, k), info, payload);
            if (key && f.audio)
                rec::append_audio_chunk(out, f.channel, marked_payload('A', f.channel, s, 0, 160));
        }
    }
    return out;
}

inline std::string write_rec(const fs::path &dir, const FileSpec &f)
{
    write_file(dir / f.name(), build_file(f));
    return f.name();
}

// "file=<url-encoded path>," for command 1, in a buffer that can hold the reply.
inline std::vector<char> open_text(const fs::path &file)
{
    std::string encoded;
    for (const unsigned char c : file.string()) {
        if (std::isalnum(c) || std::strchr("-._", c)) {
            encoded.push_back(static_cast<char>(c));
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            encoded += buf;
        }
    }
    const std::string t = "file=" + encoded + ",";
    std::vector<char> v(t.begin(), t.end());
    v.resize(std::max<std::size_t>(v.size() + 1, 64), 0);
    return v;
}

} // namespace dvr::test
