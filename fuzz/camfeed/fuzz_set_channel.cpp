// camfeed's recording-set source on a fuzzed folder: the catalogue of the
// folder's names, then the frames of one channel read as the simulator's
// live streams read them, looping; no frame is empty or out of bounds.
//
// Input layout: byte 0 picks the channel (1..35, mostly 1 and 2); the rest
// is the folder's files as recording_folder (fuzz_input.h) takes them.
#include <cstdint>
#include <cstring>
#include <string>

#include "frame_source.h"
#include "fuzz_input.h"
#include "fuzz_scratch.h"

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const int channel = data[0] & 0x80 ? data[0] % 35 + 1 : data[0] % 2 + 1;
    const ::fuzz::ScratchFolder folder;
    dvr::fuzz::recording_folder(folder.path(), data + 1, size - 1, 1'000'000'000ULL);
    std::string error;
    const std::unique_ptr<camfeed::FrameSource> source = camfeed::open_set_channel(folder.path().string(), channel, error);
    if (!source) {
        check(!error.empty());
        return 0;
    }
    check(source->frame_rate() > 0);
    volatile uint8_t sum = 0;
    for (int i = 0; i < 300; ++i) {
        const uint8_t *frame = nullptr;
        size_t n = 0;
        if (!source->Next(frame, n))
            break;
        check(frame != nullptr || n == 0);
        for (size_t k = 0; k < n; k += 97)
            sum = sum + frame[k]; // the frame's bytes are readable
        if (n)
            sum = sum + frame[n - 1];
    }
    return 0;
}
