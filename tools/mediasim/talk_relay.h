// Talk audio that a client sends upstream on its stream, and the audio that
// live streams carry (both media type 15).
//
// Upstream (client to server) payload:
//   offset 0   1 byte   0x77
//          1   4 bytes  camera id, little-endian
//          5  13 bytes  0 and the caller's two words (not used here)
//         18   1 byte   audio type code: 38 = AMR-NB, 39 = AMR-WB
//         19   1 byte   not used
//         20   n bytes  AMR frames in storage format (table-of-contents byte first)
// The simulator appends the frames to DIR/talk-CAM.amr (AMR-NB) or
// DIR/talk-CAM.awb (AMR-WB), written with the storage format's magic first,
// so that ffmpeg plays what the operator said.
//
// Downstream (live stream) audio payload: the audio type code (71 for the
// DVR's 164-byte IMA ADPCM blocks), a zero byte, then the coded block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mediasim {

inline constexpr int kAudioType = 15;
inline constexpr uint8_t kUpstreamMark = 0x77;
inline constexpr size_t kUpstreamHead = 18;
inline constexpr uint8_t kAmrNbCode = 38;
inline constexpr uint8_t kAmrWbCode = 39;
inline constexpr uint8_t kDvrAdpcmCode = 71;

// The file that keeps camera `camera`'s talk of audio type `code`.
std::filesystem::path talk_file(const std::filesystem::path &dir, int32_t camera, uint8_t code);

// Appends the AMR frames of one upstream payload to the camera's talk file.
// False with `why` set when the payload is not AMR talk audio or the file
// cannot be written.
bool relay_talk(const std::filesystem::path &dir, int32_t camera, const uint8_t *payload, size_t n, std::string &why);

// The payload of one live audio frame: code, zero byte, block.
std::vector<uint8_t> live_audio_payload(uint8_t code, std::string_view block);

// Coded audio that streams carry instead of the channels' own (--audio
// CODE:FILE): the file's bytes, of audio type `code`, sent in pieces of at
// most kStreamAudioPiece bytes, one piece before each video frame.
struct StreamAudio {
    inline static constexpr size_t kStreamAudioPiece = 2048;
    uint8_t code = 0;
    std::string bytes; // empty: not set
};

// Reads CODE:FILE (CODE 1..255). False with `why` set when it is not that
// or the file cannot be read or is empty.
bool load_stream_audio(const std::string &spec, StreamAudio &out, std::string &why);

// The payload of the piece at `at` (advanced past it); at the end of the
// bytes, a looping stream starts again from the first, else the payload is
// empty.
std::vector<uint8_t> next_stream_audio(const StreamAudio &audio, size_t &at, bool loop);

} // namespace mediasim
