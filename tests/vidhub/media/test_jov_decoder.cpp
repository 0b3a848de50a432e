// The video decoder fed with real streams: pictures, plane layout, the
// video-loss picture, field mode, step limits and bad input.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "decoder_steps.h"
#include "h264_fixture.h"
#include "jov_decoder.h"
#include "program_stream.h"
#include "vendor_player.h"

using namespace vh;
using fixture::Packet;
using fixture::FramePtr;
using fixture::decode_all;
using fixture::plane;

namespace {

struct Decoder : TJOV_Video_Decoder {
    using TNewJOV_Decoder::write_raw_input;
};

void feed(TNewJOV_Decoder& d, const std::vector<Packet>& packets, const uint8_t* header = nullptr)
{
    for (const Packet& p : packets)
        ASSERT_TRUE(d.enqueue(p.data(), int32_t(p.size()), 0, header));
}

// Lines first, first+2, ... of a packed plane.
std::vector<uint8_t> every_other_line(const uint8_t* p, int w, int lines, int first)
{
    std::vector<uint8_t> v;
    for (int y = first; y < lines; y += 2)
        v.insert(v.end(), p + y * w, p + y * w + w);
    return v;
}

void expect_packed_picture(const TVideoFrame& f, int w, int h)
{
    EXPECT_EQ(f.picture.width, w);
    EXPECT_EQ(f.picture.height, h);
    EXPECT_EQ(f.picture.y_stride, w);
    EXPECT_EQ(f.picture.uv_stride, w / 2);
    EXPECT_EQ(f.picture.y, f.buffer);
    EXPECT_EQ(f.picture.u, f.picture.y + w * h);
    EXPECT_EQ(f.picture.v, f.picture.u + (w / 2) * (h / 2));
    EXPECT_EQ(f.buffer_size, w * h * 3 / 2);
    const uint8_t zero[36] = {};
    EXPECT_EQ(std::memcmp(f.picture.reserved1, zero, 36), 0);
    EXPECT_EQ(std::memcmp(f.picture.reserved2, zero, 16), 0);
}

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        av_log_set_level(AV_LOG_FATAL);  // damaged input is expected here
        jov_frame_pool_init();
    }
};

}  // namespace

TEST_F(DecoderTest, H264PicturesMatchPlainDecode)
{
    const auto packets = fixture::h264(176, 144, 8);
    ASSERT_EQ(packets.size(), 8u);
    const auto ref = fixture::decode(AV_CODEC_ID_H264, packets);
    Decoder d;
    d.open(jov_codec::kH264);
    ASSERT_TRUE(d.is_open());
    // Each packet brings its own media header (progress 10 * i in byte 5).
    uint8_t headers[8][8] = {};
    for (int i = 0; i < 8; i++) {
        headers[i][0] = 0x10;
        headers[i][5] = uint8_t(10 * i);
        ASSERT_TRUE(d.enqueue(packets[i].data(), int32_t(packets[i].size()), 0, headers[i]));
    }
    auto pics = decode_all(d);
    // The parser hands out a unit once the next one begins: the last picture
    // waits for more input.
    ASSERT_EQ(pics.size(), 7u);
    for (size_t i = 0; i < pics.size(); i++) {
        const TVideoFrame& f = *pics[i];
        expect_packed_picture(f, 176, 144);
        EXPECT_EQ(f.frame_number, int(i + 1));
        EXPECT_EQ(f.frame_rate, 0);
        // The picture reports the header of its own packet, not the latest one.
        EXPECT_TRUE(f.has_media_header);
        EXPECT_EQ(std::memcmp(f.media_header, headers[i], 8), 0) << i;
        EXPECT_EQ(plane(f.picture.y, 176, 144, 176), ref[i].y) << i;
        EXPECT_EQ(plane(f.picture.u, 88, 72, 88), ref[i].u) << i;
        EXPECT_EQ(plane(f.picture.v, 88, 72, 88), ref[i].v) << i;
    }
    EXPECT_EQ(d.last_width(), 176);
    EXPECT_EQ(d.last_height(), 144);
}

// Pictures carry the frame rate of the stream's timing only when asked; the
// same stream with its timing taken out decodes to the same pictures at rate 0.
TEST_F(DecoderTest, StreamFrameRateFromTheStreamsTimingWhenAsked)
{
    const auto timed = fixture::h264(176, 144, 6);
    const auto untimed = fixture::without_timing(timed);
    ASSERT_FALSE(untimed[0].empty());
    ASSERT_NE(untimed[0], timed[0]);
    const auto ref = fixture::decode(AV_CODEC_ID_H264, timed);
    struct Case {
        const char* name;
        const std::vector<Packet>& stream;
        bool asked;
        int32_t rate;
    };
    for (const Case& c : {Case{"timing, asked", timed, true, 25}, Case{"timing, not asked", timed, false, 0},
                          Case{"no timing, asked", untimed, true, 0}}) {
        SCOPED_TRACE(c.name);
        Decoder d;
        d.set_stream_frame_rate(c.asked);
        d.open(jov_codec::kH264);
        feed(d, c.stream);
        const auto pics = decode_all(d);
        ASSERT_EQ(pics.size(), 5u);
        for (size_t i = 0; i < pics.size(); i++) {
            EXPECT_EQ(pics[i]->frame_rate, c.rate) << i;
            EXPECT_EQ(plane(pics[i]->picture.y, 176, 144, 176), ref[i].y) << i;
        }
    }
}

TEST_F(DecoderTest, VideoLossPictureAfterAPictureOnly)
{
    const auto packets = fixture::h264(640, 480, 3);
    const Packet loss = {0, 0, 0, 1, 2, 0x80, 0, 0xF0, 0x11, 0x22};

    Decoder fresh;
    fresh.open(jov_codec::kH264);
    feed(fresh, {loss, packets[0]});
    EXPECT_TRUE(decode_all(fresh).empty());

    Decoder d;
    d.open(jov_codec::kH264);
    feed(d, {packets[0], packets[1], loss, packets[2]});
    auto pics = decode_all(d);
    ASSERT_EQ(pics.size(), 3u);
    const TVideoFrame& black = *pics[2];
    expect_packed_picture(black, 640, 480);
    EXPECT_EQ(black.frame_number, 1);
    EXPECT_EQ(black.timestamp, 0);
    for (int i = 0; i < 640 * 480; i++)
        ASSERT_EQ(black.picture.y[i], 1) << i;
    for (int i = 0; i < 320 * 240; i++) {
        ASSERT_EQ(black.picture.u[i], 128) << i;
        ASSERT_EQ(black.picture.v[i], 128) << i;
    }
}

// Pooled frames that held another camera's picture (here: all 0x55) leave
// nothing of it in a field picture: the shown frame is exactly the field,
// line-doubled, then deinterlaced.
TEST_F(DecoderTest, H264FieldPicturesOddShownAndDeinterlacedEvenDropped)
{
    const auto packets = fixture::h264(704, 288, 6);
    const auto ref = fixture::decode(AV_CODEC_ID_H264, packets);
    jov_frame_pool_done();
    jov_frame_pool_init();
    for (int i = 0; i < 3; i++) {
        TVideoFrame* other = new TVideoFrame;
        ASSERT_TRUE(other->Allocate(704, 576));
        std::memset(other->buffer, 0x55, other->buffer_size);
        jov_frame_pool_put(other);
    }
    Decoder d;
    d.open(jov_codec::kH264);
    feed(d, packets);
    auto pics = decode_all(d);
    // Five pictures come out of the parser (numbers 1..5): 1, 3 and 5 are shown.
    ASSERT_EQ(pics.size(), 3u);
    for (size_t k = 0; k < pics.size(); k++) {
        const TVideoFrame& f = *pics[k];
        const size_t number = 2 * k + 1;
        expect_packed_picture(f, 704, 576);
        EXPECT_EQ(f.frame_number, int(number));
        // Even lines hold the field; the deinterlace leaves them as they are.
        EXPECT_EQ(every_other_line(f.picture.y, 704, 576, 0), ref[number - 1].y) << k;
        EXPECT_EQ(every_other_line(f.picture.u, 352, 288, 0), ref[number - 1].u) << k;
        EXPECT_EQ(every_other_line(f.picture.v, 352, 288, 0), ref[number - 1].v) << k;
        TVideoFrame expected;
        ASSERT_TRUE(expected.Allocate(704, 576));
        for (int line = 0; line < 576; line++) {
            std::memcpy(expected.planes[0] + line * 704, ref[number - 1].y.data() + line / 2 * 704, 704);
            if (line < 288) {
                std::memcpy(expected.planes[1] + line * 352, ref[number - 1].u.data() + line / 2 * 352, 352);
                std::memcpy(expected.planes[2] + line * 352, ref[number - 1].v.data() + line / 2 * 352, 352);
            }
        }
        jov_deinterlace_inplace(&expected);
        EXPECT_TRUE(std::equal(f.buffer, f.buffer + f.buffer_size, expected.buffer)) << k;
    }
    EXPECT_EQ(d.last_height(), 576);
}

TEST_F(DecoderTest, Mpeg4FieldPictureEvenNumberFillsOddLinesAndTheLinesBesideThem)
{
    const auto packets = fixture::mpeg4(720, 240, 2);
    ASSERT_EQ(packets.size(), 2u);
    const auto ref = fixture::decode(AV_CODEC_ID_MPEG4, packets);
    ASSERT_EQ(ref.size(), 2u);
    jov_frame_pool_done();
    jov_frame_pool_init();
    Decoder d;
    d.open(jov_codec::kMpeg4);
    feed(d, {packets[0]});
    auto first = decode_all(d);
    ASSERT_EQ(first.size(), 1u);
    expect_packed_picture(*first[0], 720, 480);
    EXPECT_EQ(every_other_line(first[0]->picture.y, 720, 480, 0), ref[0].y);

    // Give the frame back with another camera's content; picture 2 reuses its buffer.
    TVideoFrame* reused = first[0].release();
    std::memset(reused->buffer, 0x55, reused->buffer_size);
    jov_frame_pool_put(reused);
    feed(d, {packets[1]});
    auto second = decode_all(d);
    ASSERT_EQ(second.size(), 1u);
    const TVideoFrame& f = *second[0];
    EXPECT_EQ(&f, reused);
    expect_packed_picture(f, 720, 480);
    EXPECT_EQ(f.frame_number, 2);
    EXPECT_EQ(every_other_line(f.picture.y, 720, 480, 1), ref[1].y);
    EXPECT_EQ(every_other_line(f.picture.u, 360, 240, 1), ref[1].u);
    EXPECT_EQ(every_other_line(f.picture.v, 360, 240, 1), ref[1].v);
    // No deinterlace; the even lines repeat the field's lines below them,
    // nothing of the old content is left.
    EXPECT_EQ(every_other_line(f.picture.y, 720, 480, 0), ref[1].y);
    EXPECT_EQ(every_other_line(f.picture.u, 360, 240, 0), ref[1].u);
    EXPECT_EQ(every_other_line(f.picture.v, 360, 240, 0), ref[1].v);
}

TEST_F(DecoderTest, PicturesOutsideFieldSizesAreCopiedOneToOne)
{
    struct Row {
        const char* encoder;
        int32_t codec;
        AVCodecID av;
        int w, h;
        size_t expect;  // pictures out of 4 packets
    } rows[] = {
        {"libx264", jov_codec::kH264, AV_CODEC_ID_H264, 720, 300, 3},
        {"libx264", jov_codec::kH264, AV_CODEC_ID_H264, 640, 288, 3},
        {"mpeg4", jov_codec::kMpeg4, AV_CODEC_ID_MPEG4, 720, 300, 4},
        {"mpeg4", jov_codec::kMpeg4, AV_CODEC_ID_MPEG4, 640, 288, 4},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.encoder) + " " + std::to_string(r.w) + "x" + std::to_string(r.h));
        const auto packets = fixture::encode(r.encoder, r.w, r.h, 4);
        const auto ref = fixture::decode(r.av, packets);
        Decoder d;
        d.open(r.codec);
        feed(d, packets);
        auto pics = decode_all(d);
        ASSERT_EQ(pics.size(), r.expect);
        for (size_t i = 0; i < pics.size(); i++) {
            expect_packed_picture(*pics[i], r.w, r.h);
            EXPECT_EQ(plane(pics[i]->picture.y, r.w, r.h, r.w), ref[i].y) << i;
            EXPECT_EQ(plane(pics[i]->picture.v, r.w / 2, r.h / 2, r.w / 2), ref[i].v) << i;
        }
    }
}

TEST_F(DecoderTest, PictureSizeChangingMidStream)
{
    auto a = fixture::h264(176, 144, 3);
    auto b = fixture::h264(352, 288, 3);
    auto c = fixture::h264(176, 144, 2);
    Decoder d;
    d.open(jov_codec::kH264);
    feed(d, a);
    feed(d, b);
    feed(d, c);
    auto pics = decode_all(d);
    ASSERT_EQ(pics.size(), 7u);
    const int heights[7] = {144, 144, 144, 288, 288, 288, 144};
    for (size_t i = 0; i < pics.size(); i++)
        expect_packed_picture(*pics[i], heights[i] == 144 ? 176 : 352, heights[i]);
}

TEST_F(DecoderTest, OtherPixelFormatsAreConvertedTo420)
{
    auto packets = fixture::encode("libx264", 176, 144, 3, 0, AV_PIX_FMT_YUV444P);
    if (packets.empty()) GTEST_SKIP() << "libx264 without 4:4:4";
    Decoder d;
    d.open(jov_codec::kH264);
    feed(d, packets);
    auto pics = decode_all(d);
    ASSERT_EQ(pics.size(), 2u);
    expect_packed_picture(*pics[0], 176, 144);
}

TEST_F(DecoderTest, StepStopsWithElevenPicturesWaiting)
{
    const auto packets = fixture::h264(176, 144, 14);
    Decoder d;
    d.open(jov_codec::kH264);
    feed(d, packets);
    int steps = 0;
    while (d.queued_count() < 11 && steps++ < 100)
        d.step();
    ASSERT_EQ(d.queued_count(), 11);
    const int32_t input = d.input_bytes();
    ASSERT_GT(input, 0);
    d.step();
    EXPECT_EQ(d.queued_count(), 11);
    EXPECT_EQ(d.input_bytes(), input);
    delete d.pop_picture();
    d.step();  // ten waiting: decoding resumes, one picture per step
    EXPECT_EQ(d.queued_count(), 11);
    EXPECT_LT(d.input_bytes(), input);
}

TEST_F(DecoderTest, StepMakesAtMostFiftyAttemptsAndStopsAtTheFirstPicture)
{
    Decoder d;
    d.open(jov_codec::kH264);
    const Packet junk = {'x', 'y', 'z'};
    for (int i = 0; i < 60; i++)
        d.enqueue(junk.data(), 3, 0, nullptr);
    d.step();
    EXPECT_EQ(d.input_bytes(), 10 * (jov_packet::kHeadSize + 3));
    d.step();
    EXPECT_EQ(d.input_bytes(), 0);

    const auto packets = fixture::h264(176, 144, 5);
    feed(d, packets);
    d.step();  // packet 1 primes the parser, packet 2 completes picture 1
    EXPECT_EQ(d.queued_count(), 1);
    int32_t left = 0;
    for (size_t i = 2; i < packets.size(); i++)
        left += jov_packet::kHeadSize + int32_t(packets[i].size());
    EXPECT_EQ(d.input_bytes(), left);
}

TEST_F(DecoderTest, DrainedFlagSetOnEmptyInputClearedByEnqueue)
{
    Decoder d;
    d.open(jov_codec::kH264);
    EXPECT_FALSE(d.drained());
    d.step();
    EXPECT_TRUE(d.drained());
    const uint8_t b = 0;
    d.enqueue(&b, 1, 0, nullptr);
    EXPECT_FALSE(d.drained());
}

TEST_F(DecoderTest, OpenKeepsTheFirstCodecUntilClose)
{
    Decoder d;
    d.open(jov_codec::kMpeg4);
    d.open(jov_codec::kH264);
    EXPECT_EQ(d.codec_id(), jov_codec::kMpeg4);
    d.close();
    EXPECT_FALSE(d.is_open());
    d.close();
    d.open(jov_codec::kH264);
    EXPECT_EQ(d.codec_id(), jov_codec::kH264);
}

TEST_F(DecoderTest, UnknownCodecStaysClosedAndInputIsBounded)
{
    for (int32_t codec : {0, 2, 27, 999, -5}) {
        Decoder d;
        d.open(codec);
        EXPECT_FALSE(d.is_open()) << codec;
        const auto packets = fixture::h264(176, 144, 3);
        feed(d, packets);
        d.step();
        EXPECT_EQ(d.pop_picture(), nullptr);
        EXPECT_GT(d.input_bytes(), 0);  // piles up for the reader's backlog test
    }
    Decoder d;
    std::vector<uint8_t> big(1 << 20, 0x42);
    int accepted = 0;
    while (d.enqueue(big.data(), int32_t(big.size()), 0, nullptr) && accepted < 100)
        accepted++;
    EXPECT_EQ(accepted, TNewJOV_Decoder::kInputLimit / (jov_packet::kHeadSize + (1 << 20)));
    EXPECT_LE(d.input_bytes(), TNewJOV_Decoder::kInputLimit);
    EXPECT_FALSE(d.enqueue(big.data(), -1, 0, nullptr));
    d.flush();
    EXPECT_EQ(d.input_bytes(), 0);
}

namespace {

// Steps the decoder until its input is gone and then takes the vendor
// layer's pictures as they come from its thread, until n came (or a generous
// guard time passed).
std::vector<FramePtr> vendor_pictures(TNewJOV_Decoder& d, size_t n)
{
    std::vector<FramePtr> out = decode_all(d);
    for (int i = 0; i < 2000 && out.size() < n; i++) {
        while (TVideoFrame* f = d.pop_picture())
            out.emplace_back(f);
        if (out.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return out;
}

// Enqueues bytes as vendor data packets of about 1,500 bytes.
void feed_vendor(TNewJOV_Decoder& d, const std::vector<uint8_t>& bytes, const uint8_t* header = nullptr)
{
    for (size_t at = 0; at < bytes.size(); at += 1500)
        ASSERT_TRUE(d.enqueue(bytes.data() + at, int32_t(std::min<size_t>(1500, bytes.size() - at)),
                              jov_packet::kKindPacket, header));
}

const uint8_t kVendorHeader[40] = {'V', 'N', 'D', 'R', 1};

}  // namespace

// A vendor stream: the header packet opens the layer's stream; the pictures
// have the stream's size, Y and the U and V planes where the picture says
// (the layer hands V before U), frame numbers from 1, the media header of
// the data packets. Data before the header is dropped (it is another
// stream's, whose pictures would come first), a second header changes nothing.
TEST_F(DecoderTest, VendorStreamGivesPicturesThroughTheLayer)
{
    const auto units = fixture::h264(176, 144, 12);
    const auto other = fixture::h264(176, 144, 12, 80);
    const auto ref = fixture::decode(AV_CODEC_ID_H264, units);
    const auto ps = mediasim::program_stream_of(units, 25);
    const uint8_t media[8] = {1, 2, 3, 4, 6, 6, 7, 8};
    const int ports_before = vendor_player::ports_in_use();
    {
        Decoder d;
        d.open(jov_codec::kVendor);
        ASSERT_TRUE(d.is_open());
        feed_vendor(d, mediasim::program_stream_of(other, 25), media);  // before the header: dropped
        decode_all(d);
        EXPECT_EQ(vendor_player::ports_in_use(), ports_before);
        d.enqueue(kVendorHeader, sizeof kVendorHeader, jov_packet::kKindVendorHeader, nullptr);
        const std::vector<uint8_t> half(ps.begin(), ps.begin() + ps.size() / 2);
        const std::vector<uint8_t> rest(ps.begin() + ps.size() / 2, ps.end());
        feed_vendor(d, half, media);
        const uint8_t other_header[40] = {'X'};
        d.enqueue(other_header, sizeof other_header, jov_packet::kKindVendorHeader, nullptr);
        feed_vendor(d, rest, media);
        const auto pics = vendor_pictures(d, ref.size() - 1);
        EXPECT_EQ(vendor_player::ports_in_use(), ports_before + 1);
        ASSERT_EQ(pics.size(), ref.size() - 1);  // the last one stays in the layer's decoder
        for (size_t i = 0; i < pics.size(); i++) {
            SCOPED_TRACE(i);
            const TVideoFrame& f = *pics[i];
            expect_packed_picture(f, 176, 144);
            EXPECT_EQ(f.frame_number, int32_t(i + 1));
            EXPECT_EQ(plane(f.picture.y, 176, 144, 176), ref[i].y);
            EXPECT_EQ(plane(f.picture.u, 88, 72, 88), ref[i].u);
            EXPECT_EQ(plane(f.picture.v, 88, 72, 88), ref[i].v);
            EXPECT_EQ(f.frame_rate, 25);
            EXPECT_EQ(f.picture.timestamp, f.timestamp);
            ASSERT_TRUE(f.has_media_header);
            EXPECT_EQ(std::memcmp(f.media_header, media, 8), 0);
        }
        EXPECT_EQ(d.last_width(), 176);
        d.close();
        EXPECT_EQ(vendor_player::ports_in_use(), ports_before);
        EXPECT_EQ(d.pop_picture(), nullptr);
    }
}

// Bad input: each row damages the stream; the decoder must survive, drop
// what it cannot use and decode a clean stream that follows.
TEST_F(DecoderTest, CorruptInputIsDroppedAndDecodingGoesOn)
{
    const auto clean = fixture::h264(176, 144, 6);
    struct Row {
        const char* name;
        void (*damage)(Decoder& d, const std::vector<Packet>& stream);
    } rows[] = {
        {"truncated packets",
         [](Decoder& d, const std::vector<Packet>& s) {
             for (const Packet& p : s)
                 d.enqueue(p.data(), int32_t(p.size() / 2), 0, nullptr);
         }},
        {"flipped bytes",
         [](Decoder& d, const std::vector<Packet>& s) {
             for (Packet p : s) {
                 for (size_t i = 5; i < p.size(); i += 7)
                     p[i] ^= 0x5A;
                 d.enqueue(p.data(), int32_t(p.size()), 0, nullptr);
             }
         }},
        {"garbage between start codes",
         [](Decoder& d, const std::vector<Packet>&) {
             Packet g(5000);
             for (size_t i = 0; i < g.size(); i++)
                 g[i] = uint8_t(i * 37 + 11);
             for (size_t i = 0; i < g.size(); i += 500)
                 g[i] = 0, g[i + 1] = 0, g[i + 2] = 1;
             d.enqueue(g.data(), int32_t(g.size()), 0, nullptr);
         }},
        {"megabytes of zeros",
         [](Decoder& d, const std::vector<Packet>&) {
             Packet z(1 << 20, 0);
             for (int i = 0; i < 6; i++)
                 d.enqueue(z.data(), int32_t(z.size()), 0, nullptr);
         }},
        {"wrong magic",
         [](Decoder& d, const std::vector<Packet>& s) {
             const uint8_t bad[12] = {1, 2, 3, 4, 0, 0, 0, 0, 3, 0, 0, 0};
             d.write_raw_input(bad, 12);
             d.enqueue(s[0].data(), int32_t(s[0].size()), 0, nullptr);
         }},
        {"head claiming more than queued",
         [](Decoder& d, const std::vector<Packet>&) {
             uint8_t head[jov_packet::kHeadSize];
             jov_packet::write_head(head, 0, 100000);
             d.write_raw_input(head, jov_packet::kHeadSize);
             d.write_raw_input("abc", 3);
         }},
        {"partial head", [](Decoder& d, const std::vector<Packet>&) { d.write_raw_input("\xBB\xCC\xAA", 3); }},
        {"empty packets",
         [](Decoder& d, const std::vector<Packet>&) {
             for (int i = 0; i < 5; i++)
                 d.enqueue(nullptr, 0, 0, nullptr);
         }},
        {"video loss before any picture",
         [](Decoder& d, const std::vector<Packet>&) {
             const uint8_t loss[8] = {0, 0, 0, 1, 2, 0x80, 0, 0xF0};
             d.enqueue(loss, 8, 0, nullptr);
         }},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        Decoder d;
        d.open(jov_codec::kH264);
        r.damage(d, clean);
        decode_all(d);
        EXPECT_EQ(d.input_bytes(), 0);
        // Let the parser close whatever the damage left open, then a clean stream.
        const uint8_t aud[6] = {0, 0, 0, 1, 9, 0xF0};
        d.enqueue(aud, 6, 0, nullptr);
        feed(d, clean);
        auto pics = decode_all(d);
        ASSERT_GE(pics.size(), 4u);
        expect_packed_picture(*pics.back(), 176, 144);
    }
}

TEST_F(DecoderTest, FlushAndCloseDropQueuedPictures)
{
    const auto packets = fixture::h264(176, 144, 6);
    Decoder d;
    d.open(jov_codec::kH264);
    feed(d, packets);
    d.step();
    d.step();
    ASSERT_EQ(d.queued_count(), 2);
    d.flush();
    EXPECT_EQ(d.queued_count(), 0);
    EXPECT_EQ(d.input_bytes(), 0);
    feed(d, packets);
    d.step();
    d.step();
    d.close();
    EXPECT_EQ(d.queued_count(), 0);
    EXPECT_EQ(d.input_bytes(), 0);
    d.step();  // closed: nothing happens
    EXPECT_EQ(d.pop_picture(), nullptr);
}

// After a flush (a seek, a file switch) the first picture is the new input's:
// the unit the parser held from before is gone too.
TEST_F(DecoderTest, FlushForgetsTheUnitTheParserHolds)
{
    const auto before = fixture::h264(176, 144, 3);
    const auto after = fixture::h264(352, 288, 3);
    Decoder d;
    d.open(jov_codec::kH264);
    feed(d, before);
    ASSERT_EQ(decode_all(d).size(), 2u);  // the third unit waits in the parser
    d.flush();
    feed(d, after);
    const auto pics = decode_all(d);
    ASSERT_EQ(pics.size(), 2u);
    for (const FramePtr& f : pics)
        expect_packed_picture(*f, 352, 288);
}

TEST_F(DecoderTest, AudioCodecInTheVideoDecoderTakesTheRawPathWithoutPictures)
{
    Decoder d;
    d.open(jov_codec::kPcmAlaw);
    ASSERT_TRUE(d.is_open());
    const Packet pcm(320, 0xD5);
    for (int i = 0; i < 5; i++)
        d.enqueue(pcm.data(), int32_t(pcm.size()), 0, nullptr);
    auto pics = decode_all(d);
    EXPECT_TRUE(pics.empty());
    EXPECT_EQ(d.input_bytes(), 0);

    Decoder rv;
    rv.open(jov_codec::kRv40);  // packet path; no encoder here to feed it
    EXPECT_TRUE(rv.is_open());
    EXPECT_EQ(rv.codec_id(), jov_codec::kRv40);
}
