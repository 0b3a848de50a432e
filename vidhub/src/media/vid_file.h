// The equipment's local video file: a 100-byte head, then frame records that
// a reader finds by scanning for their magic (anything between records is
// skipped). Little-endian throughout.
//
//   head   0  6 bytes  tag "VORLAN" (any letter case)
//          6 12 bytes  not read
//         18  uint16   0xFF70
//         20 80 bytes  not read
//   record 0  uint32   magic 0xFF80D0AA
//          4  uint16   payload length n
//          6  uint8    frame kind (low four bits of media-header byte 4)
//          7  uint8    frame rate (media-header byte 3)
//          8  int64    local time written, seconds since 1970-01-01 00:00
//         16  uint32   the same moment as a DOS date-time
//         20  n bytes  payload
//
// The file is opened for shared reading, so a file still being written can be
// played: a record whose payload is not all there yet is retried later.
#ifndef VIDHUB_VID_FILE_H
#define VIDHUB_VID_FILE_H

#include <chrono>
#include <cstdint>
#include <string>

namespace vh {

namespace vid_format {
constexpr int32_t kHeadSize = 100;
constexpr char kTag[] = "VORLAN";
constexpr int32_t kTagOffset = 0;
constexpr int32_t kTagSize = 6;
constexpr int32_t kMarkOffset = 18;
constexpr uint16_t kMark = 0xFF70;
constexpr uint32_t kRecordMagic = 0xFF80D0AAu;
constexpr int32_t kRecordHeadSize = 20;
constexpr int32_t kMaxPayload = 65535;

struct RecordHead {
    uint32_t magic = 0;
    uint16_t length = 0;
    uint8_t kind = 0;
    uint8_t frame_rate = 0;
    int64_t local_seconds = 0;
    uint32_t dos_time = 0;
};

RecordHead parse_record_head(const uint8_t in[kRecordHeadSize]);
void build_record_head(const RecordHead& h, uint8_t out[kRecordHeadSize]);
// True when the 100 bytes carry the tag and the 0xFF70 mark.
bool head_ok(const uint8_t head[kHeadSize]);
// A head that passes head_ok (the other bytes zero), for writers and tests.
void build_head(uint8_t out[kHeadSize]);
// Local wall-clock time as seconds since 1970-01-01 00:00 (rounded) and as a
// DOS date-time (date in the high word, time in two-second steps in the low).
int64_t local_seconds(std::chrono::system_clock::time_point t);
uint32_t dos_date_time(std::chrono::system_clock::time_point t);
}  // namespace vid_format

// One open local video file (or a raw stream file: the reader's plain Read
// serves both). Used by one thread at a time, except SetPosition, which a
// seek may call from the host's thread (the reader then resynchronises).
class TVid_file {
public:
    TVid_file() = default;
    ~TVid_file() { Close(); }
    TVid_file(const TVid_file&) = delete;
    TVid_file& operator=(const TVid_file&) = delete;

    // Opens for shared reading at offset 0.
    bool Open(const std::string& name);
    // Opens (creating it when missing) for appending records.
    bool OpenAppend(const std::string& name);
    void Close();
    bool is_open() const { return fd_ >= 0; }

    // File longer than 100 bytes whose first 100 bytes pass the head check.
    bool CheckHead();
    // The next whole record at or after the read position: its head, and its
    // payload in `payload` (room for kMaxPayload bytes). False when no
    // complete record is there yet; the position then stays where a later
    // call, after the file has grown, finds the record whole. A head whose
    // payload would run past the end with a whole record behind it is no
    // record (the magic inside other bytes) and is skipped.
    bool NextRecord(vid_format::RecordHead& head, uint8_t* payload);
    // Appends one record (magic, length, kind and frame rate from the 8-byte
    // media header, the two times of `now`, the payload). Records with
    // payload length 0 are not written. False on a write error.
    bool AppendRecord(const uint8_t media_header[8], const void* payload, int32_t length,
                      std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

    // Plain read at the read position; bytes read (0 at the end or on error).
    int32_t Read(void* dst, int32_t n);
    int64_t Size() const;
    int64_t Position() const { return pos_; }
    void SetPosition(int64_t pos) { pos_ = pos < 0 ? 0 : pos; }

private:
    int32_t read_at(int64_t at, void* dst, int32_t n) const;

    int fd_ = -1;
    int64_t pos_ = 0;
};

}  // namespace vh

#endif
