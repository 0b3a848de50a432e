// The vendor player layer on program streams made with FFmpeg's muxer and on
// raw H.264: pictures against a plain libavcodec decode of the same units,
// the YV12 plane order, broken input, and ports that end their threads.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "h264_fixture.h"
#include "program_stream.h"
#include "vendor_player.h"

using namespace vh;
namespace vp = vh::vendor_player;
using fixture::Packet;

namespace {

struct Shot {
    vp::FrameInfo info;
    std::vector<uint8_t> bytes;
};

// Collects what a port's decode thread hands out.
struct Collector {
    std::mutex lock;  // guards shots
    std::condition_variable arrived;
    std::vector<Shot> shots;

    static void on_picture(int32_t, const uint8_t* bytes, int32_t count, const vp::FrameInfo* info, void* user, int32_t)
    {
        auto* self = static_cast<Collector*>(user);
        std::lock_guard<std::mutex> g(self->lock);
        self->shots.push_back(Shot{*info, std::vector<uint8_t>(bytes, bytes + count)});
        self->arrived.notify_all();
    }
    // Waits until n pictures came, or the last one is `last` (or a generous
    // guard time passed).
    std::vector<Shot> wait(size_t n, const fixture::Picture* last = nullptr)
    {
        std::unique_lock<std::mutex> g(lock);
        arrived.wait_for(g, std::chrono::seconds(20), [&] {
            if (!last) return shots.size() >= n;
            return !shots.empty() && shots.back().bytes.size() >= last->y.size() &&
                   std::equal(last->y.begin(), last->y.end(), shots.back().bytes.begin());
        });
        return shots;
    }
};

const uint8_t kHeader[vp::kStreamHeaderSize] = {'V', 'N', 'D', 'R', 1, 0, 0, 0};

// An open, playing port with the collector as its callback.
int32_t open_port(Collector& c, const uint8_t* header = kHeader)
{
    int32_t port = vp::kNoPort;
    EXPECT_TRUE(vp::get_port(&port));
    EXPECT_TRUE(vp::set_stream_open_mode(port, vp::kStreamModeRealTime));
    EXPECT_TRUE(vp::open_stream(port, header, vp::kStreamHeaderSize, 409600));
    EXPECT_TRUE(vp::set_decode_callback(port, &Collector::on_picture, &c));
    EXPECT_TRUE(vp::play(port, nullptr));
    return port;
}

void close_port(int32_t port)
{
    EXPECT_TRUE(vp::stop(port));
    EXPECT_TRUE(vp::close_stream(port));
    EXPECT_TRUE(vp::free_port(port));
}

void input_all(int32_t port, const std::vector<uint8_t>& bytes, size_t chunk = 1000)
{
    for (size_t at = 0; at < bytes.size(); at += chunk)
        ASSERT_TRUE(vp::input_data(port, bytes.data() + at, int32_t(std::min(chunk, bytes.size() - at))));
}

std::vector<uint8_t> concat(const std::vector<Packet>& units)
{
    std::vector<uint8_t> out;
    for (const Packet& u : units)
        out.insert(out.end(), u.begin(), u.end());
    return out;
}

// Compares a YV12 shot with a reference picture: Y, then V, then U.
void expect_yv12(const Shot& s, const fixture::Picture& ref)
{
    ASSERT_EQ(s.info.width, ref.width);
    ASSERT_EQ(s.info.height, ref.height);
    const size_t luma = size_t(ref.width) * ref.height, chroma = luma / 4;
    ASSERT_EQ(s.bytes.size(), luma * 3 / 2);
    EXPECT_TRUE(std::equal(ref.y.begin(), ref.y.end(), s.bytes.begin()));
    EXPECT_TRUE(std::equal(ref.v.begin(), ref.v.end(), s.bytes.begin() + luma));
    EXPECT_TRUE(std::equal(ref.u.begin(), ref.u.end(), s.bytes.begin() + luma + chroma));
}

class VendorPlayerTest : public ::testing::Test {
protected:
    void SetUp() override { av_log_set_level(AV_LOG_FATAL); }  // damaged input is expected here
    void TearDown() override { EXPECT_EQ(vp::ports_in_use(), 0); }
};

}  // namespace

// A program stream of H.264 from FFmpeg's muxer, fed in small pieces: every
// picture equals a plain decode of the same units, in YV12 order (the test
// pattern's U and V differ, so swapped planes fail), with its frame number,
// picture type, time stamp and rate.
TEST_F(VendorPlayerTest, ProgramStreamPicturesEqualPlainDecode)
{
    const auto units = fixture::h264(176, 144, 12);
    const auto ref = fixture::decode(AV_CODEC_ID_H264, units);
    ASSERT_EQ(ref.size(), 12u);
    Collector c;
    const int32_t port = open_port(c);
    input_all(port, mediasim::program_stream_of(units, 25), 777);
    // The last picture stays in the decoder until more input follows.
    const auto shots = c.wait(ref.size() - 1);
    close_port(port);
    ASSERT_GE(shots.size(), ref.size() - 1);
    for (size_t i = 0; i + 1 < ref.size(); i++) {
        SCOPED_TRACE(i);
        expect_yv12(shots[i], ref[i]);
        EXPECT_EQ(shots[i].info.frame_number, int32_t(i + 1));
        EXPECT_EQ(shots[i].info.stamp - shots[0].info.stamp, int32_t(i * 40));
    }
    EXPECT_EQ(shots[0].info.type, 1);  // I
    EXPECT_EQ(shots[1].info.type, 2);  // P
    EXPECT_EQ(shots[0].info.frame_rate, 25);
}

// Input that is not a program stream is decoded as raw H.264; the header is
// opaque and changes nothing.
TEST_F(VendorPlayerTest, RawH264IsDecodedWhenInputIsNoProgramStream)
{
    const auto units = fixture::h264(176, 144, 10);
    const auto ref = fixture::decode(AV_CODEC_ID_H264, units);
    uint8_t header[vp::kStreamHeaderSize];
    for (int i = 0; i < vp::kStreamHeaderSize; i++)
        header[i] = uint8_t(0xA5 ^ i);
    Collector c;
    const int32_t port = open_port(c, header);
    input_all(port, concat(units));
    const auto shots = c.wait(ref.size() - 1);
    close_port(port);
    ASSERT_GE(shots.size(), ref.size() - 1);
    for (size_t i = 0; i + 1 < ref.size(); i++)
        expect_yv12(shots[i], ref[i]);
}

// Damaged program streams: the port survives and decodes the clean stream
// that follows, from its second key frame on at the latest (a packet cut
// short takes the bytes behind it as its own, as far as its length says).
// Rows: a stream cut in the middle of a packet; a stream taken up in the
// middle of a pack; garbage between two packs.
TEST_F(VendorPlayerTest, DamagedProgramStreamRecovers)
{
    const auto first = fixture::h264(176, 144, 12);
    const auto second = fixture::encode("libx264", 176, 144, 12, 50, AV_PIX_FMT_YUV420P, 6);  // key frames 0 and 6
    const auto ps = mediasim::program_stream_of(first, 25);
    const auto clean = mediasim::program_stream_of(second, 25);
    const auto ref = fixture::decode(AV_CODEC_ID_H264, second);
    ASSERT_EQ(ref.size(), 12u);
    const auto part = [&](size_t from, size_t to) { return std::vector<uint8_t>(ps.begin() + from, ps.begin() + to); };
    std::vector<uint8_t> garbage_between = part(0, 4096);  // two whole packs of the muxer
    for (int i = 0; i < 3000; i++)
        garbage_between.push_back(uint8_t(i * 7 + 3));
    struct Row {
        const char* name;
        std::vector<uint8_t> before;
    };
    const Row rows[] = {
        {"cut mid-packet", part(0, ps.size() / 2 + 13)},
        {"joined mid-stream", part(ps.size() / 3, ps.size())},
        {"garbage between packs", garbage_between},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Collector c;
        const int32_t port = open_port(c);
        auto bytes = row.before;
        bytes.insert(bytes.end(), clean.begin(), clean.end());
        input_all(port, bytes);
        // The last picture stays in the decoder until more input follows.
        const auto shots = c.wait(0, &ref[ref.size() - 2]);
        close_port(port);
        ASSERT_GE(shots.size(), 5u);
        for (size_t i = 6; i + 1 < ref.size(); i++)
            expect_yv12(shots[shots.size() - (ref.size() - 1) + i], ref[i]);
    }
}

// Stop, close and free end the thread promptly while it waits for input, at
// each stage of the stream; the ports go back to the table.
TEST_F(VendorPlayerTest, PortsEndWhileWaitingForInput)
{
    Collector c;
    const int32_t idle = open_port(c);  // nothing given at all
    const int32_t partial = open_port(c);
    const uint8_t pack[6] = {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00};  // waits inside the demuxer
    ASSERT_TRUE(vp::input_data(partial, pack, sizeof pack));
    const int32_t probing = open_port(c);
    const uint8_t some[100] = {1, 2, 3};  // waits for enough bytes to probe
    ASSERT_TRUE(vp::input_data(probing, some, sizeof some));
    EXPECT_EQ(vp::ports_in_use(), 3);
    EXPECT_TRUE(vp::free_port(idle));  // free alone ends the thread too
    close_port(partial);
    close_port(probing);
    EXPECT_FALSE(vp::input_data(idle, some, sizeof some));
    EXPECT_FALSE(vp::free_port(idle));
}

// The table is bounded; a freed port can be taken again.
TEST_F(VendorPlayerTest, PortTableIsBounded)
{
    std::vector<int32_t> ports;
    int32_t port;
    while (vp::get_port(&port))
        ports.push_back(port);
    EXPECT_EQ(ports.size(), size_t(vp::kMaxPorts));
    EXPECT_EQ(port, vp::kNoPort);
    EXPECT_TRUE(vp::free_port(ports.back()));
    EXPECT_TRUE(vp::get_port(&port));
    EXPECT_EQ(port, ports.back());
    for (int32_t p : ports)
        EXPECT_TRUE(vp::free_port(p));
}

// The buffer refuses input beyond its room whole; the stream modes other
// than real time, a second open and a missing header are refused.
TEST_F(VendorPlayerTest, RefusedCalls)
{
    int32_t port;
    ASSERT_TRUE(vp::get_port(&port));
    EXPECT_FALSE(vp::set_stream_open_mode(port, 1));
    EXPECT_FALSE(vp::open_stream(port, nullptr, 40, 409600));
    EXPECT_FALSE(vp::play(port, nullptr));  // no stream open yet
    ASSERT_TRUE(vp::open_stream(port, kHeader, sizeof kHeader, vp::kMinBufferBytes));
    EXPECT_FALSE(vp::open_stream(port, kHeader, sizeof kHeader, vp::kMinBufferBytes));
    std::vector<uint8_t> big(vp::kMinBufferBytes - 10, 0);
    EXPECT_TRUE(vp::input_data(port, big.data(), int32_t(big.size())));
    EXPECT_FALSE(vp::input_data(port, big.data(), 11));  // not played: nothing is read
    EXPECT_TRUE(vp::input_data(port, big.data(), 10));
    EXPECT_FALSE(vp::input_data(port, big.data(), -1));
    EXPECT_TRUE(vp::free_port(port));
    EXPECT_FALSE(vp::get_port(nullptr));
}
