// Fuzzes the snapshot's bitmap input: the host's bitmap file read by FFmpeg's
// bmp decoder, converted and written as a JPEG.
//
// Input layout: byte 0 is the JPEG quality (0..255, clamped by the unit); the
// rest is the bitmap file. Inputs without the "BM" mark get it, so that most
// runs reach the decoder; the unmarked refusal is one input in 256.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz_scratch.h"
#include "jov_snapshot.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (av_log_set_level(AV_LOG_QUIET), true);
    (void)quiet;
    if (size < 1)
        return 0;
    const int quality = data[0];
    std::vector<uint8_t> bmp(data + 1, data + size);
    if (quality != 0 && (bmp.size() < 2 || bmp[0] != 'B' || bmp[1] != 'M'))
        bmp.insert(bmp.begin(), {'B', 'M'});

    const fuzz::ScratchFolder scratch;
    const std::string in = scratch.write("snap.bmp", bmp.data(), bmp.size()).string();
    const std::string out = (scratch.path() / "snap.jpg").string();
    std::string error;
    const bool ok = vh::bmp_to_jpeg(in, out, quality, &error);
    std::error_code ec;
    const bool exists = std::filesystem::exists(out, ec);
    if (ok != exists || (!ok && error.empty()))
        __builtin_trap();  // a JPEG only on success, a reason on failure
    if (ok && std::filesystem::file_size(out, ec) < 4)
        __builtin_trap();
    return 0;
}
