// The frame of a media report (report 1 of the recording library): its bytes
// lie at the address in "media" for "len" bytes, valid during the report.
#pragma once

#include <cstddef>
#include <cstdint>

namespace media_report {

// The frame bytes of a report text; nullptr (and *len 0) when it names none.
const uint8_t *frame_bytes(const char *report, int *len);
// Whether an H.264 access unit holds an IDR picture or a sequence parameter
// set before its first other picture: decoding can begin with it.
bool h264_key_frame(const uint8_t *data, size_t size);
// The library's placeholder for a channel without a frame in a step (the
// video-loss marker 00 00 00 01 02 80 00 F0).
bool placeholder(const uint8_t *data, size_t size);

} // namespace media_report
