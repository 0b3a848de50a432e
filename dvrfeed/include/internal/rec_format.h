// The DVR's recording-file format: file names, the 176-byte file header, video
// and audio chunks and the info block that rides on video chunks. Every byte
// offset of the format lives here, with the parsers and the builders (the
// generator and the tests write files with the same code that reads them).
// All numbers in the files are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dvr::rec {

// ---- file names ----------------------------------------------------------
//  0-5  date prefix YYMMDD     6 "-"   7-12 start HHMMSS   13 "-"
// 14-19 end HHMMSS (may be "------" or wrong in files left open)   20 "-"
// 21    channel character      22-24 not read   25 frame-rate character
// 26..  anything, then "." and the extension
inline constexpr std::string_view kChannelAlphabet = "123456789abcdefghijklmnopqrstuvwxyz";
inline constexpr std::string_view kFrameRateAlphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
inline constexpr int kMaxChannels = 35;
inline constexpr std::size_t kMinNameLength = 26;
inline constexpr std::size_t kDatePrefixLength = 6;
inline constexpr std::size_t kStartPos = 7, kEndPos = 14, kChannelPos = 21, kFrameRatePos = 25;
inline constexpr std::size_t kDashPos[3] = {6, 13, 20};
inline constexpr std::size_t kTimeFieldLength = 6; // HHMMSS
inline constexpr int kSecondsPerDay = 86400;
// An end field more than this after the start is wrong (an hour and a minute).
inline constexpr int kMaxFileSeconds = 3660;

// Index of a channel character (0..34), or -1.
int channel_index(char c);
// Frames per second of a frame-rate character: its place in the alphabet, 36 outside it.
int frame_rate_value(char c);
// Two characters converted as the C library's decimal conversion does ("--" gives 0).
int pair_value(const char *p);
// Six characters converted the same way, as one number.
int six_digit_value(const char *p);
// HHMMSS at p as seconds of the day, each pair converted by pair_value.
int hms_seconds(const char *p);

// True when the name has its three "-" (positions 6, 13 and 20) and reaches
// the channel character: its times and its channel can be read.
bool name_fields_fit(std::string_view name);
// True when the base name (no extension) fits the layout command 1 accepts:
// at least 26 characters and "-" at positions 6, 13 and 20.
bool base_name_fits(std::string_view base);

// Whether the end field of a name of at least 26 characters cannot be trusted
// (the recorder did not close the file): it equals the start as a six-digit
// number, holds a "-", lies before the start or more than kMaxFileSeconds
// after it. False for shorter names.
bool end_field_suspect(std::string_view name);

// Whether a file name belongs to a recording set: the date prefix, "-", six
// characters, "-", six characters, "-", then the channel character when
// `channel` >= 0 (any when -1), four more characters, anything, "." and the
// extension.
bool name_in_set(std::string_view name, std::string_view date_prefix, std::string_view extension, int channel = -1);

struct Name {
    int start = 0;      // seconds of the day
    int end = 0;        // seconds of the day; end < start was lifted by a day
    int channel = -1;   // index, or -1 for a character outside the alphabet
    int frame_rate = 0; // 0..36
};
// Reads a name of at least 26 characters; false for shorter ones.
bool parse_name(std::string_view name, Name &out);

// Builds a file name: date "YYMMDD", start and end in seconds of the day
// (end as given, so hours of 24 and more are written as they are), channel
// index, frame-rate character and extension. `end` < 0 writes "------".
std::string format_name(std::string_view date, int start, int end, int channel, char frame_rate_char,
                        std::string_view extension, std::string_view middle = "000");

// ---- file header ---------------------------------------------------------
inline constexpr std::size_t kHeaderSize = 176;
inline constexpr std::size_t kCompanyOffset = 108, kCompanySize = 17;
inline constexpr std::size_t kVehicleOffset = 125, kVehicleSize = 17;
inline constexpr std::size_t kDriverOffset = 142, kDriverSize = 34;

struct Header {
    std::string company, vehicle, driver;
};
// Reads the three text fields of a 176-byte header; an empty field reads as six blanks.
Header parse_header(std::span<const std::uint8_t, kHeaderSize> bytes);
// The 176 header bytes with the three fields (each cut to its field, zero-terminated).
std::vector<std::uint8_t> build_header(const Header &h);

// ---- chunks --------------------------------------------------------------
inline constexpr std::string_view kVideoTag = "dcH264";     // bytes 2-7 of a video header
inline constexpr std::string_view kKeyVideoTag = "0dcH264"; // bytes 1-7 of a key frame's header
inline constexpr std::string_view kAudioTag = "3wb";        // bytes 1-3 of an audio header
inline constexpr std::size_t kWindowSize = 8;               // bytes searched for a tag
inline constexpr std::size_t kVideoHeaderSize = 24;
inline constexpr std::size_t kAudioHeaderSize = 12;
inline constexpr std::int32_t kMaxPayload = 524288;
inline constexpr std::int32_t kMaxInfo = 100;
inline constexpr std::int32_t kMinAudioLength = 8, kMaxAudioLength = 1024;
// A chunk's timestamp lies within one hour and one minute of the file's first one.
inline constexpr std::uint64_t kMaxSpanUs = 3'660'000'000ULL;

enum class Tag { none, video, audio };
// Which chunk an 8-byte window starts.
Tag window_tag(const std::uint8_t *window);
// The channel byte of channel index i.
inline constexpr std::uint8_t channel_byte(int i) { return static_cast<std::uint8_t>('0' + i); }

struct VideoHeader {
    std::uint8_t channel_byte = 0;
    bool key = false; // byte 1 is "0"
    std::int32_t payload_length = 0;
    std::int16_t info_length = 0;
    std::uint64_t timestamp = 0; // microseconds of the recorder's clock
};
VideoHeader parse_video_header(const std::uint8_t *header24);

struct AudioHeader {
    std::uint8_t channel_byte = 0;
    std::int16_t check_length = 0; // offset 4: checked, not used
    std::int16_t length = 0;       // offset 6: L; L - 4 bytes of audio follow the 12-byte header
};
AudioHeader parse_audio_header(const std::uint8_t *header12);

// ---- validity rules of a chunk (the reader, the name repair and the tools share them)
// An audio header of channel index i: both lengths 8..1,024 and i's channel byte.
bool audio_header_valid(const AudioHeader &a, int channel);
// A video header of channel index i in a file whose first video timestamp is
// `base`: info length 0..100, payload length 0..524,288, i's channel byte and
// a timestamp from `base` to kMaxSpanUs after it.
bool video_header_valid(const VideoHeader &v, int channel, std::uint64_t base);

// A file's base timestamp is that of its first video chunk whose tag lies in
// the first kFirstVideoSearch bytes; the header may run past them, so reading
// kFirstVideoRead bytes from the file's start holds it whole.
inline constexpr std::size_t kFirstVideoSearch = 65536;
inline constexpr std::size_t kFirstVideoRead = kFirstVideoSearch + kVideoHeaderSize - 2 - kVideoTag.size();
// The first video header of a file whose first bytes are `head` (read up to
// kFirstVideoRead of them); false when there is none or it is cut short.
bool find_first_video_header(std::span<const std::uint8_t> head, VideoHeader &out);

// Padding after a video payload: the DVR pads each payload to 8 bytes.
inline constexpr std::int32_t video_padding(std::int32_t payload_length)
{
    return payload_length % 8 ? 8 - payload_length % 8 : 0;
}

// ---- info block ----------------------------------------------------------
inline constexpr std::size_t kKeyInfoSize = 59, kOtherInfoSize = 35;
inline constexpr std::size_t kSensorOffsets[7] = {8, 10, 12, 14, 15, 16, 17};
inline constexpr std::size_t kSpeedOffset = 34;
inline constexpr std::size_t kLatDegOffset = 36, kLatMinOffset = 37, kLonDegOffset = 38, kLonMinOffset = 39;
inline constexpr std::size_t kLatFracOffset = 40, kLonFracOffset = 44;
inline constexpr std::size_t kLatHemiOffset = 50, kLonHemiOffset = 51;
inline constexpr std::size_t kKeyMonthOffset = 57, kKeyDayOffset = 58;
inline constexpr std::size_t kOtherMonthOffset = 33, kOtherDayOffset = 34;

struct Info {
    std::uint16_t sensors[7] = {}; // w1..w3 are 16-bit, w4..w7 8-bit
    int speed = 0;                 // km/h; key frames only
    double latitude = 0, longitude = 0;
    int month = 0, day = 0;
    bool operator==(const Info &) const = default;
};
// Reads an info block; bytes at offsets past `length` read as 0.
Info parse_info(const std::uint8_t *block, std::size_t length, bool key);
// A chunk whose info block carries another date than the set's is invalid.
inline bool info_date_fits(const Info &info, int month, int day) { return info.month == month && info.day == day; }

// Track-record values as the DVR stores them, for the builder.
struct Position {
    int lat_deg = 0, lat_min = 0, lat_frac = 0; // frac: 1/10,000 minute
    int lon_deg = 0, lon_min = 0, lon_frac = 0;
    bool south = false, west = false;
};
Position position_from_degrees(double latitude, double longitude);
// An info block of a key frame (59 bytes) or another frame (35 bytes).
std::vector<std::uint8_t> build_info(bool key, const std::uint16_t sensors[7], int speed, const Position &pos,
                                     int month, int day);

// Report 21: "move ch=%d,latitude=%.18f,...,w7v=%d,". Returns the length written.
int format_track_record(char *out, std::size_t size, int file_id, const Info &info);

// ---- chunk builders ------------------------------------------------------
// Appends a video chunk (header, info block, payload, padding).
void append_video_chunk(std::vector<std::uint8_t> &out, int channel, bool key, std::uint64_t timestamp,
                        std::span<const std::uint8_t> info, std::span<const std::uint8_t> payload);
// Appends an audio chunk carrying `payload` (at most 1,020 bytes).
void append_audio_chunk(std::vector<std::uint8_t> &out, int channel, std::span<const std::uint8_t> payload);

// ---- little-endian access ------------------------------------------------
inline std::uint16_t le16(const std::uint8_t *p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t le32(const std::uint8_t *p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
inline std::uint64_t le64(const std::uint8_t *p) { return le32(p) | static_cast<std::uint64_t>(le32(p + 4)) << 32; }

} // namespace dvr::rec
