// Shared pieces of the local-playback tests: clocks that switch pacing off or
// hold a player's thread still, files made from real H.264, and collectors
// for reports and pictures.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "h264_fixture.h"
#include "jov_dec_thread.h"
#include "vid_file.h"
#include "vidhub.h"

namespace local_play {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// Pacing off: every picture is due at once; sleeps only yield a little.
class FastClock : public vh::TJov_Clock {
public:
    int64_t now_ms() override { return t_ += 1000; }
    void sleep_ms(int) override { std::this_thread::sleep_for(std::chrono::microseconds(100)); }

private:
    std::atomic<int64_t> t_{0};
};

// While frozen, every sleep of a thread blocks, so a test can hold players
// still between two of their turns.
class GateClock : public vh::TJov_Clock {
public:
    int64_t now_ms() override { return t_ += 1000; }
    void sleep_ms(int) override
    {
        std::unique_lock<std::mutex> g(lock_);
        ++parked_;
        changed_.notify_all();
        changed_.wait(g, [&] { return !frozen_; });
        --parked_;
    }
    void freeze()
    {
        std::lock_guard<std::mutex> g(lock_);
        frozen_ = true;
    }
    void thaw()
    {
        std::lock_guard<std::mutex> g(lock_);
        frozen_ = false;
        changed_.notify_all();
    }
    // Bounded wait until n threads are parked; false when they never are.
    bool wait_parked(int n)
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(30), [&] { return parked_ >= n; });
    }

private:
    std::atomic<int64_t> t_{0};
    std::mutex lock_;
    std::condition_variable changed_;  // parked_ or frozen_ changed
    bool frozen_ = false;
    int parked_ = 0;
};

// Polls pred every millisecond for at most 30 s (a bound, not a timing claim).
inline bool wait_for(const std::function<bool()>& pred)
{
    for (int i = 0; i < 30000; ++i) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return pred();
}

inline fs::path tmp_dir(const std::string& name)
{
    fs::path p = fs::path(DVR_TEST_TMP) / "local_play" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

inline std::vector<fixture::Packet> frames(int n) { return fixture::h264(176, 144, n); }

inline void write_raw(const fs::path& f, const std::vector<fixture::Packet>& packets)
{
    std::ofstream out(f, std::ios::binary);
    for (const auto& p : packets) out.write(reinterpret_cast<const char*>(p.data()), std::streamsize(p.size()));
}

// A local video file: the head, then one record per frame, with an audio
// record (kind 15) after every fifth frame.
inline void write_container(const fs::path& f, const std::vector<fixture::Packet>& packets)
{
    {
        uint8_t head[vh::vid_format::kHeadSize];
        vh::vid_format::build_head(head);
        std::ofstream(f, std::ios::binary).write(reinterpret_cast<const char*>(head), sizeof head);
    }
    vh::TVid_file w;
    w.OpenAppend(f.string());
    const uint8_t video[8] = {8, 0, 0, 25, 0, 0, 0, 0};
    const uint8_t audio[8] = {8, 0, 0, 0, 15, 0, 0, 0};
    const Bytes noise(160, 0x01);  // start codes in audio would upset the video decoder
    int i = 0;
    for (const auto& p : packets) {
        w.AppendRecord(video, p.data(), int32_t(p.size()));
        if (++i % 5 == 0) w.AppendRecord(audio, noise.data(), int32_t(noise.size()));
    }
}

struct Report {
    int32_t cam, file, code;
    std::string text;
};

struct Picture {
    int32_t kind, cam, file, percent, width, height;
};

// Collects what players and sessions report, from any thread.
class Collector {
public:
    void report(int32_t cam, int32_t file, int32_t code, const char* text, int32_t len)
    {
        std::lock_guard<std::mutex> g(lock_);
        reports_.push_back({cam, file, code, std::string(text, size_t(len))});
    }
    void picture(const TFrameEvent& ev)
    {
        std::lock_guard<std::mutex> g(lock_);
        pictures_.push_back({ev.kind, ev.cam_id, ev.file_id, ev.percent, ev.picture->width, ev.picture->height});
    }
    std::vector<Report> reports()
    {
        std::lock_guard<std::mutex> g(lock_);
        return reports_;
    }
    std::vector<Picture> pictures()
    {
        std::lock_guard<std::mutex> g(lock_);
        return pictures_;
    }

private:
    std::mutex lock_;
    std::vector<Report> reports_;
    std::vector<Picture> pictures_;
};

}  // namespace local_play
