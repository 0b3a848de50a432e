/*
 * Builds DVR recordings out of synthetic pictures, tones, positions and sensor values. write_set
 * checks the options, makes the folder and calls write_file once per channel and file; write_file
 * opens a sink and fresh encoders, gathers each second's chunks in memory and writes them in one
 * go. The time since the set's start drives the sensors and the route, so files of different
 * channels agree. One garbage generator serves the whole set, so its bytes depend on the order of
 * the files.
 */
#include "set_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include "h264_encoder.h"
#include "ima_adpcm.h"
#include "test_picture.h"

namespace fs = std::filesystem;
namespace rec = dvr::rec;

namespace dvrgen {

namespace {

// Garbage that can never hold a chunk tag: no "d" (video) and no "3" (audio).
class Garbage {
public:
    // The shifts turn a zero state into zero again, which would make every byte 0, so seed 0 is
    // replaced.
    explicit Garbage(std::uint32_t seed) : state_(seed ? seed : 0x9e3779b9u) {}
    void append(std::vector<std::uint8_t> &out, int n)
    {
        for (int k = 0; k < n; ++k) {
            std::uint8_t b;
            do {
                state_ ^= state_ << 13;
                state_ ^= state_ >> 17;
                state_ ^= state_ << 5;
                b = static_cast<std::uint8_t>(state_ >> 11);
            } while (b == 'd' || b == '3');
            out.push_back(b);
        }
    }

private:
    std::uint32_t state_;
};

struct FileTarget {
    int channel;
    int start;    // seconds of the day
    bool damaged; // in-file damage
    bool last;
};

class FileSink {
public:
    explicit FileSink(const fs::path &path) : path_(path), f_(std::fopen(path.c_str(), "wb"))
    {
        if (!f_)
            fail();
    }
    ~FileSink()
    {
        if (f_)
            std::fclose(f_);
    }
    void write(const std::vector<std::uint8_t> &b)
    {
        if (!b.empty() && std::fwrite(b.data(), 1, b.size(), f_) != b.size())
            fail();
    }
    // Writes are buffered, so a full disk may show up only here; the destructor ignores that
    // error, so call close() on success. f_ is cleared before fail() so that the destructor cannot
    // close it twice.
    void close()
    {
        const int rc = std::fclose(f_);
        f_ = nullptr;
        if (rc != 0)
            fail();
    }

private:
    [[noreturn]] void fail()
    {
        throw std::runtime_error("cannot write " + path_.string() + ": " + std::strerror(errno));
    }
    fs::path path_;
    std::FILE *f_;
};

// Month and day are the second and third pair of YYMMDD: "110601" gives 6 and 1. The string must
// have its six characters.
int month_of(const std::string &date) { return rec::pair_value(date.c_str() + 2); }
int day_of(const std::string &date) { return rec::pair_value(date.c_str() + 4); }

void write_file(const SetOptions &o, const FileTarget &t, const fs::path &path, Garbage &garbage)
{
    const int fps = rec::frame_rate_value(o.frame_rate_char);
    const int month = month_of(o.date), day = day_of(o.date);
    const bool audio = std::find(o.audio_channels.begin(), o.audio_channels.end(), t.channel) != o.audio_channels.end();
    // -1 matches no second. Without a chosen second, a 60-second file is damaged at second 30.
    const int damage_at = !t.damaged ? -1 : o.damage.at >= 0 ? o.damage.at : o.length / 2;
    const std::uint64_t base = file_base_timestamp(o.date, t.start);
    const int set_start = o.start;

    FileSink sink(path);
    sink.write(rec::build_header(o.header));

    // New for each file, as is the ADPCM encoder, so every file starts with a key frame and step
    // index 0.
    H264Encoder encoder(o.width, o.height, fps);
    std::vector<std::uint8_t> out;
    ImaAdpcmEncoder adpcm;
    std::int64_t audio_sent = 0; // blocks
    std::int16_t tone[kAdpcmBlockSamples];
    std::uint8_t audio_bytes[kAdpcmBlockBytes];
    for (int s = 0; s < o.length; ++s) {
        out.clear();
        // May pass midnight; the route and sensors take it unwrapped and run on without a jump,
        // while the picture gets it wrapped to the day.
        const int clock = t.start + s;
        std::uint16_t sensors[7];
        sensor_lines(o.sensors, clock - set_start, sensors);
        const Fix fix = route_fix(o.route, clock - set_start);
        const bool damaged_second = s == damage_at;
        // Gives a different but valid date: month 12 becomes 1, and day 31 becomes 4, as no day
        // above 28 comes out. Only the info blocks change; the timestamps keep the true date.
        const int info_month = damaged_second && o.damage.wrong_date ? month % 12 + 1 : month;
        const int info_day = damaged_second && o.damage.wrong_date ? day % 28 + 1 : day;
        const auto key_info = rec::build_info(
            true, sensors, fix.speed, rec::position_from_degrees(fix.latitude, fix.longitude), info_month, info_day);
        const auto other_info = rec::build_info(false, sensors, 0, {}, info_month, info_day);

        for (int f = 0; f < fps; ++f) {
            const std::int64_t index = static_cast<std::int64_t>(s) * fps + f;
            // Multiplied before dividing, so rounding does not add up: at 30 frames a second,
            // index 30 adds exactly 1000000, where 30 steps of 33333 would add 999990.
            const std::uint64_t ts = base + static_cast<std::uint64_t>(index) * 1'000'000ULL / fps;
            if (f == 0 && damaged_second) {
                garbage.append(out, o.damage.garbage);
                if (o.damage.foreign) {
                    const int other = (t.channel + 1) % rec::kMaxChannels;
                    const std::uint8_t junk[16] = {0, 0, 0, 1, 0x65};
                    rec::append_video_chunk(out, other, true, ts, key_info, junk);
                }
            }
            draw_test_picture(encoder.picture(), t.channel, clock % rec::kSecondsPerDay, f, fps);
            bool key = false;
            const auto &payload = encoder.encode(index, key);
            // The info block is picked by key, so a key frame in the wrong place would also put
            // the position in the wrong place.
            if (key != (f == 0))
                throw std::runtime_error("libx264 did not place key frames once a second");
            rec::append_video_chunk(out, t.channel, key, ts, key ? key_info : other_info, payload);
            if (audio) {
                // The blocks whose sound has begun by the end of this frame.
                const std::int64_t due = ((index + 1) * kAdpcmRate / fps + kAdpcmBlockSamples - 1) / kAdpcmBlockSamples;
                // At 25 frames a second a frame lasts 320 samples and a block 321, so each of the
                // first 320 frames adds one block and the next adds none.
                for (; audio_sent < due; ++audio_sent) {
                    tone_block(t.channel, audio_sent * kAdpcmBlockSamples, tone);
                    adpcm.encode(tone, audio_bytes);
                    rec::append_audio_chunk(out, t.channel, audio_bytes);
                }
            }
        }
        sink.write(out);
    }
    // Closed first, so that the size read below covers the buffered bytes.
    sink.close();

    if (t.last && o.damage.truncate > 0 &&
        std::find(o.damage.channels.begin(), o.damage.channels.end(), t.channel) != o.damage.channels.end()) {
        const auto size = fs::file_size(path);
        // Cutting more than the file holds leaves an empty file; the subtraction is unsigned and
        // would wrap.
        fs::resize_file(path, size > static_cast<std::uintmax_t>(o.damage.truncate)
                                  ? size - static_cast<std::uintmax_t>(o.damage.truncate)
                                  : 0);
    }
}

} // namespace

std::uint64_t file_base_timestamp(const std::string &date, int start)
{
    // The recorder's clock: microseconds since a day count made from the date.
    const int yy = rec::pair_value(date.c_str());
    // Each month counts as 31 days, so later dates give larger numbers, with gaps after short
    // months: "110601" gives (11 * 12 + 6) * 31 + 1 = 4279.
    const std::uint64_t days = static_cast<std::uint64_t>((yy * 12 + month_of(date)) * 31 + day_of(date));
    return (days * rec::kSecondsPerDay + static_cast<std::uint64_t>(start)) * 1'000'000ULL;
}

std::string check_options(const SetOptions &o)
{
    const auto digits = [](const std::string &s) {
        return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (o.folder.empty())
        return "no output folder (--out)";
    // The size is tested first because month_of and day_of read at fixed places in the string.
    if (o.date.size() != 6 || !digits(o.date) || month_of(o.date) < 1 || month_of(o.date) > 12 || day_of(o.date) < 1 ||
        day_of(o.date) > 31)
        return "date must be YYMMDD with a month 01-12 and a day 01-31";
    if (o.channels.empty())
        return "no channels";
    if (o.start < 0 || o.start >= rec::kSecondsPerDay)
        return "start time must lie within the day";
    if (o.length < 1 || o.length > 3660)
        return "file length must be 1 to 3660 seconds";
    if (o.files < 1 || o.gap < 0)
        return "need at least one file per channel and a gap of 0 or more seconds";
    // Computed in long long, as the product can pass the int range. Only the start is limited: the
    // last file may run past midnight.
    if (o.start + static_cast<long long>(o.files - 1) * (o.length + o.gap) >= rec::kSecondsPerDay)
        return "every file must start before midnight";
    const int fps = rec::frame_rate_value(o.frame_rate_char);
    if (fps < 1 || fps > 35)
        return "frame-rate character must be one of 1-9, a-z";
    // The 4:2:0 chroma planes have half the width and height, hence the even numbers.
    if (o.width < 16 || o.height < 16 || o.width > 1920 || o.height > 1088 || o.width % 2 || o.height % 2)
        return "picture size must be even, 16x16 to 1920x1088";
    if (o.extension.empty() || o.extension.find_first_of("./") != std::string::npos)
        return "extension must be a plain word";
    const auto has = [&](int c) { return std::find(o.channels.begin(), o.channels.end(), c) != o.channels.end(); };
    for (int c : o.audio_channels)
        if (!has(c))
            return "audio channel " + std::to_string(c + 1) + " is not among the channels";
    // The damage channels matter only when some damage is asked for, so the list is not checked
    // otherwise.
    if (o.damage.any()) {
        for (int c : o.damage.channels)
            if (!has(c))
                return "damaged channel " + std::to_string(c + 1) + " is not among the channels";
        if (o.damage.at >= o.length)
            return "damage second must lie within the file length";
    }
    if (o.damage.garbage < 0 || o.damage.garbage > 1'000'000 || o.damage.truncate < 0)
        return "garbage and truncate take a byte count (garbage at most 1000000)";
    if (o.route.top_speed < 0 || o.route.top_speed > 65535 || o.route.radius_km < 0 ||
        std::abs(o.route.start_latitude) > 90 || std::abs(o.route.start_longitude) > 180)
        return "route: latitude -90..90, longitude -180..180, speed 0..65535, radius 0 or more";
    return {};
}

void write_set(const SetOptions &o, const std::function<void(const std::string &, std::uintmax_t)> &progress)
{
    // Repeated for callers that did not ask check_options themselves.
    if (const auto problem = check_options(o); !problem.empty())
        throw std::runtime_error(problem);
    std::error_code ec;
    fs::create_directories(o.folder, ec);
    if (ec)
        throw std::runtime_error("cannot create " + o.folder + ": " + ec.message());
    Garbage garbage(o.seed);
    for (int c : o.channels) {
        const bool damaged = std::find(o.damage.channels.begin(), o.damage.channels.end(), c) !=
                             o.damage.channels.end();
        for (int k = 0; k < o.files; ++k) {
            const FileTarget t{c, o.start + k * (o.length + o.gap), damaged, k == o.files - 1};
            // A file from 23:59:30 lasting 60 seconds ends at 00:00:30.
            int end = (t.start + o.length) % rec::kSecondsPerDay;
            // -1 stands for the open end. Both cases change only the name, not what write_file
            // puts into the file.
            if (damaged && t.last && o.damage.open_end)
                end = -1;
            else if (damaged && t.last && o.damage.wrong_end >= 0)
                end = o.damage.wrong_end;
            const std::string name = rec::format_name(o.date, t.start, end, c, o.frame_rate_char, o.extension);
            const fs::path path = fs::path(o.folder) / name;
            write_file(o, t, path, garbage);
            if (progress)
                progress(path.string(), fs::file_size(path));
        }
    }
}

} // namespace dvrgen
