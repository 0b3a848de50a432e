// The live stream of a vendor-format camera: a type-14 info record of kind 4
// carrying the camera's 40-byte stream header, then an MPEG program stream of
// the camera's H.264 video in media frames of type 6 (the vendor stream).
//
// The header record comes first, before any video, as the equipment sends
// it, and again before every key frame, so that a client that joins late
// opens its vendor stream at the next one.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "program_stream.h"
#include "stream_source.h"

namespace mediasim {

inline constexpr int kVendorType = 6;
inline constexpr int kInfoType = 14;
inline constexpr uint16_t kInfoVendorHeader = 4;
inline constexpr size_t kVendorHeaderSize = 40;

// The stream header: "MSVS" (the simulator's magic), a version byte, the
// frame rate, then zeros. The client keeps it opaque.
std::array<uint8_t, kVendorHeaderSize> vendor_stream_header(int frame_rate);
// A type-14 payload: byte 0 unused, kind (16-bit), data length (16-bit),
// three unused bytes, then the data.
std::vector<uint8_t> info_record(uint16_t kind, const uint8_t *data, size_t n);

// One client's vendor stream. Single-threaded, like its session.
class VendorLive {
public:
    explicit VendorLive(int frame_rate);
    bool ok() const { return mux_.ok(); }
    // The media frames for one video frame of the camera.
    std::string Frames(const VideoFrame &f);

private:
    int frame_rate_;
    ProgramStreamMuxer mux_;
};

} // namespace mediasim
