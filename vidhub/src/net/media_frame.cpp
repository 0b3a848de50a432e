/*
 * Builds frames with an 8-byte header in front of a text or media payload, and finds such frames
 * again at the front of a received buffer. Both builders share put_length for the length field,
 * and ParseFrame reads that field back through PayloadLength. A parsed frame is not copied: the
 * pointers handed out lead into the caller's buffer and last only as long as its bytes do.
 */
#include "media_frame.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace vh {

namespace {

// Keeps only the low 16 bits of n, so callers must limit n first; 40,960 (0xA000) is stored as 00
// A0.
void put_length(uint8_t* h, size_t n)
{
    h[6] = static_cast<uint8_t>(n & 0xFF);
    h[7] = static_cast<uint8_t>(n >> 8 & 0xFF);
}

}  // namespace

std::string BuildTextFrame(std::string_view text)
{
    const size_t n = std::min<size_t>(text.size(), kMaxTextPayload);
    TMedia_Header h;
    h.bytes[0] = kHeaderSize;
    h.bytes[4] = kTextFrameBit;
    put_length(h.bytes, n);
    std::string out(reinterpret_cast<const char*>(h.bytes), kHeaderSize);
    out.append(text.substr(0, n));
    return out;
}

std::vector<uint8_t> BuildMediaFrame(int type, int frame_rate, int progress, const uint8_t* payload, size_t n)
{
    if (n > static_cast<size_t>(kMaxMediaPayload) || (payload == nullptr && n != 0))
        return {};
    // The zero fill leaves bytes 1 and 2 at 0, which the resync search in ParseFrame demands of a
    // header.
    std::vector<uint8_t> out(kHeaderSize + n, 0);
    out[0] = kHeaderSize;
    out[3] = static_cast<uint8_t>(frame_rate);
    SetFrameType(out.data(), type);
    out[5] = static_cast<uint8_t>(progress);
    put_length(out.data(), n);
    if (n > 0)
        std::memcpy(out.data() + kHeaderSize, payload, n);
    return out;
}

int32_t ParseFrame(const uint8_t* bytes, int32_t count, const uint8_t** header, const uint8_t** payload)
{
    if (header)
        *header = nullptr;
    if (payload)
        *payload = nullptr;
    if (bytes == nullptr || count < kHeaderSize)
        return 0;
    if (bytes[0] == kHeaderSize) {
        const int32_t need = kHeaderSize + PayloadLength(bytes);
        if (count < need)
            return 0;
        if (header)
            *header = bytes;
        if (payload)
            *payload = bytes + kHeaderSize;
        return need;
    }
    if (count <= kResyncAbove)
        return -1;
    // The result -(k + 100) must stay an int32.
    const int32_t last = std::min(count - kHeaderSize, INT32_MAX - kResyncBase);
    // The bound keeps 8 bytes readable at every k: with count 20,001 the last offset tried is
    // 19,993.
    for (int32_t k = 1; k <= last; ++k) {
        const uint8_t* h = bytes + k;
        if (h[0] == kHeaderSize && h[1] == 0 && h[2] == 0 && PayloadLength(h) > 0)
            return -(k + kResyncBase);
    }
    return -1;
}

uint64_t ReadUInt48(const uint8_t* p)
{
    uint64_t v = 0;
    for (int k = 5; k >= 0; --k)
        v = v << 8 | p[k];
    return v;
}

void WriteUInt48(uint8_t* p, uint64_t v)
{
    for (int k = 0; k < 6; ++k)
        p[k] = static_cast<uint8_t>(v >> (8 * k) & 0xFF);
}

}  // namespace vh
