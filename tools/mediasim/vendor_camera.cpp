/*
 * Turns each video frame of a camera into a string of ready media frames. The frame passes through
 * the program stream muxer, and the resulting bytes are cut to the payload limit and wrapped one
 * by one; a key frame first puts an info record with the stream header in front. The muxer keeps
 * its state between calls, so one object serves one stream and takes its frames in order.
 */
#include "vendor_camera.h"

#include <algorithm>
#include <cstring>

#include "media_frame.h"

namespace mediasim {

namespace {

void append_frame(std::string &out, int type, int frame_rate, const uint8_t *payload, size_t n)
{
    const std::vector<uint8_t> frame = vh::BuildMediaFrame(type, frame_rate, 0, payload, n);
    out.append(reinterpret_cast<const char *>(frame.data()), frame.size());
}

} // namespace

std::array<uint8_t, kVendorHeaderSize> vendor_stream_header(int frame_rate)
{
    std::array<uint8_t, kVendorHeaderSize> h{};
    h[0] = 'M';
    h[1] = 'S';
    h[2] = 'V';
    h[3] = 'S';
    h[4] = 1;
    // The rate has one byte: 300 is stored as 255 and -5 as 0.
    h[5] = static_cast<uint8_t>(std::clamp(frame_rate, 0, 255));
    return h;
}

std::vector<uint8_t> info_record(uint16_t kind, const uint8_t *data, size_t n)
{
    // For kind 4 with 40 data bytes the record has 48 bytes: byte 1 is 4, byte 3 is 40, and the
    // data starts at byte 8. The length field has 16 bits, so n must not pass 65,535.
    std::vector<uint8_t> r(8 + n, 0);
    r[1] = static_cast<uint8_t>(kind & 0xFF);
    r[2] = static_cast<uint8_t>(kind >> 8);
    r[3] = static_cast<uint8_t>(n & 0xFF);
    r[4] = static_cast<uint8_t>((n >> 8) & 0xFF);
    if (n > 0)
        std::memcpy(r.data() + 8, data, n);
    return r;
}

VendorLive::VendorLive(int frame_rate) : frame_rate_(frame_rate), mux_(frame_rate) {}

std::string VendorLive::Frames(const VideoFrame &f)
{
    std::string out;
    if (f.key) {
        const auto header = vendor_stream_header(frame_rate_);
        const std::vector<uint8_t> record = info_record(kInfoVendorHeader, header.data(), header.size());
        append_frame(out, kInfoType, 0, record.data(), record.size());
    }
    // The muxer gives out whole packs as they fill; they are cut into frames
    // of at most 65,535 bytes, which the client joins again.
    const std::vector<uint8_t> ps = mux_.add(f.data, f.size, f.key);
    // 150,000 bytes become frames of 65,535, 65,535 and 18,930. When the muxer returns nothing, no
    // video frame is added.
    for (size_t at = 0; at < ps.size();) {
        const size_t n = std::min(ps.size() - at, static_cast<size_t>(vh::kMaxMediaPayload));
        append_frame(out, kVendorType, frame_rate_, ps.data() + at, n);
        at += n;
    }
    return out;
}

} // namespace mediasim
