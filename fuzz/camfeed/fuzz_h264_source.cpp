// camfeed's raw H.264 file source on fuzzed files: every frame it hands out
// is a whole access unit that starts with a start code, the source loops, and
// the cutting of a frame into media-frame payloads covers it exactly.
//
// Input layout: byte 0 is the frame rate asked for; the rest is the file.
#include <cstdint>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "frame_source.h"
#include "fuzz_scratch.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

void check_pieces(const uint8_t *data, size_t size, int frame_rate)
{
    const std::vector<camfeed::Piece> pieces = camfeed::frame_pieces(data, size, frame_rate);
    check(!pieces.empty());
    size_t at = 0;
    for (const camfeed::Piece &p : pieces) {
        const size_t n = p.header[6] | p.header[7] << 8;
        check(p.payload == data + at && n <= 65535 && (n > 0 || size == 0));
        check(p.header[0] == 8 && p.header[3] == uint8_t(frame_rate) && p.header[4] == 0);
        at += n;
    }
    check(at == size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const int frame_rate = int8_t(data[0]);
    const fuzz::ScratchFolder scratch;
    const std::string path = scratch.write("a.264", data + 1, size - 1).string();
    std::string error;
    const std::unique_ptr<camfeed::FrameSource> source = camfeed::open_h264_file(path, frame_rate, error);
    if (!source) {
        check(!error.empty());
        return 0;
    }
    check(source->frame_rate() > 0);
    for (int i = 0; i < 64; ++i) {
        const uint8_t *unit = nullptr;
        size_t n = 0;
        check(source->Next(unit, n));
        check(unit != nullptr && n >= 3 && n <= size);
        check(unit[0] == 0 && unit[1] == 0 && (unit[2] == 1 || (n >= 4 && unit[2] == 0 && unit[3] == 1)));
        check_pieces(unit, n, source->frame_rate());
    }
    check_pieces(data, size > 200000 ? 200000 : size, frame_rate);
    return 0;
}
