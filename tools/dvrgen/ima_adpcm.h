// The sound the DVRs record: IMA ADPCM of 8 kHz mono in blocks of 164 bytes.
// A block opens with its first sample (16-bit little-endian) and the step
// index (one byte, then a zero byte); 160 bytes of 4-bit codes follow, high
// nibble first, so a block holds 321 samples.
#pragma once

#include <cstdint>

namespace dvrgen {

inline constexpr int kAdpcmRate = 8000;
inline constexpr int kAdpcmBlockBytes = 164;
inline constexpr int kAdpcmBlockSamples = 321;

class ImaAdpcmEncoder {
public:
    // Codes one block; the step index carries over to the next block.
    void encode(const std::int16_t samples[kAdpcmBlockSamples], std::uint8_t out[kAdpcmBlockBytes]);

private:
    int code(int sample);

    int predictor_ = 0;
    int index_ = 0;
};

// The test tone of a channel, one block at a time: a sine of 400 Hz for the
// first channel, 200 Hz higher for each further one (8 tones, then again),
// so that a listener and a test tell the channels apart.
void tone_block(int channel, std::int64_t first_sample, std::int16_t out[kAdpcmBlockSamples]);

} // namespace dvrgen
