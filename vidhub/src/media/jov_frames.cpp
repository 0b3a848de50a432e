/*
 * Supplies the decoding path with its shared pieces: translation of codec numbers, the byte layout
 * of queued packets, picture buffers with a pool that recycles them, and two line filters for
 * field pictures. A frame from the pool comes back as its last user left it, so it has to pass
 * through Allocate before pixels of a new size are written. The pool's list and its active flag
 * share one mutex, and frames are created and deleted outside it. The line filters take no lock,
 * so the caller must have the frame to itself.
 */
#include "jov_frames.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
}

namespace vh {

// ---------------------------------------------------------------------------
// Codec identifier table

int32_t jov_codec_of_name(const char* name)
{
    struct Row {
        const char* name;
        int32_t id;
    };
    static const Row rows[] = {
        {"h264", jov_codec::kH264}, {"mpeg4", jov_codec::kMpeg4},  {"aac", jov_codec::kAac},
        {"mp3", jov_codec::kMp3},   {"amr-nb", jov_codec::kAmrNb}, {"amr-wb", jov_codec::kAmrWb},
    };
    // strcmp must not be given a null pointer, so a missing name leaves before the search.
    if (!name)
        return jov_codec::kNone;
    for (const Row& r : rows)
        if (std::strcmp(r.name, name) == 0)
            return r.id;
    return jov_codec::kNone;
}

// Encoder numbers and codec identifiers overlap: 0 means H.264 here but kNone as an identifier. A
// number without a case comes back unchanged, so 28 stays 28, which is kH264.
int32_t jov_codec_of_encoder(int32_t encoder)
{
    switch (encoder) {
    case jov_encoder::kH264: return jov_codec::kH264;
    case jov_encoder::kMpeg4: return jov_codec::kMpeg4;
    case 6: return jov_codec::kVendor;
    case 7: return jov_codec::kRv40;
    case 16: return jov_codec::kMp3;
    case 19:
    case 29: return jov_codec::kAac;
    case 26: return jov_codec::kPcmAlaw;
    case 34: return jov_codec::kAdpcmG726;
    case 38: return jov_codec::kAmrNb;
    case 39: return jov_codec::kAmrWb;
    case 70: return jov_codec::kAdpcmCt;
    case 71: return jov_codec::kAdpcmImaDk4;
    default: return encoder;
    }
}

AVCodecID jov_av_codec_id(int32_t core_id)
{
    switch (core_id) {
    case jov_codec::kMpeg4: return AV_CODEC_ID_MPEG4;
    case jov_codec::kH264: return AV_CODEC_ID_H264;
    case jov_codec::kRv40: return AV_CODEC_ID_RV40;
    case jov_codec::kPcmAlaw: return AV_CODEC_ID_PCM_ALAW;
    case jov_codec::kAdpcmImaDk4: return AV_CODEC_ID_ADPCM_IMA_DK4;
    case jov_codec::kAdpcmG726: return AV_CODEC_ID_ADPCM_G726;
    case jov_codec::kAdpcmCt: return AV_CODEC_ID_ADPCM_CT;
    case jov_codec::kAmrNb: return AV_CODEC_ID_AMR_NB;
    case jov_codec::kAmrWb: return AV_CODEC_ID_AMR_WB;
    case jov_codec::kMp3: return AV_CODEC_ID_MP3;
    case jov_codec::kAac: return AV_CODEC_ID_AAC;
    case jov_codec::kWmaV1: return AV_CODEC_ID_WMAV1;
    case jov_codec::kWmaV2: return AV_CODEC_ID_WMAV2;
    case jov_codec::kCook: return AV_CODEC_ID_COOK;
    default: return AV_CODEC_ID_NONE;  // kVendor and everything unknown
    }
}

// ---------------------------------------------------------------------------
// Packet record

namespace jov_packet {

// Storing byte by byte makes the record independent of the host's byte order and lets p have any
// alignment.
static void put_le32(uint8_t* p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

static uint32_t get_le32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Offsets are 0 magic, 4 kind, 8 length, 12 and 16 the low and high half of the stamp, 20 to 27
// the media header, 28 its flag. read_head uses the same offsets, so both must change together
// with kHeadSize.
void write_head(uint8_t out[kHeadSize], int32_t kind, int32_t length, int64_t stamp, const uint8_t* media)
{
    put_le32(out, kMagic);
    put_le32(out + 4, uint32_t(kind));
    put_le32(out + 8, uint32_t(length));
    put_le32(out + 12, uint32_t(uint64_t(stamp)));
    put_le32(out + 16, uint32_t(uint64_t(stamp) >> 32));
    if (media)
        std::memcpy(out + 20, media, 8);
    else
        std::memset(out + 20, 0, 8);
    // The flag tells a media header made of zeros from a packet that had none.
    out[28] = media ? 1 : 0;
}

// The magic is returned but not compared, so checking it against kMagic is left to the caller.
Head read_head(const uint8_t in[kHeadSize])
{
    const uint64_t stamp = uint64_t(get_le32(in + 12)) | uint64_t(get_le32(in + 16)) << 32;
    Head h{get_le32(in), int32_t(get_le32(in + 4)), int32_t(get_le32(in + 8)), int64_t(stamp), {}, in[28] == 1};
    std::memcpy(h.media, in + 20, 8);
    return h;
}

}  // namespace jov_packet

// ---------------------------------------------------------------------------
// TVideoFrame

TVideoFrame::~TVideoFrame()
{
    av_free(buffer);
}

bool TVideoFrame::Allocate(int width, int height)
{
    int size = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
    // The frame is emptied completely here. With buffer_size at 0, a later call with a valid size
    // cannot take the early return and allocates again.
    if (size <= 0) {
        av_freep(&buffer);
        buffer_size = 0;
        alloc_width = alloc_height = 0;
        std::memset(planes, 0, sizeof planes);
        std::memset(linesizes, 0, sizeof linesizes);
        picture.y = picture.u = picture.v = nullptr;
        return false;
    }
    if (size == buffer_size && width == alloc_width && height == alloc_height)
        return true;
    // The old buffer is released before the new one is requested, so the two never exist side by
    // side. Turning 352x288 into 288x352 skips this block, since both need 152064 bytes.
    if (size != buffer_size) {
        av_freep(&buffer);
        buffer_size = 0;
        buffer = static_cast<uint8_t*>(av_malloc(size));
        if (!buffer) {
            alloc_width = alloc_height = 0;
            picture.y = picture.u = picture.v = nullptr;
            return false;
        }
        buffer_size = size;
        // A new buffer starts black so that lines a field picture does not
        // fill never show stale heap bytes.
        int luma = width * height;
        // Luma 16 with chroma 128 is black in limited-range YUV. The split at width * height holds
        // because the planes are packed with alignment 1.
        std::memset(buffer, 16, luma);
        std::memset(buffer + luma, 128, size - luma);
    }
    // Same byte count with other dimensions keeps the buffer but lays it out anew.
    av_image_fill_arrays(planes, linesizes, buffer, AV_PIX_FMT_YUV420P, width, height, 1);
    alloc_width = width;
    alloc_height = height;
    picture.y = planes[0];
    picture.u = planes[1];
    picture.v = planes[2];
    return true;
}

// ---------------------------------------------------------------------------
// Frame pool

namespace {

struct FramePool {
    std::mutex lock;  // a leaf lock: nothing is called while it is held
    bool active = false;
    TVideoFrames spare;
};

// Both live until the process ends: decode threads that free themselves may
// still return frames while static objects are being destroyed.
FramePool& pool()
{
    static FramePool* p = new FramePool;
    return *p;
}

}  // namespace

std::recursive_mutex& jov_frame_lock()
{
    static std::recursive_mutex* lock = new std::recursive_mutex;
    return *lock;
}

void jov_frame_pool_init()
{
    std::lock_guard<std::mutex> g(pool().lock);
    pool().active = true;
    // put accepts a frame while the list holds up to kFramePoolKeep, so it can grow to one more,
    // 21 with a limit of 20. Reserving that many keeps push_back from allocating under the lock.
    pool().spare.reserve(kFramePoolKeep + 1);
}

void jov_frame_pool_done()
{
    TVideoFrames frames;
    {
        std::lock_guard<std::mutex> g(pool().lock);
        pool().active = false;
        // Taking the list over in the same locked section that clears active leaves no gap: a
        // frame returned later is deleted by put. The deletes below then run without the lock.
        frames.swap(pool().spare);
    }
    for (TVideoFrame* f : frames)
        delete f;
}

TVideoFrame* jov_frame_pool_get()
{
    {
        FramePool& p = pool();
        std::lock_guard<std::mutex> g(p.lock);
        // The frame returned last goes out first, with its old pixels, timestamp and media header
        // still in place.
        if (!p.spare.empty()) {
            TVideoFrame* f = p.spare.back();
            p.spare.pop_back();
            return f;
        }
    }
    return new TVideoFrame;
}

void jov_frame_pool_put(TVideoFrame* frame)
{
    if (!frame)
        return;
    {
        FramePool& p = pool();
        std::lock_guard<std::mutex> g(p.lock);
        if (p.active && int(p.spare.size()) <= kFramePoolKeep) {
            p.spare.push_back(frame);
            return;
        }
    }
    delete frame;
}

int jov_frame_pool_size()
{
    std::lock_guard<std::mutex> g(pool().lock);
    return int(pool().spare.size());
}

// ---------------------------------------------------------------------------
// Field placement and deinterlacing

void jov_place_field(TVideoFrame* out, const uint8_t* const src[3], const int src_stride[3], int width,
                     int field_height, bool odd_number)
{
    const int first = odd_number ? 0 : 1;
    const int plane_w[3] = {width, (width + 1) / 2, (width + 1) / 2};
    // Chroma sizes round up, so an odd field height of 3 still has 2 chroma lines.
    const int plane_src_h[3] = {field_height, (field_height + 1) / 2, (field_height + 1) / 2};
    const int plane_out_h[3] = {out->alloc_height, out->chroma_height(), out->chroma_height()};
    for (int p = 0; p < 3; p++) {
        for (int i = 0; i < plane_src_h[p]; i++) {
            const uint8_t* from = src[p] + size_t(i) * src_stride[p];
            for (int line : {2 * i + first, 2 * i + 1 - first})
                if (line < plane_out_h[p])
                    std::memcpy(out->planes[p] + size_t(line) * out->linesizes[p], from, size_t(plane_w[p]));
        }
    }
}

static void deinterlace_plane(uint8_t* plane, int stride, int width, int height, uint8_t* saved)
{
    // Taps outside the plane repeat the current line. saved holds the original
    // content of the odd line two above, which has already been overwritten.
    for (int y = 1; y < height; y += 2) {
        uint8_t* cur = plane + size_t(y) * stride;
        const uint8_t* up2 = y >= 3 ? saved : cur;
        const uint8_t* up1 = cur - stride;
        const uint8_t* dn1 = y + 1 < height ? cur + stride : cur;
        const uint8_t* dn2 = y + 2 < height ? cur + 2 * size_t(stride) : cur;
        for (int x = 0; x < width; x++) {
            // The weights add up to 8, so a flat area keeps its value, and the 4 rounds. The sum
            // can leave the byte range: lines up1, cur and dn1 at 255 with the outer two at 0 give
            // 319, hence the clamp below.
            int v = (-up2[x] + 4 * up1[x] + 2 * cur[x] + 4 * dn1[x] - dn2[x] + 4) / 8;
            // This must follow the sum, which may have read the older line from the same place
            // through up2.
            saved[x] = cur[x];
            cur[x] = uint8_t(std::clamp(v, 0, 255));
        }
    }
}

void jov_deinterlace_inplace(TVideoFrame* frame)
{
    if (!frame || !frame->buffer)
        return;
    const int cw = frame->chroma_width(), ch = frame->chroma_height();
    // One luma row is enough for all three planes: chroma rows are no wider, and each plane starts
    // without reading it.
    std::vector<uint8_t> saved(size_t(std::max(frame->alloc_width, 1)));
    deinterlace_plane(frame->planes[0], frame->linesizes[0], frame->alloc_width, frame->alloc_height, saved.data());
    deinterlace_plane(frame->planes[1], frame->linesizes[1], cw, ch, saved.data());
    deinterlace_plane(frame->planes[2], frame->linesizes[2], cw, ch, saved.data());
}

}  // namespace vh
