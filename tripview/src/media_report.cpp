/*
 * Turns the text fields of a report into a pointer and a length without copying the frame, and
 * inspects such bytes to tell key frames and placeholders from the rest.
 */
#include "media_report.h"

#include "paramstr.h"

#include <cstdlib>
#include <cstring>

namespace media_report {

namespace {
// H.264 unit types: non-IDR and IDR slices, sequence parameter set.
constexpr int kSlice = 1, kIdrSlice = 5, kSps = 7;
// Bytes of a unit searched for its parameter sets and first slice.
constexpr size_t kKeyScanBytes = 512;
constexpr uint8_t kPlaceholder[8] = {0x00, 0x00, 0x00, 0x01, 0x02, 0x80, 0x00, 0xF0};
} // namespace

const uint8_t *frame_bytes(const char *report, int *len)
{
    char media[32] = "";
    param_get_text(report, "media", ',', media, sizeof media);
    // The address is written as a decimal number; an empty field parses as 0 and so becomes a null
    // pointer.
    const auto *bytes = reinterpret_cast<const uint8_t *>(std::strtoull(media, nullptr, 10));
    const int n = param_get_int(report, "len");
    *len = bytes && n > 0 ? n : 0;
    return *len ? bytes : nullptr;
}

bool h264_key_frame(const uint8_t *data, size_t size)
{
    if (!data)
        return false;
    const size_t end = size < kKeyScanBytes ? size : kKeyScanBytes;
    for (size_t i = 0; i + 3 < end; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        // The low five bits hold the unit type: 0x65 gives 5, an IDR slice, and 0x67 gives 7.
        const int type = data[i + 3] & 0x1F;
        if (type == kIdrSlice || type == kSps)
            return true;
        if (type == kSlice)
            return false;
        // With the loop's own step this resumes at the header byte, just past the start code.
        i += 2;
    }
    return false;
}

bool placeholder(const uint8_t *data, size_t size)
{
    return data && size == sizeof kPlaceholder && std::memcmp(data, kPlaceholder, size) == 0;
}

} // namespace media_report
