// dvrtool play: drives the recording library through its three exports as
// the player does. By default every second of the recording becomes one line
// for a person; with --raw every report is printed as "CODE TEXT" for scripts.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "chunk_walk.h"
#include "commands.h"
#include "libs.h"
#include "paramstr.h"
#include "rec_set.h"

namespace dvrtool {

namespace {

using Clock = std::chrono::steady_clock;

// The library's stand-in for a channel without a picture in a step.
constexpr std::uint8_t kPlaceholder[8] = {0x00, 0x00, 0x00, 0x01, 0x02, 0x80, 0x00, 0xF0};
constexpr int kSecondsPerDay = 86400;

// A frame counts as a key frame when it holds an IDR slice or a sequence
// parameter set (the recorder writes one in front of every key frame).
bool holds_key_frame(const std::uint8_t *p, std::size_t n)
{
    for (std::size_t k = 0; k + 3 < n; ++k) {
        if (p[k] != 0 || p[k + 1] != 0 || p[k + 2] != 1)
            continue;
        const int type = p[k + 3] & 0x1f;
        if (type == 5 || type == 7)
            return true;
        k += 2;
    }
    return false;
}

std::string speed_text(int speed)
{
    if (speed >= DVR_KEYFRAME_SPEED)
        return std::to_string(speed) + "x keys";
    if (speed <= -2)
        return "1/" + std::to_string(-speed) + "x";
    return std::to_string(speed) + "x";
}

// `text` followed by blanks up to `width` characters and one blank more.
std::string column(const std::string &text, std::size_t width)
{
    return text + std::string(width > text.size() ? width - text.size() + 1 : 1, ' ');
}

// "HH:MM:SS" of a report 2's "time", in seconds; -1 when unreadable.
int report_seconds(const char *text)
{
    char value[32];
    int h = 0, m = 0, s = 0;
    if (!param_get_text(text, "time", ',', value, sizeof value) || std::sscanf(value, "%d:%d:%d", &h, &m, &s) != 3)
        return -1;
    return h * 3600 + m * 60 + s;
}

// Sums the reports of each playback step, one second of the recording, into a
// line. The library makes every report on its playback thread, one at a time,
// so only that thread calls report() and nothing here needs a lock.
class SecondLines {
public:
    // `channels[k]` is the channel number behind file id k + 1; telemetry
    // follows file id `selected`.
    SecondLines(std::vector<int> channels, int selected, int speed)
        : channels_(std::move(channels)), counts_(channels_.size()), selected_(selected), speed_(speed)
    {
    }

    void report(int code, const char *text)
    {
        switch (code) {
        case DVR_REPORT_MEDIA:
            media(text);
            break;
        case DVR_REPORT_TRACK:
            track(text);
            break;
        case DVR_REPORT_HEADER:
            header(text);
            break;
        case DVR_REPORT_POSITION:
            second(text);
            break;
        case DVR_REPORT_END:
            print("end of the recording");
            break;
        default:
            break;
        }
    }

private:
    struct Count {
        int frames = 0, keys = 0;
    };
    struct Fix {
        double latitude = 0, longitude = 0;
        int speed = 0;
    };

    void media(const char *text)
    {
        const int id = param_get_int(text, "file_id");
        if (param_get_int(text, "encoder") != 0 || id < 1 || id > static_cast<int>(counts_.size()))
            return; // audio, or a channel this playback did not number
        char address[32];
        if (!param_get_text(text, "media", ',', address, sizeof address))
            return;
        const auto *p = reinterpret_cast<const std::uint8_t *>(std::strtoull(address, nullptr, 10));
        const int len = param_get_int(text, "len");
        if (!p || len <= 0 || (len == sizeof kPlaceholder && std::memcmp(p, kPlaceholder, len) == 0))
            return;
        const bool key = holds_key_frame(p, static_cast<std::size_t>(len));
        Count &c = counts_[id - 1];
        ++c.frames;
        c.keys += key;
        // A frame's track record comes just before it; records of frames that
        // are passed over (key-frame mode) are replaced unseen. Only a key
        // frame's record carries a position and a speed.
        if (id == selected_ && pending_) {
            lamps_ |= pending_lamps_;
            tracked_ = true;
            if (key) {
                fix_ = pending_fix_;
                have_fix_ = true;
            }
            pending_ = false;
        }
    }

    void track(const char *text)
    {
        if (param_get_int(text, "ch") != selected_)
            return;
        pending_fix_ = {param_get_double(text, "latitude"), param_get_double(text, "longitude"),
                        param_get_int(text, "speed")};
        pending_ = true;
        pending_lamps_ = 0;
        for (int k = 0; k < 7; ++k)
            if (param_get_int(text, ("w" + std::to_string(k + 1)).c_str()) != 0)
                pending_lamps_ |= 1u << k;
    }

    void header(const char *text)
    {
        char company[256] = "", vehicle[256] = "", driver[256] = "";
        param_get_text(text, "company", ',', company, sizeof company);
        param_get_text(text, "num", ',', vehicle, sizeof vehicle);
        param_get_text(text, "name", ',', driver, sizeof driver);
        const std::string line = std::string("vehicle ") + vehicle + ", driver " + driver + ", company " + company;
        if (line == last_header_)
            return;
        last_header_ = line;
        print(line);
        columns_shown_ = false;
    }

    // Report 2 ends a step and carries the clock already moved on by one
    // second, so the step's frames belong to the second before it.
    void second(const char *text)
    {
        const int next = report_seconds(text);
        const auto now = Clock::now();
        // Steps shorter than a second (double speed and faster) are thinned to
        // about one line a second of play.
        if (next >= 0 && (speed_ < 2 || now >= next_line_)) {
            const auto due = next_line_ + std::chrono::seconds(1);
            next_line_ = due > now ? due : now + std::chrono::seconds(1);
            print_line(next > 0 ? next - 1 : kSecondsPerDay - 1);
        }
        std::fill(counts_.begin(), counts_.end(), Count{});
        lamps_ = 0;
        tracked_ = false;
    }

    void print_line(int seconds)
    {
        std::string line;
        char cell[96];
        if (!columns_shown_) {
            line = "clock     speed     pos %    ";
            for (const int ch : channels_)
                line += column("ch" + std::to_string(ch) + " f/k", 8);
            const std::string speed_caption = "ch" + std::to_string(channels_[selected_ - 1]) + " km/h";
            std::snprintf(cell, sizeof cell, "|  %9s  %-12s  %-13s  sensors", speed_caption.c_str(), "latitude",
                          "longitude");
            print(line + cell);
            columns_shown_ = true;
        }
        std::snprintf(cell, sizeof cell, "%02d:%02d:%02d  %-8s  %7.4f  ", seconds / 3600, seconds / 60 % 60,
                      seconds % 60, speed_text(speed_).c_str(), seconds / 864.0);
        line = cell;
        for (const Count &c : counts_)
            line += column(c.frames > 0 ? std::to_string(c.frames) + "/" + std::to_string(c.keys) : "-", 8);
        if (have_fix_)
            std::snprintf(cell, sizeof cell, "|  %9d  %10.6f %c  %11.6f %c  ", fix_.speed, std::abs(fix_.latitude),
                          fix_.latitude < 0 ? 'S' : 'N', std::abs(fix_.longitude), fix_.longitude < 0 ? 'W' : 'E');
        else
            std::snprintf(cell, sizeof cell, "|  %9s  %12s  %13s  ", "-", "-", "-");
        line += cell;
        for (int k = 0; k < 7; ++k)
            line += !tracked_ ? '-' : (lamps_ & (1u << k)) ? static_cast<char>('1' + k) : '.';
        print(line);
    }

    // Whole lines, at once, so that a pipe shows each as it comes.
    static void print(const std::string &line)
    {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    }

    const std::vector<int> channels_;
    std::vector<Count> counts_; // of the step under way, by file id - 1
    const int selected_;
    const int speed_;
    // The selected channel's last track record, until its frame comes.
    Fix pending_fix_;
    unsigned pending_lamps_ = 0; // bit k for sensor line k + 1
    bool pending_ = false;
    Fix fix_; // of the last key frame shown
    bool have_fix_ = false;
    bool tracked_ = false; // frames of the selected channel with a track record came in this step
    unsigned lamps_ = 0;   // sensor lines active in those records
    std::string last_header_;
    bool columns_shown_ = false;
    Clock::time_point next_line_{};
};

std::atomic<bool> g_ended{false};       // report 33 came
std::atomic<bool> g_interrupted{false}; // SIGINT or SIGTERM
SecondLines *g_lines = nullptr;         // null: print the raw reports

extern "C" void on_signal(int) { g_interrupted = true; }

// Runs on the library's playback thread. After report 33 the thread plays on
// from the set's first file until the host stops it; those reports are not
// part of this playback and are not printed.
extern "C" int on_report(void *, int code, char *text, intptr_t)
{
    if (g_ended)
        return 0;
    if (g_lines)
        g_lines->report(code, text ? text : "");
    else if (text && *text)
        std::printf("%d %s\n", code, text);
    else
        std::printf("%d\n", code);
    if (code == DVR_REPORT_END)
        g_ended = true;
    return 0;
}

// The percent of the day that the library turns back into `second`: it
// truncates percent x 864 to whole seconds, so the nearest double may fall
// just short of the second.
double percent_of_second(int second)
{
    double pos = second / 864.0;
    while (static_cast<int>(pos * 864.0) < second)
        pos = std::nextafter(pos, 100.0);
    return pos;
}

// Where playback starts for --at: `second` itself when a file covers it, the
// next file start when it falls into a gap (the library jumps over gaps, and
// a note says so). Throws ToolError when the set records nothing from there on
// or only later than everything it holds.
void check_play_start(const RecSet &set, int second)
{
    long long first = -1, last = -1, next = -1;
    for (const auto &c : set.channels)
        for (const auto &f : c.files) {
            const long long end = covered_end(set, f);
            if (end <= f.times.start)
                continue;
            if (f.times.start <= second && second < end)
                return;
            first = first < 0 ? f.times.start : std::min<long long>(first, f.times.start);
            last = std::max(last, end);
            if (f.times.start > second && (next < 0 || f.times.start < next))
                next = f.times.start;
        }
    if (first < 0)
        throw ToolError("--at " + hms(second) + ": the set has no usable file");
    if (second < first || second >= last)
        throw ToolError("--at " + hms(second) + ": nothing is recorded then (the set covers " + hms(first) + "-" +
                        hms(last) + ")");
    std::fprintf(stderr, "dvrtool: nothing is recorded at %s; playing from %s\n", hms(second).c_str(),
                 hms(next).c_str());
}

} // namespace

int run_play(const Args &args)
{
    const auto p = parse_args(args, {"--speed", "--seek", "--at", "--seconds", "--channel"}, {"--raw"});
    int speed = 1, channel = 0, at = -1;
    double seek = -1, seconds = -1;
    if (const auto *v = p.find("--speed")) {
        const double s = to_number("--speed", *v);
        if (s != static_cast<int>(s) || s < -1000 || s > 1000)
            throw UsageError("--speed: a whole number");
        speed = static_cast<int>(s);
    }
    if (const auto *v = p.find("--seek")) {
        seek = to_number("--seek", *v);
        if (!(seek >= 0 && seek < 100))
            throw UsageError("--seek: percent of the day, 0 <= PCT < 100");
    }
    if (const auto *v = p.find("--at")) {
        if (seek >= 0)
            throw UsageError("--seek and --at: give one of them");
        at = static_cast<int>(parse_clock("--at", *v));
    }
    if (const auto *v = p.find("--seconds")) {
        seconds = to_number("--seconds", *v);
        if (!(seconds > 0))
            throw UsageError("--seconds: more than 0");
    }
    if (const auto *v = p.find("--channel")) {
        const double n = to_number("--channel", *v);
        if (n < 1 || n > dvr::rec::kMaxChannels || n != static_cast<int>(n))
            throw UsageError("--channel: a channel number 1-35");
        channel = static_cast<int>(n);
    }
    // The library takes 0 and -1 for 1.
    if (speed == 0 || speed == -1)
        speed = 1;

    // The same checks as info, so that a bad file gets a clear message
    // rather than the library's bare refusal.
    const RecSet set = find_set(p.file);
    if (at >= 0) {
        check_play_start(set, at);
        seek = percent_of_second(at);
    }
    const std::string open_text = open_command_text(p.file);
    // The library numbers the present channels in channel order, as the set lists them.
    std::vector<int> numbers;
    int selected = 1;
    for (const auto &c : set.channels) {
        numbers.push_back(c.index + 1);
        if (c.index + 1 == channel)
            selected = static_cast<int>(numbers.size());
    }
    if (channel && numbers[selected - 1] != channel)
        throw ToolError("channel " + std::to_string(channel) + " has no files");

    const FeedLibrary lib;
    void *h = lib.init(on_report);
    if (!h)
        throw ToolError("the recording library could not create a playback state");

    g_ended = false;
    g_interrupted = false;
    auto *old_int = std::signal(SIGINT, on_signal);
    auto *old_term = std::signal(SIGTERM, on_signal);

    int rc = 0;
    std::string reply;
    lib.cmd(h, DVR_CMD_STOP, nullptr, 0);
    if (!lib.command(h, DVR_CMD_OPEN, open_text, &reply)) {
        rc = 1;
        std::fprintf(stderr, "dvrtool: the recording library refused to open %s\n", p.file.c_str());
    } else {
        const int channels = param_get_int(reply.c_str(), "recnum");
        std::fprintf(stderr, "dvrtool: playing %d channel%s of %s\n", channels, channels == 1 ? "" : "s",
                     set.date_prefix.c_str());
        // Should the library count other channels than the set listed a
        // moment ago, the lines name the channels by their file ids.
        if (channels != static_cast<int>(numbers.size())) {
            numbers.clear();
            for (int k = 1; k <= channels; ++k)
                numbers.push_back(k);
            selected = 1;
        }
        SecondLines lines(numbers, selected, speed);
        g_lines = p.find("--raw") ? nullptr : &lines;
        // One stream id per channel, 1..n, as the player takes them from its control.
        std::string ids;
        for (int k = 0; k < channels; ++k)
            ids += "numfileid" + std::to_string(k) + "=" + std::to_string(k + 1) + ",";
        lib.command(h, DVR_CMD_AUDIO_CHANNEL, "file_id=" + std::to_string(selected) + ",");
        lib.command(h, DVR_CMD_SPEED, "speed=" + std::to_string(speed) + ",");
        // Before the start: the thread carries the seek out in its first pass,
        // so the first step already plays at the asked place.
        if (seek >= 0) {
            char text[64];
            std::snprintf(text, sizeof text, "pos=%.17g,", seek);
            lib.command(h, DVR_CMD_SEEK, text);
        }
        if (!lib.command(h, DVR_CMD_START, ids)) {
            rc = 1;
            std::fprintf(stderr, "dvrtool: playback did not start\n");
        } else {
            const auto until = Clock::now() + std::chrono::duration<double>(seconds);
            while (!g_ended && !g_interrupted && (seconds < 0 || Clock::now() < until))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lib.cmd(h, DVR_CMD_STOP, nullptr, 0);
        }
        g_lines = nullptr;
    }
    lib.destroy(h);
    std::fflush(stdout);
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    return rc;
}

} // namespace dvrtool
