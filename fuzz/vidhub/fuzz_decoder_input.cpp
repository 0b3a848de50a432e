// Fuzzes what a stream can put into a video decoder: packet bytes for each
// decode path, packet boundaries, and raw bytes in the input queue that are
// not packet records.
//
// Input layout: byte 0 picks the codec (H.264, MPEG-4, RV40, vendor, an audio
// codec, unknown); then repeated chunks of {op, length, bytes}: op bit 0 set
// writes the bytes raw into the queue, otherwise they are one packet; every
// chunk is followed by one decoding step. Op bit 3 instead queues a packet of
// a real stream (made at start-up with libx264 or FFmpeg's MPEG-4 encoder)
// with the chunk's bytes XORed into it, so the decoders get past their
// headers.
#include <cstddef>
#include <cstdint>
#include <memory>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz_input.h"
#include "h264_fixture.h"
#include "jov_decoder.h"

namespace {

struct Decoder : vh::TJOV_Video_Decoder {
    using TNewJOV_Decoder::write_raw_input;
};

void take_pictures(Decoder& d)
{
    while (vh::TVideoFrame* f = d.pop_picture()) {
        // Every plane must lie inside the frame's buffer.
        const uint8_t* end = f->buffer + f->buffer_size;
        const int cw = f->chroma_width(), ch = f->chroma_height();
        if (f->picture.y + size_t(f->picture.y_stride) * f->picture.height > end ||
            f->picture.v + size_t(cw) * ch > end)
            __builtin_trap();
        vh::jov_frame_pool_put(f);
    }
}

std::vector<fixture::Packet> real_stream[2];  // H.264, MPEG-4

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    real_stream[0] = fixture::h264(64, 48, 4);
    real_stream[1] = fixture::mpeg4(64, 48, 4);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const int32_t codecs[] = {vh::jov_codec::kH264,   vh::jov_codec::kMpeg4,   vh::jov_codec::kRv40,
                                     vh::jov_codec::kVendor, vh::jov_codec::kPcmAlaw, 2};
    if (size < 1)
        return 0;
    Decoder d;
    d.open(codecs[data[0] % (sizeof codecs / sizeof codecs[0])]);
    fuzz::for_each_chunk(data, size, 1, [&](uint8_t op, const uint8_t* bytes, size_t len) {
        const auto& real = real_stream[d.codec_id() == vh::jov_codec::kMpeg4 ? 1 : 0];
        if ((op & 8) && !real.empty()) {
            // The length byte picks the packet.
            fixture::Packet p = real[bytes[-1] % real.size()];
            for (size_t i = 0; i < len && !p.empty(); i++)
                p[(i * 7 + op) % p.size()] ^= bytes[i];
            d.enqueue(p.data(), int32_t(p.size()), 0, nullptr);
        } else if (op & 1)
            d.write_raw_input(bytes, int32_t(len));
        else
            d.enqueue(bytes, int32_t(len), (op >> 1) & 1, nullptr);
        d.step();
        if (op & 4)
            take_pictures(d);
    });
    for (int i = 0; i < 200 && d.input_bytes() > 0; i++) {
        d.step();
        take_pictures(d);
    }
    take_pictures(d);
    return 0;
}
