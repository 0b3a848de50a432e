// The equipment's local video file: head check, record scan, record append.
#include "vid_file.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

namespace vh {

namespace {

uint16_t get16(const uint8_t* p)
{
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t get32(const uint8_t* p)
{
    // The casts to uint32_t come before the shifts because a byte of 0x80 or more shifted left by
    // 24 as an int would reach the sign bit. Bytes AA D0 80 FF give 0xFF80D0AA.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void put16(uint8_t* p, uint16_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}

std::tm local_tm(std::chrono::system_clock::time_point t)
{
    // Rounded to the nearest second, as the record stores whole seconds.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    // 1499 ms gives second 1 and 1500 ms gives second 2.
    const std::time_t secs = std::time_t((ms + 500) / 1000);
    std::tm tm{};
    localtime_r(&secs, &tm);
    return tm;
}

}  // namespace

// ---------------------------------------------------------------------------
// Format

vid_format::RecordHead vid_format::parse_record_head(const uint8_t in[kRecordHeadSize])
{
    // Nothing is checked here; NextRecord has matched the magic before it calls this and tests the
    // length afterwards.
    RecordHead h;
    h.magic = get32(in);
    h.length = get16(in + 4);
    h.kind = in[6];
    h.frame_rate = in[7];
    // Both halves are joined unsigned and then cast, so a negative time (before 1970) survives the
    // round trip through build_record_head.
    h.local_seconds = int64_t(uint64_t(get32(in + 8)) | uint64_t(get32(in + 12)) << 32);
    h.dos_time = get32(in + 16);
    return h;
}

void vid_format::build_record_head(const RecordHead& h, uint8_t out[kRecordHeadSize])
{
    put32(out, h.magic);
    put16(out + 4, h.length);
    out[6] = h.kind;
    out[7] = h.frame_rate;
    put32(out + 8, uint32_t(uint64_t(h.local_seconds)));
    put32(out + 12, uint32_t(uint64_t(h.local_seconds) >> 32));
    put32(out + 16, h.dos_time);
}

bool vid_format::head_ok(const uint8_t head[kHeadSize])
{
    // Only the tag ignores letter case. The mark must match exactly, as bytes 70 FF at offsets 18
    // and 19.
    return strncasecmp(reinterpret_cast<const char*>(head + kTagOffset), kTag, kTagSize) == 0 &&
           get16(head + kMarkOffset) == kMark;
}

void vid_format::build_head(uint8_t out[kHeadSize])
{
    std::memset(out, 0, kHeadSize);
    std::memcpy(out + kTagOffset, kTag, kTagSize);
    put16(out + kMarkOffset, kMark);
}

int64_t vid_format::local_seconds(std::chrono::system_clock::time_point t)
{
    // The value depends on the time zone of the process: noon local time is stored as noon
    // whatever the UTC offset, so it must not be read back as a UTC time stamp.
    std::tm tm = local_tm(t);
    return int64_t(timegm(&tm));  // the local fields read as if they were UTC
}

uint32_t vid_format::dos_date_time(std::chrono::system_clock::time_point t)
{
    const std::tm tm = local_tm(t);
    // Years before 1980 become 0, as the field counts from 1980. 2024-03-05 14:30:10 gives date
    // 44<<9 | 3<<5 | 5 = 0x5865 and time 14<<11 | 30<<5 | 5 = 0x73C5, together 0x586573C5.
    const int year = tm.tm_year + 1900 < 1980 ? 0 : tm.tm_year + 1900 - 1980;
    const uint32_t date = uint32_t(year << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
    const uint32_t time = uint32_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
    return date << 16 | time;
}

// ---------------------------------------------------------------------------
// File

bool TVid_file::Open(const std::string& name)
{
    Close();
    fd_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    pos_ = 0;
    return fd_ >= 0;
}

bool TVid_file::OpenAppend(const std::string& name)
{
    Close();
    // O_APPEND puts writes at the current end of the file, so pos_ plays no part. The descriptor
    // is write-only: CheckHead and NextRecord return false on it.
    fd_ = ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    pos_ = 0;
    return fd_ >= 0;
}

void TVid_file::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pos_ = 0;
}

int64_t TVid_file::Size() const
{
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0)
        return 0;
    return int64_t(st.st_size);
}

int32_t TVid_file::read_at(int64_t at, void* dst, int32_t n) const
{
    int32_t got = 0;
    while (got < n) {
        // pread leaves the descriptor's own offset alone, so pos_ is the only read position and
        // CheckHead can look at offset 0 without moving it. Short reads are continued; an end or
        // error returns what was read so far.
        const ssize_t r = ::pread(fd_, static_cast<uint8_t*>(dst) + got, size_t(n - got), off_t(at + got));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        got += int32_t(r);
    }
    return got;
}

int32_t TVid_file::Read(void* dst, int32_t n)
{
    if (fd_ < 0 || n <= 0)
        return 0;
    const int32_t got = read_at(pos_, dst, n);
    pos_ += got;
    return got;
}

bool TVid_file::CheckHead()
{
    using namespace vid_format;
    // A file of exactly 100 bytes fails too: it holds a head but no record data.
    if (fd_ < 0 || Size() <= kHeadSize)
        return false;
    uint8_t head[kHeadSize];
    return read_at(0, head, kHeadSize) == kHeadSize && head_ok(head);
}

bool TVid_file::NextRecord(vid_format::RecordHead& head, uint8_t* payload)
{
    using namespace vid_format;
    if (fd_ < 0)
        return false;
    const int64_t size = Size();
    // Scan for the magic in windows; a record head needs 20 bytes.
    uint8_t magic[4];
    put32(magic, kRecordMagic);
    std::vector<uint8_t> window(4096 + kRecordHeadSize);
    // A head whose payload runs past the end of the file is a record still
    // being written, or the magic inside other bytes. A whole record after it
    // tells the second: a writer appends a record only after the one before
    // is whole. Without one the reader waits at the first such head.
    int64_t waiting_at = -1;
    auto no_record = [&] {
        // Going back to the first unfinished head lets a later call try it again once the file has
        // grown.
        if (waiting_at >= 0)
            pos_ = waiting_at;
        return false;
    };
    // The size is taken once per call, so bytes appended meanwhile are seen by the next call.
    while (size - pos_ >= kRecordHeadSize) {
        const int32_t want = int32_t(std::min<int64_t>(int64_t(window.size()), size - pos_));
        const int32_t got = read_at(pos_, window.data(), want);
        if (got < kRecordHeadSize)
            return no_record();  // read error: like the end of the file
        int32_t found = -1;
        for (int32_t i = 0; i + kRecordHeadSize <= got; ++i)
            if (std::memcmp(window.data() + i, magic, 4) == 0) {
                found = i;
                break;
            }
        if (found < 0) {
            // A full window of 4116 bytes has starts 0 to 4096 tried, so the position moves by
            // 4097 and the last 19 bytes are read again. A magic or head cut by the window's edge,
            // or by the end of a growing file, is thus still found.
            pos_ += got - kRecordHeadSize + 1;  // every start that had 20 bytes was tried
            continue;
        }
        pos_ += found;
        head = parse_record_head(window.data() + found);
        const int64_t record_at = pos_;
        // With a size of 500 and a head at 100, 380 bytes remain after the head: length 380 is
        // whole, 381 is not. A length of 0 passes and returns a record without payload.
        if (size - (record_at + kRecordHeadSize) < head.length) {
            if (waiting_at < 0)
                waiting_at = record_at;
            // Moves one byte only, since a real record may start inside the bytes this head
            // claims.
            pos_ = record_at + 1;
            continue;
        }
        if (read_at(record_at + kRecordHeadSize, payload, head.length) != head.length) {
            pos_ = record_at;
            return no_record();
        }
        // Heads passed over earlier in this call are given up for good here, because waiting_at is
        // not applied on success.
        pos_ = record_at + kRecordHeadSize + head.length;
        return true;
    }
    return no_record();
}

bool TVid_file::AppendRecord(const uint8_t media_header[8], const void* payload, int32_t length,
                             std::chrono::system_clock::time_point now)
{
    using namespace vid_format;
    // Length 0 counts as success and writes nothing, even with no file open; the other rejected
    // arguments return false. The upper bound keeps the cast to uint16_t below from cutting the
    // length.
    if (fd_ < 0 || length <= 0 || length > kMaxPayload || !payload || !media_header)
        return length == 0;
    RecordHead h;
    h.magic = kRecordMagic;
    h.length = uint16_t(length);
    h.kind = media_header[4] & 0x0F;
    h.frame_rate = media_header[3];
    h.local_seconds = local_seconds(now);
    h.dos_time = dos_date_time(now);
    // Head and payload share one buffer so that they normally reach the file in a single write;
    // the loop below finishes a partial one.
    std::vector<uint8_t> rec(size_t(kRecordHeadSize + length));
    build_record_head(h, rec.data());
    std::memcpy(rec.data() + kRecordHeadSize, payload, size_t(length));
    size_t done = 0;
    while (done < rec.size()) {
        const ssize_t w = ::write(fd_, rec.data() + done, rec.size() - done);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        done += size_t(w);
    }
    return true;
}

}  // namespace vh
