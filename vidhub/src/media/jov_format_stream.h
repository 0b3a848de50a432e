// The container writer: an H.264 elementary stream, handed over in blocks of
// any size, repackaged without re-encoding into whatever container libavformat
// picks for the file name (FLV, MP4, MOV, MKV, 3GP, AVI, ...).
//
// The H.264 packaging rules live here too: the length-prefixed conversion of
// an access unit and the AVC decoder configuration record built from the
// stream's own parameter sets.
#ifndef VIDHUB_JOV_FORMAT_STREAM_H
#define VIDHUB_JOV_FORMAT_STREAM_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct AVFormatContext;
struct AVStream;
struct AVCodecContext;
struct AVCodecParserContext;

namespace vh {

class Tfifo_Mem_stream;

// ---------------------------------------------------------------------------
// H.264 packaging.

namespace avc {
constexpr int kNalSps = 7;
constexpr int kNalPps = 8;
constexpr int kNalIdr = 5;

// The first sequence and picture parameter sets of a stream, collected while
// a writer has not yet written its header.
struct ParamSets {
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;
    bool complete() const { return !sps.empty() && !pps.empty(); }
    // The AVC decoder configuration record: version 1, the SPS's profile,
    // constraint flags and level, four-byte NAL lengths, one SPS, one PPS.
    // Empty until both sets are known.
    std::vector<uint8_t> record() const;
};

// Calls fn(nal, size) for every NAL unit of an Annex B access unit, split at
// the start codes 00 00 01 (a zero byte just before a start code belongs to
// the start code). Bytes before the first start code are skipped.
template <typename Fn>
void for_each_nal(const uint8_t* u, int32_t n, Fn fn);

// True when u begins with a start code (00 00 00 01, or 00 00 01).
bool starts_with_start_code(const uint8_t* u, int32_t n);
// True when the access unit holds an IDR slice (a key frame).
bool has_idr(const uint8_t* u, int32_t n);

// Appends the access unit in length-prefixed form (32-bit big-endian length,
// then the NAL bytes) to out. Parameter sets never go into the packet; while
// `collect` is not null, the first SPS and PPS are kept in it. A unit of 4
// bytes or less, or one that does not begin with a start code, adds nothing.
void to_length_prefixed(const uint8_t* u, int32_t n, Tfifo_Mem_stream& out, ParamSets* collect);
}  // namespace avc

// ---------------------------------------------------------------------------
// The writer. Used by one thread at a time (the host's thread for commands
// 110-112, a network stream's thread for its recording); no lock inside.

class TJOV_Create_Format_Stream {
public:
    static constexpr int32_t kDefaultFrameRate = 15;
    static constexpr int64_t kBitRate = 428000;
    static constexpr int32_t kKindVideo = 0;
    static constexpr int32_t kKindAudio = 1;

    // kind_name selects the H.264 packaging ("mp4", "flv", "mov", "m4v" and
    // "mkv" get length-prefixed packets; others get the units unchanged).
    // Codec identifiers are the core's (jov_codec); -1 means no such stream.
    TJOV_Create_Format_Stream(std::string kind_name, int32_t audio_codec, int32_t video_codec);
    ~TJOV_Create_Format_Stream();
    TJOV_Create_Format_Stream(const TJOV_Create_Format_Stream&) = delete;
    TJOV_Create_Format_Stream& operator=(const TJOV_Create_Format_Stream&) = delete;

    void SetTargetName(std::string file_name) { target_name_ = std::move(file_name); }
    // Creates the file and prepares the muxer; nothing when already open. A
    // writer whose file cannot be created stays closed for good.
    void Open(int32_t frame_rate);
    // Feeds bytes of the elementary stream; every completed access unit
    // becomes one packet. Ignored unless open, and once the writer failed.
    void Write(int32_t kind, const uint8_t* bytes, int32_t length);
    // Writes the last buffered unit and the trailer, closes the file.
    void Close();

    // True once the header, a packet, the trailer or the close of the file
    // failed (a full disk, a removed medium): the file is incomplete. Stays
    // set after Close.
    bool failed() const { return failed_; }
    // Why the writer failed or could not open its file (the library's text
    // of the first error, "File too large", "No space left on device"); empty
    // while it is sound and after a clean open.
    std::string error_text() const;

    bool is_open() const { return open_; }
    bool header_written() const { return header_written_; }
    bool uses_global_header() const { return global_header_; }
    bool length_prefixed() const { return length_prefixed_; }
    int32_t frame_rate() const { return frame_rate_; }
    const std::string& kind_name() const { return kind_name_; }
    const std::string& output_name() const { return output_name_; }
    int64_t packets_written() const { return packets_written_; }
    // The metadata value "website" of the files this writer makes.
    static std::string website();

private:
    void write_unit(int32_t kind, const uint8_t* unit, int32_t size);
    bool write_header();
    void fail(int err);  // failed := true, keeping the first error
    void free_muxer();

    AVFormatContext* oc_ = nullptr;  // owned while open
    std::string kind_name_;
    int32_t audio_codec_ = -1;
    int32_t audio_index_ = -1;
    AVStream* video_stream_ = nullptr;
    int32_t video_codec_ = -1;
    int32_t width_ = 4;  // declared size until the stream's SPS tells the real one
    int32_t height_ = 3;
    int32_t frame_rate_ = kDefaultFrameRate;
    int32_t video_index_ = 0;
    bool open_ = false;
    bool failed_ = false;                      // a write to the file failed: later writes are ignored
    int error_ = 0;                            // the library's first error code, 0 when none
    AVCodecParserContext* parser_ = nullptr;   // owned while open
    AVCodecContext* parser_ctx_ = nullptr;     // the parser's codec context
    Tfifo_Mem_stream* packet_fifo_ = nullptr;  // the packet being built, from the stream pool
    avc::ParamSets param_sets_;
    bool header_written_ = false;
    bool global_header_ = false;
    bool length_prefixed_ = false;
    int64_t packets_written_ = 0;  // also the next packet's frame number
    std::string target_name_;
    std::string output_name_;
};

// ---------------------------------------------------------------------------

template <typename Fn>
void avc::for_each_nal(const uint8_t* u, int32_t n, Fn fn)
{
    auto next_start = [&](int32_t from) {
        for (int32_t i = from; i + 2 < n; ++i)
            if (u[i] == 0 && u[i + 1] == 0 && u[i + 2] == 1)
                return i;
        return n;
    };
    int32_t sc = next_start(0);
    while (sc < n) {
        const int32_t begin = sc + 3;
        const int32_t next = next_start(begin);
        int32_t end = next;
        if (next < n && end > begin && u[end - 1] == 0)
            --end;  // zero byte of a 4-byte start code
        if (end > begin)
            fn(u + begin, end - begin);
        sc = next;
    }
}

}  // namespace vh

#endif
