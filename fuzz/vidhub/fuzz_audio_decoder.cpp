// Fuzzes what a stream or a recording can feed the listening decoder.
//
// Input layout: byte 0 picks the codec (the ADPCM family members, A-law,
// AMR-NB/WB, MP3, AAC, WMA 1/2, Cook, one without decoder); then repeated
// chunks of {op, length, bytes}: the bytes are fed, op bit 0 empties the
// buffers first (a seek), and every chunk is followed by one decode step.
// PCM goes to a sink instead of a device.
#include <cstddef>
#include <cstdint>

extern "C" {
#include <libavutil/log.h>
}

#include "fuzz_input.h"
#include "jov_decoder_audio.h"
#include "jov_frames.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    av_log_set_level(AV_LOG_QUIET);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace c = vh::jov_codec;
    static const int32_t codecs[] = {c::kAdpcmImaDk4, c::kAdpcmCt, c::kAdpcmG726, c::kPcmAlaw, c::kAmrNb, c::kAmrWb,
                                     c::kMp3,         c::kAac,     c::kWmaV1,     c::kWmaV2,   c::kCook,  0x5555};
    if (size < 1)
        return 0;
    vh::TJOV_Audio_decoder d;
    d.SetPcmSink([](const uint8_t* pcm, size_t len) {
        if (!pcm || len == 0 || len > size_t(vh::TJOV_Audio_decoder::kOutputBytes))
            __builtin_trap();
    });
    d.Open(codecs[data[0] % (sizeof codecs / sizeof codecs[0])]);
    fuzz::for_each_chunk(data, size, 1, [&](uint8_t op, const uint8_t* bytes, size_t len) {
        if (op & 1)
            d.Clear();
        d.Feed(bytes, len);
        d.DecodeStep();
    });
    for (int i = 0; i < 2000 && d.DecodeStep(); i++) {
    }
    if (d.InputSize() > vh::TJOV_Audio_decoder::kInputLimit)
        __builtin_trap();
    return 0;
}
