// Bitmap to JPEG: a 24-bit bitmap of odd width with four known colours comes
// back from the JPEG at its size and close to its colours; broken bitmaps
// fail with a reason and leave no file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bitmap_fixture.h"
#include "jov_snapshot.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace fs = std::filesystem;

namespace {

using fixture::Rgb;

// Converts a generated bitmap to JPEG and judges the result by decoding it again with FFmpeg and
// comparing pixels with the function that painted it. Each fixture test works in its own temporary
// directory, where counting files reveals leftovers of success or failure. Damaged inputs are cut
// from the same good bitmap, and the quality mapping is checked on numbers alone.
constexpr int kWidth = 33;
// Odd sizes exercise padding and rounding: a bitmap row of 33 * 3 = 99 bytes is padded to 100, and
// 4:2:0 chroma needs 17x9 samples.
constexpr int kHeight = 17;

// The test picture: four quarters split at x = 16 and y = 8 (from the top).
Rgb colour_at(int x, int y)
{
    // No two quarters share a colour, so a picture flipped upside down, mirrored or with red and
    // blue swapped fails the comparison.
    if (y < 8) return x < 16 ? Rgb{200, 30, 30} : Rgb{30, 180, 60};
    return x < 16 ? Rgb{40, 60, 200} : Rgb{128, 128, 128};
}

void write_file(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// The JPEG decoded to RGB24 rows (empty when it does not decode).
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgb;
    Rgb at(int x, int y) const
    {
        // Rows are packed without padding: (4, 3) starts at byte (3 * 33 + 4) * 3 = 309.
        // Coordinates are not checked.
        const uint8_t* p = &rgb[size_t(y * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

Picture decode_jpeg(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    Picture out;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // av_new_packet adds the zeroed padding that decoders may read past the data, which the plain
    // vector lacks.
    if (avcodec_open2(ctx, codec, nullptr) == 0 && av_new_packet(pkt, int(bytes.size())) == 0) {
        std::copy(bytes.begin(), bytes.end(), pkt->data);
        // One packet carries the whole JPEG, so a single send and receive is enough.
        if (avcodec_send_packet(ctx, pkt) == 0 && avcodec_receive_frame(ctx, f) == 0) {
            out.width = f->width;
            out.height = f->height;
            out.rgb.resize(size_t(f->width * f->height) * 3);
            // Both sizes are equal, so this only converts the decoder's pixel format to RGB.
            SwsContext* sws = sws_getContext(f->width, f->height, AVPixelFormat(f->format), f->width, f->height,
                                             AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
            uint8_t* dst[4] = {out.rgb.data()};
            int stride[4] = {f->width * 3};
            sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
            sws_freeContext(sws);
        }
    }
    // Reached on failure too; the picture then keeps size 0x0, which the caller's size checks
    // catch.
    av_frame_free(&f);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return out;
}

class Snapshot : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Process id and test name keep parallel runs apart, so file counts see only this test's
        // files.
        dir_ = fs::temp_directory_path() / ("vidhub_snapshot_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override
    {
        // The error code overload keeps a failed cleanup from throwing.
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    size_t files_in_dir() const
    {
        return size_t(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
    }
    fs::path dir_;
};

TEST_F(Snapshot, OddSizedBitmapBecomesAJpegOfTheSameSizeAndColours)
{
    write_file(dir_ / "shot.bmp", fixture::bitmap24(kWidth, kHeight, colour_at));
    std::string error;
    ASSERT_TRUE(vh::bmp_to_jpeg((dir_ / "shot.bmp").string(), (dir_ / "shot.jpg").string(), 90, &error)) << error;
    EXPECT_EQ(files_in_dir(), 2u);  // no temporary file left
    const Picture pic = decode_jpeg(dir_ / "shot.jpg");
    ASSERT_EQ(pic.width, kWidth);
    ASSERT_EQ(pic.height, kHeight);
    // The middle of each quarter, away from the colour edges that 4:2:0
    // chroma blurs; and the last column, which only an odd width has.
    for (const auto& [x, y] : std::vector<std::pair<int, int>>{{4, 3}, {26, 3}, {4, 13}, {26, 13}, {32, 12}}) {
        const Rgb want = colour_at(x, y);
        const Rgb got = pic.at(x, y);
        // JPEG is lossy, so each channel may differ by up to 24.
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(got[size_t(i)], want[size_t(i)], 24) << "x=" << x << " y=" << y << " channel " << i;
    }
}

TEST_F(Snapshot, BrokenBitmapsFailAndLeaveNoFile)
{
    const std::string good = fixture::bitmap24(kWidth, kHeight, colour_at);
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file at all
    };
    // The bitmap's headers take 14 + 40 = 54 bytes. Cutting at 30 ends inside the second header;
    // the last case keeps both headers but only 3 of 17 rows.
    const std::vector<Case> cases = {
        {"missing", {}},
        {"not a bitmap", "hello world"},
        {"header cut", good.substr(0, 30)},
        {"pixels cut", good.substr(0, 54 + 3 * 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path bmp = dir_ / "in.bmp";
        const fs::path jpg = dir_ / "in.jpg";
        std::error_code ec;
        // The previous case's bitmap must go, or a case without bytes would find it.
        fs::remove(bmp, ec);
        if (!c.bytes.empty()) write_file(bmp, c.bytes);
        std::string error;
        EXPECT_FALSE(vh::bmp_to_jpeg(bmp.string(), jpg.string(), 90, &error));
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(jpg));
        // Only the input may remain, so a temporary file left by a failed conversion is caught as
        // well.
        EXPECT_EQ(files_in_dir(), c.bytes.empty() ? 0u : 1u);
    }
}

TEST_F(Snapshot, QualityMapsToTheQuantiserScale)
{
    // Higher quality means a smaller scale, from 2 to 31. Values outside 1 to 100 act like the
    // nearest end: 0 gives 31 and 500 gives 2.
    EXPECT_EQ(vh::jpeg_qscale_of_quality(100), 2);
    EXPECT_EQ(vh::jpeg_qscale_of_quality(90), 4);
    EXPECT_EQ(vh::jpeg_qscale_of_quality(1), 31);
    EXPECT_EQ(vh::jpeg_qscale_of_quality(0), 31);
    EXPECT_EQ(vh::jpeg_qscale_of_quality(500), 2);
}

}  // namespace
