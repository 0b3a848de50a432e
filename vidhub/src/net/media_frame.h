// The media frame of stream connections, downloads and the camera agent: an
// 8-byte header followed by its payload.
//
//   offset 0  1 byte   header size, always 8
//          1  2 bytes  0
//          3  1 byte   frame rate of a video frame, signed (0: decoder default;
//                      0 in text frames)
//          4  1 byte   bits 0-3 media type, bit 4 text frame, bits 5-7 unused (0)
//          5  1 byte   progress of a recorded file in percent (0 in text frames)
//          6  2 bytes  payload length, unsigned little-endian
//          8  length   payload
//
// A text frame carries at most 40,960 bytes of text; a longer text is cut.
#ifndef VIDHUB_NET_MEDIA_FRAME_H
#define VIDHUB_NET_MEDIA_FRAME_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

inline constexpr int32_t kHeaderSize = 8;
inline constexpr int32_t kMaxTextPayload = 40960;
inline constexpr int32_t kMaxMediaPayload = 65535;
inline constexpr uint8_t kTextFrameBit = 0x10;
inline constexpr uint8_t kFrameTypeMask = 0x0F;
// A buffer that does not start with a header is searched for the next one only
// when it holds more than this many bytes.
inline constexpr int32_t kResyncAbove = 20000;
// ParseFrame's resync result for a header found at offset k is -(k + 100).
inline constexpr int32_t kResyncBase = 100;

// The 8 header bytes as they lie on the wire.
struct TMedia_Header {
    uint8_t bytes[kHeaderSize] = {};
};
static_assert(sizeof(TMedia_Header) == 8);

// Accessors on the 8 raw header bytes at `h`.
inline int FrameType(const uint8_t* h)
{
    return h[4] & kFrameTypeMask;
}
// Changes only bits 0-3 of byte 4.
inline void SetFrameType(uint8_t* h, int type)
{
    h[4] = static_cast<uint8_t>((h[4] & ~kFrameTypeMask) | (type & kFrameTypeMask));
}
inline bool IsTextFrame(const uint8_t* h)
{
    return h[0] == kHeaderSize && (h[4] & kTextFrameBit) != 0;
}
inline bool IsMediaFrame(const uint8_t* h)
{
    return h[0] == kHeaderSize && (h[4] & kTextFrameBit) == 0;
}
inline uint16_t PayloadLength(const uint8_t* h)
{
    return static_cast<uint16_t>(h[6] | h[7] << 8);
}
inline int8_t FrameRate(const uint8_t* h)
{
    return static_cast<int8_t>(h[3]);
}
inline uint8_t Progress(const uint8_t* h)
{
    return h[5];
}

// Header and text (cut to 40,960 bytes) as one block.
std::string BuildTextFrame(std::string_view text);
// A media frame: type in bits 0-3, text bit clear, frame rate as a signed byte
// (values outside -128..127 wrap), progress as a byte. Empty when n is above
// 65,535 or the payload is missing while n is not 0.
std::vector<uint8_t> BuildMediaFrame(int type, int frame_rate, int progress, const uint8_t* payload, size_t n);

// Looks at the front of `bytes`:
//   0           fewer than 8 bytes, or a header whose payload is incomplete;
//   8 + length  a complete frame: *header and *payload point into `bytes`;
//   -1          not a frame (no resync position found, or count <= 20,000);
//   -(k + 100)  not a frame, and a plausible header (8, 0, 0, length > 0)
//               starts at offset k (only searched when count > 20,000).
// header and payload may be null; they are set to null unless a frame is complete.
int32_t ParseFrame(const uint8_t* bytes, int32_t count, const uint8_t** header, const uint8_t** payload);

// Little-endian 48-bit unsigned number: byte k counts 256^k.
uint64_t ReadUInt48(const uint8_t* p);
// The low 48 bits of v, little-endian.
void WriteUInt48(uint8_t* p, uint64_t v);

}  // namespace vh

#endif
