// Walks the chunks of one channel's file the way the library's reader does:
// it finds each chunk by its tag, skips damaged bytes between chunks, and
// rejects chunks by the format unit's validity rules (another channel,
// out-of-range lengths, timestamps outside the file's hour and a minute, info
// blocks of another date). Payloads are skipped, not read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "rec_format.h"

namespace dvrtool {

struct RecSet;
struct SetFile;

struct Chunk {
    bool video = false;
    bool key = false;
    std::uint64_t timestamp = 0; // video only
    std::int32_t payload_length = 0;
    bool has_info = false; // the chunk carries a track record
    dvr::rec::Info info;
};

enum class Step {
    chunk,   // a valid chunk
    invalid, // a chunk that the reader refuses; the walk resynchronises behind its header
    end      // end of file, a short read, or a video payload of length 0
};

class ChunkWalker {
public:
    // `channel` is the index, `month` and `day` those of the set. False when the
    // file cannot be opened or holds no video chunk in its first 65,536 bytes.
    bool open(const std::filesystem::path &path, int channel, int month, int day);

    // The next chunk. After a video chunk whose payload is cut short, or whose
    // payload length is 0, the chunk (with its track record) is returned and
    // the walk ends, as the reader sends the record before it reads the payload.
    Step next(Chunk &out);

    std::uint64_t base_timestamp() const { return base_; }
    // Bytes behind the file header passed over while looking for a tag.
    std::uint64_t skipped_bytes() const { return skipped_; }

private:
    bool read(std::uint8_t *p, std::size_t n);
    bool skip(std::uint64_t n);
    bool refill();

    struct Closer {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file_; // unbuffered: the walk buffers itself
    // Read ahead of the walk: payloads are skipped inside it without a seek.
    std::vector<std::uint8_t> buffer_;
    std::size_t at_ = 0, have_ = 0;
    std::uint64_t size_ = 0, pos_ = 0;
    std::uint64_t base_ = 0, skipped_ = 0;
    int channel_ = 0, month_ = 0, day_ = 0;
    bool done_ = false;
};

// End of a file judged by its chunks, in seconds of the day: the last valid
// video chunk plus one frame. -1 when the file has no valid video chunk.
long long recorded_end(const RecSet &set, const SetFile &f);

// The end of the seconds a file covers: its name's end, or where its chunks
// reach when the name's end is suspect (-1: none).
long long covered_end(const RecSet &set, const SetFile &f);

} // namespace dvrtool
