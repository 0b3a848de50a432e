// ParseFrame on arbitrary bytes, walked as a stream connection walks its
// receive buffer: a complete frame is consumed, a resync result skips to the
// header it found, "not a frame" drops one byte (or ends the walk after a
// search found nothing). Every result must point inside the given bytes.
#include "media_frame.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Small inputs are repeated so that the resync search (above 20,000
    // bytes) is reached too.
    std::vector<uint8_t> bytes(data, data + size);
    if (size > 0 && size < 4096 && (data[0] & 1)) {
        while (bytes.size() <= static_cast<size_t>(vh::kResyncAbove))
            bytes.insert(bytes.end(), data, data + size);
    }
    size_t pos = 0;
    for (int guard = 0; pos < bytes.size() && guard < 100000; ++guard) {
        const uint8_t* at = bytes.data() + pos;
        const auto count = static_cast<int32_t>(bytes.size() - pos);
        const uint8_t* h = nullptr;
        const uint8_t* p = nullptr;
        const int32_t r = vh::ParseFrame(at, count, &h, &p);
        if (r > 0) {
            if (r > count || h != at || p != at + vh::kHeaderSize || r != vh::kHeaderSize + vh::PayloadLength(h))
                std::abort();
            (void)vh::IsTextFrame(h);
            (void)vh::FrameType(h);
            pos += static_cast<size_t>(r);
        } else if (r == 0) {
            break;  // waits for more
        } else if (r == -1) {
            if (count > vh::kResyncAbove)
                break;  // searched already: no header anywhere behind
            ++pos;
        } else {
            const int32_t k = -r - vh::kResyncBase;
            if (k <= 0 || k + vh::kHeaderSize > count || at[k] != vh::kHeaderSize || vh::PayloadLength(at + k) == 0)
                std::abort();
            pos += static_cast<size_t>(k);
        }
    }
    if (size >= 6) {
        uint8_t six[6];
        vh::WriteUInt48(six, vh::ReadUInt48(data));
        for (int i = 0; i < 6; ++i)
            if (six[i] != data[i])
                std::abort();
    }
    return 0;
}
