// Fuzzes the vendor player layer's input: arbitrary bytes given to a port
// in chunks, read as a program stream or as raw H.264, decoded on the port's
// thread. Every picture handed out must be a whole YV12 picture.
//
// Input layout: byte 0 picks the form: bit 0 set puts a pack start code in
// front (the program-stream path without probing), bits 1-3 choose the chunk
// size of the input calls. The rest is the stream. The input is padded with
// zeros to the probe size, so that the port always decides on a path.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "vendor_player.h"

namespace vp = vh::vendor_player;

namespace {

void check_picture(int32_t, const uint8_t* bytes, int32_t count, const vp::FrameInfo* info, void*, int32_t)
{
    const int64_t w = info->width, h = info->height;
    if (w <= 0 || h <= 0 || count != w * h + 2 * ((w + 1) / 2) * ((h + 1) / 2))
        __builtin_trap();
    volatile uint8_t last = bytes[count - 1];  // the whole picture is readable
    (void)last;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 256 * 1024)
        return 0;
    std::vector<uint8_t> stream;
    if (data[0] & 1)
        stream = {0x00, 0x00, 0x01, 0xBA};
    stream.insert(stream.end(), data + 1, data + size);
    if (stream.size() < size_t(vp::kProbeBytes))
        stream.resize(vp::kProbeBytes, 0);
    const size_t chunk = size_t(1) << (4 + ((data[0] >> 1) & 7));  // 16 .. 2048 bytes

    int32_t port;
    if (!vp::get_port(&port))
        __builtin_trap();
    const uint8_t header[vp::kStreamHeaderSize] = {};
    vp::set_stream_open_mode(port, vp::kStreamModeRealTime);
    vp::open_stream(port, header, sizeof header, 409600);
    vp::set_decode_callback(port, &check_picture, nullptr);
    vp::play(port, nullptr);
    for (size_t at = 0; at < stream.size(); at += chunk)
        vp::input_data(port, stream.data() + at, int32_t(std::min(chunk, stream.size() - at)));
    // Until the thread has read everything (or a bounded time), then stop:
    // stop must end the thread wherever it waits.
    for (int i = 0; i < 500 && vp::buffered_bytes(port) > 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vp::stop(port);
    vp::close_stream(port);
    vp::free_port(port);
    return 0;
}
