// Codec identifier table, packet record head, frame buffers, frame pool and
// the in-place deinterlace.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

#include "jov_decoder.h"
#include "jov_frames.h"

using namespace vh;

// Pins the observable behaviour of the codec tables, the packet record head, the frame buffer with
// its pool, the in-place deinterlace and a few static decoder predicates. Codec lookups run from a
// name or an encoder number to an internal id, and from that id to FFmpeg's enum. Picture tests
// fill a frame's planes with known bytes, run the operation and compare plane by plane, for
// deinterlacing against a plain reference filter. Tests build their own frames, but the pool is
// shared process state, so its test empties it first and initialises it again at the end.
TEST(CodecTable, ByName)
{
    struct Row {
        const char* name;
        int32_t id;
    } rows[] = {
        {"h264", 28},      {"mpeg4", 13}, {"aac", 86018}, {"mp3", 86017}, {"amr-nb", 73728},
        {"amr-wb", 73729}, {"H264", 0},   {"h264 ", 0},   {"", 0},        {"g711", 0},
    };
    // Matching is exact: "H264" and "h264 " with a trailing blank both give 0, the same answer as
    // an unknown or empty name.
    for (const Row& r : rows)
        EXPECT_EQ(jov_codec_of_name(r.name), r.id) << r.name;
    EXPECT_EQ(jov_codec_of_name(nullptr), 0);
}

TEST(CodecTable, ByEncoderNumber)
{
    // Numbers without a mapping come back unchanged, even -1. So 0 becomes 28, and 28, already an
    // id, stays 28. Two encoder numbers, 19 and 29, share the id 86018.
    struct Row {
        int32_t encoder, id;
    } rows[] = {
        {0, 28},     {1, 13},     {6, 6},      {7, 72},     {16, 86017}, {19, 86018},
        {29, 86018}, {26, 65543}, {34, 69643}, {38, 73728}, {39, 73729}, {70, 69644},
        {71, 69635}, {2, 2},      {5, 5},      {-1, -1},    {28, 28},
    };
    for (const Row& r : rows)
        EXPECT_EQ(jov_codec_of_encoder(r.encoder), r.id) << r.encoder;
}

TEST(CodecTable, CurrentFfmpegCodecs)
{
    // The internal ids are not FFmpeg's enum values, so a cast cannot replace the lookup: 28 means
    // H.264 here, while 27, the enum's own value for H.264, gives NONE. Id 6, which the encoder
    // table hands out, has no FFmpeg decoder id either.
    struct Row {
        int32_t id;
        AVCodecID av;
    } rows[] = {
        {13, AV_CODEC_ID_MPEG4},
        {28, AV_CODEC_ID_H264},
        {72, AV_CODEC_ID_RV40},
        {65543, AV_CODEC_ID_PCM_ALAW},
        {69635, AV_CODEC_ID_ADPCM_IMA_DK4},
        {69643, AV_CODEC_ID_ADPCM_G726},
        {69644, AV_CODEC_ID_ADPCM_CT},
        {73728, AV_CODEC_ID_AMR_NB},
        {73729, AV_CODEC_ID_AMR_WB},
        {86017, AV_CODEC_ID_MP3},
        {86018, AV_CODEC_ID_AAC},
        {86023, AV_CODEC_ID_WMAV1},
        {86024, AV_CODEC_ID_WMAV2},
        {86038, AV_CODEC_ID_COOK},
        {6, AV_CODEC_ID_NONE},
        {0, AV_CODEC_ID_NONE},
        {2, AV_CODEC_ID_NONE},
        {27, AV_CODEC_ID_NONE},
        {-1, AV_CODEC_ID_NONE},
    };
    for (const Row& r : rows)
        EXPECT_EQ(jov_av_codec_id(r.id), r.av) << r.id;
}

TEST(PacketRecord, HeadIsLittleEndianMagicKindLengthStampMediaHeader)
{
    uint8_t head[jov_packet::kHeadSize];
    const uint8_t media[8] = {8, 0, 0, 25, 0x30, 55, 0x12, 0x34};
    // Length and stamp have a different value in each byte, so a wrong byte order or a shifted
    // field cannot pass unnoticed.
    jov_packet::write_head(head, 1, 0x01020304, int64_t(0x0A0B0C0D0E0F1011), media);
    // Offsets: magic 0, kind 4, length 8, stamp 12, media header 20, and the media flag in the
    // last byte at 28.
    const uint8_t expect[jov_packet::kHeadSize] = {0xBB, 0xCC, 0xAA, 0xFF, 1,    0,    0,    0,    4,    3,
                                                   2,    1,    0x11, 0x10, 0x0F, 0x0E, 0x0D, 0x0C, 0x0B, 0x0A,
                                                   8,    0,    0,    25,   0x30, 55,   0x12, 0x34, 1};
    EXPECT_EQ(std::memcmp(head, expect, sizeof expect), 0);
    jov_packet::Head h = jov_packet::read_head(head);
    EXPECT_EQ(h.magic, jov_packet::kMagic);
    EXPECT_EQ(h.kind, 1);
    EXPECT_EQ(h.length, 0x01020304);
    EXPECT_EQ(h.stamp, int64_t(0x0A0B0C0D0E0F1011));
    EXPECT_TRUE(h.has_media);
    EXPECT_EQ(std::memcmp(h.media, media, 8), 0);
    // Without a media header: zeros and the flag clear.
    jov_packet::write_head(head, 0, 5);
    // The same array is written again, so the flag and media bytes of the first record must be
    // overwritten, not just left out.
    h = jov_packet::read_head(head);
    EXPECT_FALSE(h.has_media);
    EXPECT_EQ(h.stamp, jov_packet::kNoStamp);
}

TEST(VideoFrame, AllocateLaysOutPackedPlanes)
{
    // The odd row shows the rounding: 175x143 has 88x72 chroma planes, so the buffer holds 25025 +
    // 2 * 6336 = 37697 bytes.
    struct Row {
        int w, h;
    } rows[] = {{176, 144}, {704, 576}, {640, 480}, {2, 2}, {175, 143}};
    for (const Row& r : rows) {
        TVideoFrame f;
        ASSERT_TRUE(f.Allocate(r.w, r.h));
        const int cw = (r.w + 1) / 2, ch = (r.h + 1) / 2;
        EXPECT_EQ(f.buffer_size, r.w * r.h + 2 * cw * ch);
        EXPECT_EQ(f.picture.y, f.buffer);
        EXPECT_EQ(f.picture.u, f.buffer + r.w * r.h);
        EXPECT_EQ(f.picture.v, f.picture.u + cw * ch);
        EXPECT_EQ(f.linesizes[0], r.w);
        EXPECT_EQ(f.linesizes[1], cw);
        // A new buffer starts black.
        EXPECT_EQ(f.buffer[0], 16);
        // The first byte belongs to Y and the last to V: 16 is black luma and 128 is neutral
        // chroma.
        EXPECT_EQ(f.buffer[f.buffer_size - 1], 128);
    }
}

TEST(VideoFrame, SameSizeKeepsBufferAndContent)
{
    TVideoFrame f;
    ASSERT_TRUE(f.Allocate(64, 32));
    uint8_t* buf = f.buffer;
    // The fill differs from the black of a new buffer, so clearing on the second Allocate would
    // show.
    std::memset(f.buffer, 0x55, f.buffer_size);
    ASSERT_TRUE(f.Allocate(64, 32));
    EXPECT_EQ(f.buffer, buf);
    EXPECT_EQ(f.buffer[100], 0x55);
    // Same byte count, other shape: the layout follows the new shape.
    ASSERT_TRUE(f.Allocate(32, 64));
    EXPECT_EQ(f.linesizes[0], 32);
    EXPECT_EQ(f.picture.u, f.buffer + 32 * 64);
    ASSERT_TRUE(f.Allocate(128, 64));
    EXPECT_EQ(f.buffer_size, 128 * 64 * 3 / 2);
    EXPECT_FALSE(f.Allocate(0, 64));
    // A refused size also drops the buffer held before; pointers taken from it earlier must not be
    // used after this.
    EXPECT_EQ(f.buffer, nullptr);
    EXPECT_FALSE(f.Allocate(-4, 4));
}

TEST(FramePool, KeepsUpToTwentyOneFramesLastInFirstOut)
{
    jov_frame_pool_done();
    jov_frame_pool_init();
    std::vector<TVideoFrame*> frames;
    // All 25 frames are taken before one goes back, so the pool cannot hand out the same frame
    // twice here.
    for (int i = 0; i < 25; i++)
        frames.push_back(jov_frame_pool_get());
    for (TVideoFrame* f : frames)
        jov_frame_pool_put(f);
    EXPECT_EQ(jov_frame_pool_size(), kFramePoolKeep + 1);
    // Frames 0 to 20 filled the pool and 21 to 24 were freed on put, so the last one kept is on
    // top. The pointers past index 20 are dead from here on.
    EXPECT_EQ(jov_frame_pool_get(), frames[20]);
    jov_frame_pool_put(frames[20]);
    jov_frame_pool_put(nullptr);
    EXPECT_EQ(jov_frame_pool_size(), kFramePoolKeep + 1);
    jov_frame_pool_done();
    EXPECT_EQ(jov_frame_pool_size(), 0);
    // After unload, put frees and get makes new frames.
    TVideoFrame* f = jov_frame_pool_get();
    ASSERT_NE(f, nullptr);
    jov_frame_pool_put(f);
    EXPECT_EQ(jov_frame_pool_size(), 0);
    jov_frame_pool_init();
}

// Reference: every odd line is (-o[y-2] + 4o[y-1] + 2o[y] + 4o[y+1] - o[y+2] + 4) / 8
// over the original lines, taps outside the plane repeating line y.
static void reference_deinterlace(const std::vector<uint8_t>& orig, std::vector<uint8_t>& out, int w, int h)
{
    out = orig;
    // Reads come from the untouched copy. Line y - 2 is itself an odd line, so a filter working in
    // place has to keep its old content before overwriting it.
    auto at = [&](int line, int y, int x) {
        if (line < 0 || line >= h) line = y;
        return int(orig[size_t(line) * w + x]);
    };
    for (int y = 1; y < h; y += 2)
        for (int x = 0; x < w; x++) {
            // The weights add up to 8, which keeps flat areas unchanged. Extreme inputs give -63
            // to 319, hence the clamp.
            int v = (-at(y - 2, y, x) + 4 * at(y - 1, y, x) + 2 * at(y, y, x) + 4 * at(y + 1, y, x) - at(y + 2, y, x) +
                     4) /
                    8;
            out[size_t(y) * w + x] = uint8_t(std::clamp(v, 0, 255));
        }
}

TEST(Deinterlace, OddLinesBlendEvenLinesStay)
{
    // The small rows reach the edges: 6x6 has 3x3 chroma, ending on an even line, and 8x2 has
    // chroma of one line, which must stay as it is.
    struct Row {
        int w, h;
    } rows[] = {{16, 8}, {704, 576}, {720, 480}, {6, 6}, {10, 10}, {8, 2}};
    // A fixed seed makes a failing picture repeatable.
    std::mt19937 rng(7);
    for (const Row& r : rows) {
        TVideoFrame f;
        ASSERT_TRUE(f.Allocate(r.w, r.h));
        for (int i = 0; i < f.buffer_size; i++)
            f.buffer[i] = uint8_t(rng());
        const int cw = (r.w + 1) / 2, ch = (r.h + 1) / 2;
        // The planes are copied before the call, since it overwrites its own input.
        std::vector<uint8_t> y(f.planes[0], f.planes[0] + r.w * r.h), u(f.planes[1], f.planes[1] + cw * ch),
            v(f.planes[2], f.planes[2] + cw * ch);
        std::vector<uint8_t> ey, eu, ev;
        reference_deinterlace(y, ey, r.w, r.h);
        reference_deinterlace(u, eu, cw, ch);
        reference_deinterlace(v, ev, cw, ch);
        jov_deinterlace_inplace(&f);
        EXPECT_EQ(std::vector<uint8_t>(f.planes[0], f.planes[0] + r.w * r.h), ey) << r.w << "x" << r.h;
        EXPECT_EQ(std::vector<uint8_t>(f.planes[1], f.planes[1] + cw * ch), eu) << r.w << "x" << r.h;
        EXPECT_EQ(std::vector<uint8_t>(f.planes[2], f.planes[2] + cw * ch), ev) << r.w << "x" << r.h;
    }
}

TEST(Deinterlace, FlatPictureStaysFlat)
{
    TVideoFrame f;
    ASSERT_TRUE(f.Allocate(32, 16));
    std::memset(f.buffer, 90, f.buffer_size);
    jov_deinterlace_inplace(&f);
    for (int i = 0; i < f.buffer_size; i++)
        ASSERT_EQ(f.buffer[i], 90) << i;
}

// Every line of the frame comes from the field (its own line, or the line
// beside it in the other field), whatever the frame held before.
TEST(FieldPlacement, FieldFillsItsLinesAndTheOtherFieldsLinesBesideThem)
{
    const int w = 8, fh = 4;
    std::vector<uint8_t> sy(w * fh), su(w / 2 * fh / 2), sv(w / 2 * fh / 2);
    for (size_t i = 0; i < sy.size(); i++)
        sy[i] = uint8_t(10 + i / w);  // line number encoded in the value
    for (size_t i = 0; i < su.size(); i++) {
        su[i] = uint8_t(50 + i / (w / 2));
        sv[i] = uint8_t(70 + i / (w / 2));
    }
    const uint8_t* src[3] = {sy.data(), su.data(), sv.data()};
    const int stride[3] = {w, w / 2, w / 2};
    for (bool odd : {true, false}) {
        TVideoFrame f;
        ASSERT_TRUE(f.Allocate(w, 2 * fh));
        // 0xEE occurs in no source plane, so a line left unwritten fails the comparison.
        std::memset(f.buffer, 0xEE, f.buffer_size);
        jov_place_field(&f, src, stride, w, fh, odd);
        for (int line = 0; line < 2 * fh; line++)
            for (int x = 0; x < w; x++)
                ASSERT_EQ(f.planes[0][line * w + x], 10 + line / 2) << odd << " " << line;
        for (int line = 0; line < fh; line++)
            for (int x = 0; x < w / 2; x++) {
                ASSERT_EQ(f.planes[1][line * w / 2 + x], 50 + line / 2) << odd << " " << line;
                ASSERT_EQ(f.planes[2][line * w / 2 + x], 70 + line / 2) << odd << " " << line;
            }
    }
}

TEST(FieldMode, SizesOfOneField)
{
    // Only widths 704 and 720 with heights 240 or 288 pass; one line more or less, or a full
    // 576-line frame, does not.
    struct Row {
        int w, h;
        bool on;
    } rows[] = {
        {720, 240, true},  {720, 288, true},  {704, 288, true},  {704, 240, true},  {720, 239, false},
        {720, 289, false}, {720, 300, false}, {640, 288, false}, {706, 288, false}, {720, 576, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(TJOV_Video_Decoder::field_mode(r.w, r.h), r.on) << r.w << "x" << r.h;
}

TEST(VideoLossMarker, FoundAnywhereInTheUnit)
{
    const std::vector<uint8_t> marker = {0, 0, 0, 1, 2, 0x80, 0, 0xF0};
    std::vector<uint8_t> unit(40, 0x11);
    EXPECT_FALSE(TJOV_Video_Decoder::has_video_loss_marker(unit.data(), int(unit.size())));
    // The positions are the start, the middle and 32, the last place where 8 bytes fit in 40.
    for (size_t at : {size_t(0), size_t(13), unit.size() - 8}) {
        std::vector<uint8_t> u = unit;
        std::copy(marker.begin(), marker.end(), u.begin() + at);
        EXPECT_TRUE(TJOV_Video_Decoder::has_video_loss_marker(u.data(), int(u.size()))) << at;
        // One byte short at the end of the unit is no marker.
        EXPECT_FALSE(TJOV_Video_Decoder::has_video_loss_marker(u.data(), int(at + 7))) << at;
    }
    EXPECT_FALSE(TJOV_Video_Decoder::has_video_loss_marker(nullptr, 8));
}
