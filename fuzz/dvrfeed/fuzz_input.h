// Turns fuzzer bytes into recording-file bytes: either raw, or built chunk by
// chunk from small records so that the fuzzer reaches deep into the reader
// quickly (fields are pushed past their limits on purpose).
#pragma once

#include "rec_format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dvr::fuzz {

inline std::vector<std::uint8_t> recording_bytes(const std::uint8_t *data, std::size_t size, std::uint64_t base_ts)
{
    if (size == 0 || (data[0] & 1) == 0)
        return std::vector<std::uint8_t>(data, data + size);
    std::vector<std::uint8_t> out = rec::build_header({"F", "U", "Z"});
    std::uint64_t ts = base_ts;
    const std::uint16_t sensors[7] = {1, 2, 3, 4, 5, 6, 7};
    for (std::size_t k = 1; k + 6 <= size && out.size() < (1u << 20); k += 6) {
        const std::uint8_t *r = data + k;
        const int channel = r[0] & 0x10 ? 1 : 0;
        const bool key = r[0] & 0x20;
        ts += static_cast<std::uint64_t>(r[5]) * 40'000ULL;
        switch (r[0] & 3) {
        case 0: { // video with a fuzzed info block and payload size
            const bool date_ok = !(r[0] & 0x40);
            std::vector<std::uint8_t> info = r[1] & 0x80 ? rec::build_info(key, sensors, r[1], {}, date_ok ? 6 : 7, 1)
                                                         : std::vector<std::uint8_t>{};
            info.resize(info.empty() ? 0 : std::min<std::size_t>(r[1] & 0x7F, 110), 0);
            const std::vector<std::uint8_t> payload(static_cast<std::size_t>(r[2]) * 4 + r[3] % 8, 0x11);
            const std::size_t at = out.size();
            rec::append_video_chunk(out, channel, key, r[4] == 0xFF ? ts - 1'000'000'000'000ULL : ts, info, payload);
            if (r[4] == 0xFE) // a payload length past its limit
                out[at + 11] = 0x7F;
            break;
        }
        case 1: { // audio, sometimes with lengths out of range
            const std::vector<std::uint8_t> payload(r[2] * 4u, 0x22);
            const std::size_t at = out.size();
            rec::append_audio_chunk(out, channel, payload);
            if (r[3] & 1)
                std::memcpy(&out[at + 6], &r[4], 2);
            break;
        }
        case 2: // garbage, sometimes with a tag fragment
            out.insert(out.end(), r[2] % 64, r[3]);
            if (r[4] & 1)
                out.insert(out.end(), {'0', 'd', 'c', 'H', '2', '6', '4'});
            break;
        default: // truncate what came so far
            if (!out.empty())
                out.resize(out.size() - std::min<std::size_t>(out.size(), r[2] % 32));
            break;
        }
    }
    return out;
}

// Fills `folder` with up to 8 files taken from the input, each as {name
// length, name, content length (16-bit little-endian), content}; contents go
// through recording_bytes. Names lose "/" and NUL and are never "." or "..".
// Returns the first file's name ("" when the input holds none).
inline std::string recording_folder(const std::filesystem::path &folder, const std::uint8_t *data, std::size_t size,
                                    std::uint64_t base_ts)
{
    std::string first;
    std::size_t pos = 0;
    for (int k = 0; k < 8 && pos < size; ++k) {
        const std::size_t name_len = std::min<std::size_t>(data[pos], size - pos - 1);
        ++pos;
        std::string name(reinterpret_cast<const char *>(data + pos), name_len);
        pos += name_len;
        for (char &c : name)
            if (c == '/' || c == '\0')
                c = '_';
        if (name.empty() || name == "." || name == "..")
            name = "_" + name;
        std::size_t len = 0;
        if (pos + 2 <= size) {
            len = std::min<std::size_t>(data[pos] | data[pos + 1] << 8, size - pos - 2);
            pos += 2;
        }
        const std::vector<std::uint8_t> bytes = recording_bytes(data + pos, len, base_ts);
        pos += len;
        std::ofstream(folder / name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (k == 0)
            first = name;
    }
    return first;
}

} // namespace dvr::fuzz
