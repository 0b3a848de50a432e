/*
 * Translates recording names, headers and chunks between their stored form and plain values, in
 * both directions. The name functions work on fixed character columns; the parse functions decode
 * bytes as they find them, and separate checks decide afterwards whether a chunk header is
 * believable for a channel. The build, format and append functions write what the parse functions
 * read, so a layout change has to be made on both sides.
 */
#include "rec_format.h"

#include "text_out.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace dvr::rec {

namespace {

// The C library's decimal conversion of the first n characters at p.
int c_decimal(const char *p, std::size_t n)
{
    // The zeroed last byte ends the string for atoi, which stops at the first character that is no
    // digit: "7-" gives 7, and a field of dashes reads as 0 instead of failing.
    char buf[8] = {};
    std::memcpy(buf, p, std::min<std::size_t>(n, sizeof buf - 1));
    return std::atoi(buf);
}

void put16(std::uint8_t *p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::uint8_t *p, std::uint32_t v)
{
    put16(p, v);
    put16(p + 2, v >> 16);
}

void put64(std::uint8_t *p, std::uint64_t v)
{
    put32(p, static_cast<std::uint32_t>(v));
    put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

std::string header_field(const std::uint8_t *p, std::size_t size)
{
    // An empty field reads as blanks, not as an empty string; a field with no zero byte is taken
    // at its full size.
    if (p[0] == 0)
        return "      ";
    const auto *end = static_cast<const std::uint8_t *>(std::memchr(p, 0, size));
    return std::string(reinterpret_cast<const char *>(p), end ? static_cast<std::size_t>(end - p) : size);
}

double degrees(int deg, int min, std::int32_t frac, bool negative)
{
    // frac counts 1/10,000 minutes: 30 degrees, 15 minutes and 5000 give 30 + 15.5 / 60 =
    // 30.258333.
    const double v = deg + (min + frac / 10000.0) / 60.0;
    return negative ? -v : v;
}

} // namespace

int channel_index(char c)
{
    const auto pos = kChannelAlphabet.find(c);
    return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

int frame_rate_value(char c)
{
    const auto pos = kFrameRateAlphabet.find(c);
    return pos == std::string_view::npos ? 36 : static_cast<int>(pos);
}

int pair_value(const char *p) { return c_decimal(p, 2); }

int six_digit_value(const char *p) { return c_decimal(p, 6); }

// "013000" gives 1 * 3600 + 30 * 60 = 5400. Ranges are not checked, and six dashes give 0.
int hms_seconds(const char *p) { return pair_value(p) * 3600 + pair_value(p + 2) * 60 + pair_value(p + 4); }

bool name_fields_fit(std::string_view name)
{
    if (name.size() <= kChannelPos)
        return false;
    for (const std::size_t p : kDashPos)
        if (name[p] != '-')
            return false;
    return true;
}

bool base_name_fits(std::string_view base) { return base.size() >= kMinNameLength && name_fields_fit(base); }

bool end_field_suspect(std::string_view name)
{
    if (name.size() < kMinNameLength)
        return false;
    const char *p = name.data();
    const std::string_view end_field = name.substr(kEndPos, kTimeFieldLength);
    const int start = hms_seconds(p + kStartPos);
    const int end = hms_seconds(p + kEndPos);
    // Besides a field with dashes, an end equal to the start or too far after it is suspect. So is
    // a file that crosses midnight: 235000 to 001000 compares 600 with 85800, because no day is
    // added here as parse_name does.
    return six_digit_value(p + kStartPos) == six_digit_value(p + kEndPos) ||
           end_field.find('-') != std::string_view::npos || end < start || end > start + kMaxFileSeconds;
}

bool name_in_set(std::string_view name, std::string_view date_prefix, std::string_view extension, int channel)
{
    // prefix + "-" + 6 + "-" + 6 + "-" + 5 characters, then anything, "." and the extension
    const std::size_t fixed = date_prefix.size() + 20;
    // This bound keeps the indexes below inside the name: with a 6-character prefix and a
    // 3-character extension, fixed is 26 and the shortest accepted name has 30 characters.
    if (name.size() < fixed + 1 + extension.size())
        return false;
    if (name.substr(0, date_prefix.size()) != date_prefix)
        return false;
    const std::size_t d = date_prefix.size();
    if (name[d] != '-' || name[d + 7] != '-' || name[d + 14] != '-')
        return false;
    if (channel >= 0 && name[d + 15] != kChannelAlphabet[static_cast<std::size_t>(channel)])
        return false;
    const std::size_t dot = name.size() - extension.size() - 1;
    return dot >= fixed && name[dot] == '.' && name.substr(dot + 1) == extension;
}

bool parse_name(std::string_view name, Name &out)
{
    if (name.size() < kMinNameLength)
        return false;
    out.start = hms_seconds(name.data() + kStartPos);
    out.end = hms_seconds(name.data() + kEndPos);
    // The file runs past midnight: 235000 to 001000 gives 85800 and 600, and a day is added so
    // that end - start stays its length in seconds.
    if (out.end < out.start)
        out.end += kSecondsPerDay;
    out.channel = channel_index(name[kChannelPos]);
    out.frame_rate = frame_rate_value(name[kFrameRatePos]);
    // True means only that the name was long enough: channel is -1 for an unknown character, so
    // the caller has to check it.
    return true;
}

// channel must be a valid index into kChannelAlphabet. A negative end writes six dashes, a form
// end_field_suspect recognises. An end past midnight is not wrapped: 87000 is written as 241000,
// which parse_name reads back as 87000.
std::string format_name(std::string_view date, int start, int end, int channel, char frame_rate_char,
                        std::string_view extension, std::string_view middle)
{
    char buf[64];
    char end_text[16];
    if (end < 0)
        std::snprintf(end_text, sizeof end_text, "------");
    else
        std::snprintf(end_text, sizeof end_text, "%02d%02d%02d", end / 3600, end % 3600 / 60, end % 60);
    std::snprintf(buf, sizeof buf, "%.6s-%02d%02d%02d-%s-%c", std::string(date).c_str(), start / 3600,
                  start % 3600 / 60, start % 60, end_text, kChannelAlphabet[static_cast<std::size_t>(channel)]);
    std::string name = buf;
    // The middle is cut or padded to three characters so that the frame rate character keeps its
    // column: "7" becomes "700".
    name.append(middle.substr(0, 3));
    name.append(3 - std::min<std::size_t>(3, middle.size()), '0');
    name.push_back(frame_rate_char);
    name.push_back('.');
    name.append(extension);
    return name;
}

Header parse_header(std::span<const std::uint8_t, kHeaderSize> b)
{
    return {header_field(b.data() + kCompanyOffset, kCompanySize),
            header_field(b.data() + kVehicleOffset, kVehicleSize), header_field(b.data() + kDriverOffset, kDriverSize)};
}

std::vector<std::uint8_t> build_header(const Header &h)
{
    std::vector<std::uint8_t> out(kHeaderSize, 0);
    const auto put = [&](const std::string &s, std::size_t off, std::size_t size) {
        // Copies at most size - 1 bytes, so a zero still ends the field; an empty string leaves it
        // zeroed and reads back as blanks.
        std::memcpy(out.data() + off, s.data(), std::min(s.size(), size - 1));
    };
    put(h.company, kCompanyOffset, kCompanySize);
    put(h.vehicle, kVehicleOffset, kVehicleSize);
    put(h.driver, kDriverOffset, kDriverSize);
    return out;
}

Tag window_tag(const std::uint8_t *w)
{
    // A channel byte and a key flag stand before the video tag, only a channel byte before the
    // audio tag; hence the offsets 2 and 1. The window must hold at least 2 bytes plus the video
    // tag.
    if (std::memcmp(w + 2, kVideoTag.data(), kVideoTag.size()) == 0)
        return Tag::video;
    if (std::memcmp(w + 1, kAudioTag.data(), kAudioTag.size()) == 0)
        return Tag::audio;
    return Tag::none;
}

VideoHeader parse_video_header(const std::uint8_t *h)
{
    VideoHeader v;
    v.channel_byte = h[0];
    v.key = h[1] == '0';
    // The lengths are read as signed, so a damaged one may come out negative; rejecting it is left
    // to video_header_valid.
    v.payload_length = static_cast<std::int32_t>(le32(h + 8));
    v.info_length = static_cast<std::int16_t>(le16(h + 12));
    v.timestamp = le64(h + 16);
    return v;
}

bool find_first_video_header(std::span<const std::uint8_t> head, VideoHeader &out)
{
    const std::size_t searched = std::min(head.size(), kFirstVideoSearch);
    if (searched < 2 + kVideoTag.size())
        return false;
    // The search starts at 2 because two header bytes precede the tag, so stepping back by 2
    // cannot go below the start of head. A tag found at offset 514 puts the header at 512.
    const void *hit = memmem(head.data() + 2, searched - 2, kVideoTag.data(), kVideoTag.size());
    if (!hit)
        return false;
    const auto h = static_cast<std::size_t>(static_cast<const std::uint8_t *>(hit) - head.data()) - 2;
    if (h + kVideoHeaderSize > head.size())
        return false;
    out = parse_video_header(head.data() + h);
    return true;
}

bool audio_header_valid(const AudioHeader &a, int channel)
{
    const auto in_range = [](int v) { return v >= kMinAudioLength && v <= kMaxAudioLength; };
    return in_range(a.length) && in_range(a.check_length) && a.channel_byte == channel_byte(channel);
}

bool video_header_valid(const VideoHeader &v, int channel, std::uint64_t base)
{
    // timestamp >= base is tested before the subtraction, because the difference is unsigned and
    // an earlier timestamp would wrap to a huge span.
    return v.info_length >= 0 && v.info_length <= kMaxInfo && v.payload_length >= 0 &&
           v.payload_length <= kMaxPayload && v.channel_byte == channel_byte(channel) && v.timestamp >= base &&
           v.timestamp - base <= kMaxSpanUs;
}

AudioHeader parse_audio_header(const std::uint8_t *h)
{
    AudioHeader a;
    a.channel_byte = h[0];
    a.check_length = static_cast<std::int16_t>(le16(h + 4));
    a.length = static_cast<std::int16_t>(le16(h + 6));
    return a;
}

Info parse_info(const std::uint8_t *block, std::size_t length, bool key)
{
    // Short blocks read as zeros past their end.
    std::uint8_t padded[kMaxInfo] = {};
    const std::uint8_t *b = block;
    if (length < (key ? kKeyInfoSize : kOtherInfoSize)) {
        std::memcpy(padded, block, std::min<std::size_t>(length, sizeof padded));
        b = padded;
    }
    Info info;
    for (int k = 0; k < 7; ++k) {
        const std::size_t off = kSensorOffsets[k];
        info.sensors[k] = k < 3 ? le16(b + off) : b[off];
    }
    if (key) {
        info.speed = le16(b + kSpeedOffset);
        const bool south = b[kLatHemiOffset] == 'S' || b[kLatHemiOffset] == 's';
        const bool west = b[kLonHemiOffset] == 'W' || b[kLonHemiOffset] == 'w';
        info.latitude = degrees(b[kLatDegOffset], b[kLatMinOffset], static_cast<std::int32_t>(le32(b + kLatFracOffset)),
                                south);
        info.longitude = degrees(b[kLonDegOffset], b[kLonMinOffset],
                                 static_cast<std::int32_t>(le32(b + kLonFracOffset)), west);
        info.month = b[kKeyMonthOffset];
        info.day = b[kKeyDayOffset];
    } else {
        info.month = b[kOtherMonthOffset];
        info.day = b[kOtherDayOffset];
    }
    return info;
}

Position position_from_degrees(double latitude, double longitude)
{
    const auto split = [](double v, int &deg, int &min, int &frac) {
        v = std::fabs(v);
        // Rounds once on the whole value and then splits it, so a carry reaches minutes and
        // degrees and min stays below 60. 30.258333 gives 18155000 units: 30 degrees, 155000 left,
        // 15 minutes and 5000, the inverse of degrees().
        long long units = std::llround(v * 60.0 * 10000.0); // 1/10,000 minute
        deg = static_cast<int>(units / 600000);
        units %= 600000;
        min = static_cast<int>(units / 10000);
        frac = static_cast<int>(units % 10000);
    };
    Position p;
    split(latitude, p.lat_deg, p.lat_min, p.lat_frac);
    split(longitude, p.lon_deg, p.lon_min, p.lon_frac);
    p.south = latitude < 0;
    p.west = longitude < 0;
    return p;
}

std::vector<std::uint8_t> build_info(bool key, const std::uint16_t sensors[7], int speed, const Position &pos,
                                     int month, int day)
{
    std::vector<std::uint8_t> b(key ? kKeyInfoSize : kOtherInfoSize, 0);
    for (int k = 0; k < 7; ++k) {
        // The last four sensors have one byte each, so a larger value is cut: 300 is stored as 44.
        const std::size_t off = kSensorOffsets[k];
        if (k < 3)
            put16(b.data() + off, sensors[k]);
        else
            b[off] = static_cast<std::uint8_t>(sensors[k]);
    }
    if (key) {
        put16(b.data() + kSpeedOffset, static_cast<std::uint32_t>(speed));
        b[kLatDegOffset] = static_cast<std::uint8_t>(pos.lat_deg);
        b[kLatMinOffset] = static_cast<std::uint8_t>(pos.lat_min);
        b[kLonDegOffset] = static_cast<std::uint8_t>(pos.lon_deg);
        b[kLonMinOffset] = static_cast<std::uint8_t>(pos.lon_min);
        put32(b.data() + kLatFracOffset, static_cast<std::uint32_t>(pos.lat_frac));
        put32(b.data() + kLonFracOffset, static_cast<std::uint32_t>(pos.lon_frac));
        b[kLatHemiOffset] = pos.south ? 'S' : 'N';
        b[kLonHemiOffset] = pos.west ? 'W' : 'E';
        b[kKeyMonthOffset] = static_cast<std::uint8_t>(month);
        b[kKeyDayOffset] = static_cast<std::uint8_t>(day);
    } else {
        b[kOtherMonthOffset] = static_cast<std::uint8_t>(month);
        b[kOtherDayOffset] = static_cast<std::uint8_t>(day);
    }
    return b;
}

int format_track_record(char *out, std::size_t size, int file_id, const Info &i)
{
    // "move ch=%d,latitude=%.18f,longitude=%.18f,speed=%d,w1=%d,w1v=%d,...,w7=%d,w7v=%d,"
    static constexpr std::string_view kSensorKeys[7][2] = {{",w1=", ",w1v="}, {",w2=", ",w2v="}, {",w3=", ",w3v="},
                                                           {",w4=", ",w4v="}, {",w5=", ",w5v="}, {",w6=", ",w6v="},
                                                           {",w7=", ",w7v="}};
    if (size == 0)
        return 0;
    feed::TextOut t(out, size);
    t.text("move ch=").integer(file_id).text(",latitude=").fixed18(i.latitude).text(",longitude=");
    t.fixed18(i.longitude).text(",speed=").integer(i.speed);
    // Each value goes out twice, under its w and its v key. The keys bring their own leading
    // comma, so the loop needs no separator, and the last comma closes the record.
    for (int k = 0; k < 7; ++k)
        t.text(kSensorKeys[k][0]).integer(i.sensors[k]).text(kSensorKeys[k][1]).integer(i.sensors[k]);
    t.text(",");
    return static_cast<int>(t.length(out));
}

void append_video_chunk(std::vector<std::uint8_t> &out, int channel, bool key, std::uint64_t timestamp,
                        std::span<const std::uint8_t> info, std::span<const std::uint8_t> payload)
{
    std::uint8_t h[kVideoHeaderSize] = {};
    h[0] = channel_byte(channel);
    h[1] = key ? '0' : '1';
    std::memcpy(h + 2, kVideoTag.data(), kVideoTag.size());
    put32(h + 8, static_cast<std::uint32_t>(payload.size()));
    put16(h + 12, static_cast<std::uint32_t>(info.size()));
    put64(h + 16, timestamp);
    out.insert(out.end(), h, h + sizeof h);
    out.insert(out.end(), info.begin(), info.end());
    out.insert(out.end(), payload.begin(), payload.end());
    // The padding depends on the payload size alone and no length field counts it, so a reader has
    // to work it out the same way.
    out.insert(out.end(), static_cast<std::size_t>(video_padding(static_cast<std::int32_t>(payload.size()))), 0);
}

void append_audio_chunk(std::vector<std::uint8_t> &out, int channel, std::span<const std::uint8_t> payload)
{
    // Cuts the payload so that the length field, which counts 4 more than the bytes stored, stays
    // within kMaxAudioLength: an uncut 160 bytes are written as 164.
    const auto n = std::min<std::size_t>(payload.size(), kMaxAudioLength - 4);
    const auto length = static_cast<std::uint32_t>(n + 4);
    std::uint8_t h[kAudioHeaderSize] = {};
    h[0] = channel_byte(channel);
    std::memcpy(h + 1, kAudioTag.data(), kAudioTag.size());
    put16(h + 4, length);
    put16(h + 6, length);
    out.insert(out.end(), h, h + sizeof h);
    out.insert(out.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(n));
}

} // namespace dvr::rec
