// The sound of a clip as a WAV file per channel. The library hands a
// channel's audio frames over with the clip (report 13, "video_or_audio=1"):
// the codec number of the core (71: the DVRs' IMA ADPCM, 164-byte blocks of
// 321 samples at 8 kHz) and a zero byte, then the coded bytes. They are
// decoded with FFmpeg's decoder, the one the media core plays them with,
// and written as 16-bit PCM. Time 0 of the file is the range's start, as in
// the clips: unrecorded seconds before and between the runs are silence.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace dvrtool {

// The audio frames of one step (one second of the recording), prefix kept.
struct AudioStep {
    long long second = 0;
    std::vector<std::vector<std::uint8_t>> frames;
};

struct AudioWritten {
    std::filesystem::path path;
    int sample_rate = 0;
    long long samples = 0;         // in the file, silence included
    long long silent_samples = 0;  // added for unrecorded time
    long long decoded_frames = 0;  // audio frames decoded
    long long undecoded_frames = 0; // frames of an unknown codec or that failed to decode
};

// Decodes `steps` into a new WAV file `path` (never overwritten). Throws
// ToolError when the file cannot be written; false (and no file) when no
// frame could be decoded.
bool write_clip_audio(const std::filesystem::path &path, const std::vector<AudioStep> &steps, long long from,
                      AudioWritten &out);

} // namespace dvrtool
