// Audio on the simulator's media port: live streams carry the channel's
// recorded audio blocks as type-15 frames between the video frames, and the
// talk audio a client sends upstream on its stream is kept in the camera's
// AMR file.
#include "amr_fixture.h"
#include "media_client.h"

namespace {

using namespace simtest;

class MediaSimAudio : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("mediasim_audio");
        root_ = make_recordings(dir_ / "rec");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void SetUp() override
    {
        fs::remove_all(dir_ / "talk");
        ASSERT_TRUE(sim_.Start({"--root", root_.string(), "--user", "alice:secret", "--log", (dir_ / "log").string(),
                                "--talk-dir", (dir_ / "talk").string()},
                               dir_ / "stderr"));
        auto g = stream_grant(login_, sim_.port());
        ASSERT_TRUE(g);
        grant_ = *g;
    }
    void OpenLive(MediaClient &m, int camera)
    {
        ASSERT_TRUE(m.Connect(sim_.media_port()));
        m.SendText(live_request(grant_, camera));
        ASSERT_EQ(m.ReadText(), "setsm v=1,");
    }

    static inline fs::path dir_, root_;
    SimProcess sim_;
    SimClient login_;
    StreamGrant grant_;
};

// An upstream frame as the core's talk sends it: sub-header, then the batch.
std::string upstream_frame(int32_t camera, const std::string &batch)
{
    std::string p(18, '\0');
    p[0] = 0x77;
    for (int k = 0; k < 4; ++k)
        p[1 + k] = static_cast<char>((static_cast<uint32_t>(camera) >> (8 * k)) & 0xFF);
    p += batch;
    const auto f = vh::BuildMediaFrame(15, 0, 0, reinterpret_cast<const uint8_t *>(p.data()), p.size());
    return std::string(f.begin(), f.end());
}

TEST_F(MediaSimAudio, LiveStreamCarriesTheChannelsAdpcmBlocksBetweenItsVideoFrames)
{
    // Camera 101 records audio (a 400 Hz tone), camera 102 does not.
    struct Case {
        int camera;
        bool audio;
    };
    for (const Case c : {Case{101, true}, Case{102, false}}) {
        SCOPED_TRACE(c.camera);
        MediaClient m;
        OpenLive(m, c.camera);
        std::vector<std::string> blocks;
        int video = 0;
        size_t most_in_a_row = 0, in_a_row = 0;
        while (video < 10) {
            const auto f = m.Read();
            ASSERT_TRUE(f);
            if (f->type() == 0) {
                ++video;
                in_a_row = 0;
                continue;
            }
            ASSERT_EQ(f->type(), 15);
            most_in_a_row = std::max(most_in_a_row, ++in_a_row);
            ASSERT_EQ(f->payload.size(), 166u);
            EXPECT_EQ(static_cast<uint8_t>(f->payload[0]), 71) << "the DVR's ADPCM type code";
            EXPECT_EQ(f->payload[1], 0);
            blocks.push_back(f->payload.substr(2));
        }
        if (!c.audio) {
            EXPECT_TRUE(blocks.empty());
            continue;
        }
        // 10 frames at 10 a second are 1 s, about 25 blocks of 321 samples;
        // they come a few at a time, as recorded, not in one burst.
        EXPECT_GE(blocks.size(), 18u);
        EXPECT_LE(blocks.size(), 32u);
        EXPECT_LE(most_in_a_row, 5u);
        const std::vector<float> pcm = amrtest::decode_packets(AV_CODEC_ID_ADPCM_IMA_DK4, 8000, 164, blocks);
        EXPECT_EQ(pcm.size(), blocks.size() * 321);
        EXPECT_NEAR(amrtest::tone_of(pcm, 8000).hz, 400.0, 8.0);
    }
}

TEST_F(MediaSimAudio, TalkOfAStreamIsAppendedToTheCamerasAmrFile)
{
    MediaClient m;
    m.Connect(sim_.media_port());
    const std::string nodata(1, '\x7C'); // AMR-NB "no data" frame
    std::string speech(27, '\x55');
    speech[0] = 0x34;                                                       // a 10.2 kbit/s frame
    m.SendRaw(upstream_frame(101, "\x26" + std::string(1, '\0') + speech)); // before acceptance: ignored
    m.SendText(live_request(grant_, 101));
    ASSERT_EQ(m.ReadText(), "setsm v=1,");
    m.SendRaw(upstream_frame(101, "\x26" + std::string(1, '\0') + speech + nodata));
    m.SendRaw(upstream_frame(101, "\x10" + std::string(1, '\0') + speech)); // not AMR: ignored
    m.SendRaw(upstream_frame(101, "\x26" + std::string(1, '\0') + speech));

    const fs::path file = dir_ / "talk" / "talk-101.amr";
    const std::string expected = "#!AMR\n" + speech + nodata + speech;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (slurp(file).size() < expected.size() && left_ms(deadline) > 0)
        ::usleep(10000);
    EXPECT_EQ(slurp(file), expected);
    EXPECT_FALSE(fs::exists(dir_ / "talk" / "talk-101.awb"));
}

} // namespace
