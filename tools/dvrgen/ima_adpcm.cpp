/*
 * Packs 16-bit samples into blocks of 4-bit codes, and makes a sine tone to feed them. encode
 * writes the block header, then calls code once per sample in order; each call moves predictor_
 * and index_, so calls cannot be skipped or swapped. The predictor restarts from each block's
 * first sample, while the step index runs on.
 */
#include "ima_adpcm.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dvrgen {

namespace {

constexpr int kStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
constexpr int kIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

} // namespace

// The code nearest the difference, and the predictor moved exactly as a
// decoder moves it ((2 * magnitude + 1) * step / 8), so the two never drift.
int ImaAdpcmEncoder::code(int sample)
{
    // With predictor 0 and index 0 the step is 7; sample 10 gives magnitude 40 / 7 = 5 and delta
    // 11 * 7 >> 3 = 9, so the predictor becomes 9 and the index 4.
    const int step = kStep[index_];
    int diff = sample - predictor_;
    int nibble = 0;
    if (diff < 0) {
        nibble = 8;
        diff = -diff;
    }
    const int magnitude = std::min(7, (diff * 4) / step);
    nibble |= magnitude;
    const int delta = ((2 * magnitude + 1) * step) >> 3;
    predictor_ = std::clamp(nibble & 8 ? predictor_ - delta : predictor_ + delta, -32768, 32767);
    index_ = std::clamp(index_ + kIndexStep[magnitude], 0, 88);
    return nibble;
}

void ImaAdpcmEncoder::encode(const std::int16_t samples[kAdpcmBlockSamples], std::uint8_t out[kAdpcmBlockBytes])
{
    predictor_ = samples[0];
    const auto first = static_cast<std::uint16_t>(samples[0]);
    out[0] = static_cast<std::uint8_t>(first & 0xFF);
    out[1] = static_cast<std::uint8_t>(first >> 8);
    // Stored before any code of this block moves it, since a decoder starts from this value.
    out[2] = static_cast<std::uint8_t>(index_);
    out[3] = 0;
    for (int k = 0; k < kAdpcmBlockBytes - 4; ++k) {
        // The 160 bytes take samples 1 to 320. high must be coded first, as low builds on the
        // predictor it leaves.
        const int high = code(samples[1 + 2 * k]);
        const int low = code(samples[2 + 2 * k]);
        out[4 + k] = static_cast<std::uint8_t>(high << 4 | low);
    }
}

void tone_block(int channel, std::int64_t first_sample, std::int16_t out[kAdpcmBlockSamples])
{
    // Channel 0 gives 400 Hz, channel 7 gives 1800 Hz and channel 8 is back at 400.
    const double hz = 400.0 + 200.0 * (channel % 8);
    for (int k = 0; k < kAdpcmBlockSamples; ++k) {
        // The phase wraps every second (a whole number of periods), so
        // long files keep their precision.
        const auto n = static_cast<double>((first_sample + k) % kAdpcmRate);
        out[k] = static_cast<std::int16_t>(std::lround(8000.0 * std::sin(2.0 * std::numbers::pi * hz * n / kAdpcmRate)));
    }
}

} // namespace dvrgen
