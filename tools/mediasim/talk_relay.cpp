// Upstream talk audio into AMR files, and the payload of live audio frames.
#include "talk_relay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace mediasim {

namespace {

// Appends the audio a client sends upstream to one file per camera and AMR type, and builds the
// payloads of audio frames going the other way. Each upstream frame is checked, then written in a
// single open, append and close, so no file handle outlives a call. Downstream, a coded file is
// loaded whole and handed out piece by piece, with the position kept by the caller.
constexpr std::string_view kAmrNbMagic = "#!AMR\n";
constexpr std::string_view kAmrWbMagic = "#!AMR-WB\n";

} // namespace

std::filesystem::path talk_file(const std::filesystem::path &dir, int32_t camera, uint8_t code)
{
    // Camera 101 gets talk-101.awb for the wide-band code and talk-101.amr otherwise; the two need
    // separate files because their magics differ.
    return dir / ("talk-" + std::to_string(camera) + (code == kAmrWbCode ? ".awb" : ".amr"));
}

bool relay_talk(const std::filesystem::path &dir, int32_t camera, const uint8_t *payload, size_t n, std::string &why)
{
    // The length test comes first because it covers both the mark and the type byte read below; a
    // frame with no audio after its head still passes.
    if (n < kUpstreamHead + 2 || payload[0] != kUpstreamMark) {
        why = "not an upstream audio frame";
        return false;
    }
    const uint8_t code = payload[kUpstreamHead];
    if (code != kAmrNbCode && code != kAmrWbCode) {
        why = "audio type " + std::to_string(code) + " is not AMR";
        return false;
    }
    std::error_code ec;
    // An error here is not checked, since a missing directory makes the fopen below fail.
    std::filesystem::create_directories(dir, ec);
    const std::filesystem::path path = talk_file(dir, camera, code);
    // Must be found out before fopen, whose append mode creates the file; an existing empty file
    // still needs its magic.
    const bool fresh = !std::filesystem::exists(path, ec) || std::filesystem::file_size(path, ec) == 0;
    std::FILE *f = std::fopen(path.c_str(), "ab");
    if (!f) {
        why = "cannot write " + path.string();
        return false;
    }
    bool ok = true;
    if (fresh) {
        const std::string_view magic = code == kAmrWbCode ? kAmrWbMagic : kAmrNbMagic;
        ok = std::fwrite(magic.data(), 1, magic.size(), f) == magic.size();
    }
    const size_t frames = n - kUpstreamHead - 2;
    ok = ok && std::fwrite(payload + kUpstreamHead + 2, 1, frames, f) == frames;
    // fclose stands first so that the file is closed even after a failed write, and a failed final
    // flush counts too.
    ok = std::fclose(f) == 0 && ok;
    if (!ok)
        why = "cannot write " + path.string();
    return ok;
}

std::vector<uint8_t> live_audio_payload(uint8_t code, std::string_view block)
{
    std::vector<uint8_t> out;
    out.reserve(block.size() + 2);
    out.push_back(code);
    out.push_back(0);
    out.insert(out.end(), block.begin(), block.end());
    return out;
}

bool load_stream_audio(const std::string &spec, StreamAudio &out, std::string &why)
{
    const size_t colon = spec.find(':');
    char *end = nullptr;
    const long code = colon == std::string::npos ? 0 : std::strtol(spec.substr(0, colon).c_str(), &end, 10);
    if (colon == 0 || colon == std::string::npos || *end || code < 1 || code > 255) {
        why = "CODE:FILE with an audio type code from 1 to 255, not \"" + spec + "\"";
        return false;
    }
    const std::string path = spec.substr(colon + 1);
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        why = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string bytes;
    char block[65536];
    size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0)
        bytes.append(block, n);
    // Read before fclose, after which the stream may not be used.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed || bytes.empty()) {
        why = path + (failed ? ": read error" : ": empty");
        return false;
    }
    out.code = static_cast<uint8_t>(code);
    out.bytes = std::move(bytes);
    return true;
}

std::vector<uint8_t> next_stream_audio(const StreamAudio &audio, size_t &at, bool loop)
{
    if (audio.bytes.empty())
        return {};
    if (at >= audio.bytes.size()) {
        if (!loop)
            return {};
        at = 0;
    }
    // A file of two and a half pieces gives two full ones and a half; the next call starts over
    // or, without loop, returns nothing.
    const size_t n = std::min(StreamAudio::kStreamAudioPiece, audio.bytes.size() - at);
    std::vector<uint8_t> out = live_audio_payload(audio.code, std::string_view(audio.bytes).substr(at, n));
    at += n;
    return out;
}

} // namespace mediasim
