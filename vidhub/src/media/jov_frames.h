// Decoded pictures, their pool and field handling, the packet record of a
// decoder's input queue, and the codec identifier table of the core.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "vidhub.h"

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace vh {

// ---------------------------------------------------------------------------
// Codec identifiers. The core keeps the numbers of the libavcodec generation
// it was first written against; this table is the only place that maps them
// to the codec ids of the FFmpeg we build with.

namespace jov_codec {
constexpr int32_t kNone = 0;
constexpr int32_t kVendor = 6;  // vendor stream, decoded by the vendor player layer
constexpr int32_t kMpeg4 = 13;
constexpr int32_t kH264 = 28;
constexpr int32_t kRv40 = 72;
constexpr int32_t kPcmAlaw = 65543;
constexpr int32_t kAdpcmImaDk4 = 69635;
constexpr int32_t kAdpcmG726 = 69643;
constexpr int32_t kAdpcmCt = 69644;
constexpr int32_t kAmrNb = 73728;
constexpr int32_t kAmrWb = 73729;
constexpr int32_t kMp3 = 86017;
constexpr int32_t kAac = 86018;
constexpr int32_t kWmaV1 = 86023;
constexpr int32_t kWmaV2 = 86024;
constexpr int32_t kCook = 86038;
}  // namespace jov_codec

// Codec identifier of a codec name ("h264", "mpeg4", "aac", "mp3", "amr-nb",
// "amr-wb"; exact, case-sensitive); kNone for any other text or nullptr.
int32_t jov_codec_of_name(const char* name);
// Encoder numbers that the core's own paths take apart: the two video
// encoders, and 15, an audio frame that names its codec in its first byte.
namespace jov_encoder {
constexpr int32_t kH264 = 0;
constexpr int32_t kMpeg4 = 1;
constexpr int32_t kAudioFrame = 15;
}  // namespace jov_encoder

// Codec identifier of an encoder number that travels with media; numbers
// without a row are passed on as identifiers themselves.
int32_t jov_codec_of_encoder(int32_t encoder);
// The FFmpeg codec of a core identifier; AV_CODEC_ID_NONE for kVendor and
// for every identifier outside the table.
AVCodecID jov_av_codec_id(int32_t core_id);

// ---------------------------------------------------------------------------
// Packet record: one entry of a decoder's input queue, a 20-byte head
// {magic, kind, length, stamp} in little-endian order followed by the packet
// bytes. The stamp is the sender's number for the packet; the picture decoded
// from it carries it as its timestamp.

namespace jov_packet {
constexpr uint32_t kMagic = 0xFFAACCBBu;
// magic, kind, length, stamp, the packet's 8-byte media header and whether
// it had one; the header travels with the packet so that the picture decoded
// from it reports its own position.
constexpr int32_t kHeadSize = 29;
constexpr int32_t kKindPacket = 0;
constexpr int32_t kKindVendorHeader = 1;
// No bytes: the stream ends here. The decoder gives out every picture it
// still holds (the parser's last unit, the codec's reordering delay) and
// then takes new packets again as the start of a stream.
constexpr int32_t kKindEndOfStream = 2;
constexpr int64_t kNoStamp = INT64_MIN;  // FFmpeg's "no timestamp"

struct Head {
    uint32_t magic;
    int32_t kind;
    int32_t length;
    int64_t stamp;
    uint8_t media[8];
    bool has_media;
};

void write_head(uint8_t out[kHeadSize], int32_t kind, int32_t length, int64_t stamp = kNoStamp,
                const uint8_t* media = nullptr);
Head read_head(const uint8_t in[kHeadSize]);
}  // namespace jov_packet


// ---------------------------------------------------------------------------
// One decoded picture. Frames circulate pool -> decoder -> decoded-frame
// queue -> decode thread -> pool; a frame keeps its pixel buffer while the
// picture size stays the same.

class Tjov_Video_Dec_Thread;

struct TVideoFrame {
    uint8_t* buffer = nullptr;  // owned, av_malloc
    int32_t buffer_size = 0;
    TFramePicture picture{};
    uint8_t* planes[4] = {};  // plane layout of buffer (YUV 4:2:0, packed)
    int linesizes[4] = {};
    int alloc_width = 0;  // picture size the buffer is laid out for
    int alloc_height = 0;
    int64_t timestamp = 0;
    int32_t frame_rate = 0;  // 0: unknown
    int32_t frame_number = 0;
    uint8_t media_header[8] = {};            // of the packet the picture came from ...
    bool has_media_header = false;           // ... when that packet had one
    Tjov_Video_Dec_Thread* owner = nullptr;  // the decode thread that showed it last

    TVideoFrame() = default;
    TVideoFrame(const TVideoFrame&) = delete;
    TVideoFrame& operator=(const TVideoFrame&) = delete;
    ~TVideoFrame();

    // Makes the buffer hold a width x height YUV 4:2:0 picture and points the
    // picture's planes at it. Keeps the buffer (and its content) when the size
    // in bytes does not change; a new buffer starts black. False when the size
    // is not a valid picture size or memory ran out (the frame is then empty).
    bool Allocate(int width, int height);
    // Plane geometry of the current buffer: chroma width and lines.
    int chroma_width() const { return (alloc_width + 1) / 2; }
    int chroma_height() const { return (alloc_height + 1) / 2; }
};

using TVideoFrames = std::vector<TVideoFrame*>;

// ---------------------------------------------------------------------------
// Process-wide frame lock and frame pool. The frame lock is held around every
// hand-over of a picture to the host (re-entrant, so a host callback may call
// back into the core). The pool has its own leaf lock: a decoder takes frames
// while it holds its codec lock, and a host callback under the frame lock may
// stop a decoder, so sharing the frame lock could deadlock two players.

std::recursive_mutex& jov_frame_lock();
// Library load and unload. Before init and after done, get makes new frames
// and put frees them.
void jov_frame_pool_init();
void jov_frame_pool_done();
// A spare frame or a new one; never nullptr.
TVideoFrame* jov_frame_pool_get();
// Keeps the frame while the pool holds at most kFramePoolKeep frames, else
// frees it. nullptr is ignored.
void jov_frame_pool_put(TVideoFrame* frame);
constexpr int kFramePoolKeep = 20;
int jov_frame_pool_size();

// ---------------------------------------------------------------------------
// Field pictures

// Lays out the lines of one field picture into a frame of twice its height:
// source line i goes to line 2i + (odd_number ? 0 : 1) of every plane, and
// also to the other field's line beside it (2i + 1, or 2i). Every line is
// written: a pooled frame may hold another camera's picture, which must not
// show through.
void jov_place_field(TVideoFrame* out, const uint8_t* const src[3], const int src_stride[3], int width,
                     int field_height, bool odd_number);
// In-place deinterlace of a YUV 4:2:0 frame: the even lines stay, every odd
// line becomes the vertical 5-tap blend (-1 4 2 4 -1)/8 of itself and its
// neighbours (taps outside the plane repeat the line itself). Own filter of
// the kind of the classic in-place deinterlacer.
void jov_deinterlace_inplace(TVideoFrame* frame);

}  // namespace vh
