// The live video of a vendor-format camera: H.264 access units wrapped into
// an MPEG program stream by libavformat's "mpeg" muxer, written to memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVCodecContext;
struct AVCodecParserContext;
struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace mediasim {

// One program stream. Not thread-safe: one owner feeds it.
class ProgramStreamMuxer {
public:
    explicit ProgramStreamMuxer(int frame_rate);
    ~ProgramStreamMuxer();
    ProgramStreamMuxer(const ProgramStreamMuxer &) = delete;
    ProgramStreamMuxer &operator=(const ProgramStreamMuxer &) = delete;

    bool ok() const { return fmt_ != nullptr; }
    // Muxes one Annex B access unit (units before the first one with a
    // sequence parameter set are dropped); returns the program-stream bytes the
    // muxer gave out meanwhile (the muxer keeps some back to fill its packs,
    // so they may be empty or belong to earlier units).
    std::vector<uint8_t> add(const uint8_t *unit, size_t size, bool key);
    // Ends the stream: the bytes still held back and the end code.
    std::vector<uint8_t> finish();

private:
    static int write_out(void *opaque, uint8_t *buf, int size); // FFmpeg 5 passes it non-const
    std::vector<uint8_t> take();
    bool start(const uint8_t *unit, size_t size);

    AVFormatContext *fmt_ = nullptr;
    AVIOContext *io_ = nullptr;
    AVPacket *pkt_ = nullptr;
    AVCodecParserContext *parser_ = nullptr; // finds the picture size
    AVCodecContext *parse_ctx_ = nullptr;
    std::vector<uint8_t> out_;
    int rate_ = 25;
    int64_t next_pts_ = 0; // in frames
    bool started_ = false; // header written
    bool finished_ = false;
};

// The whole program stream of a list of access units (tests and tools).
std::vector<uint8_t> program_stream_of(const std::vector<std::vector<uint8_t>> &units, int frame_rate);

} // namespace mediasim
