// The end of a local file: files of a few pictures, files whose decoder holds
// pictures back (B-frames), the percent of the last picture, and a speed that
// the host sets before the first picture.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "cli_main_unit.h"
#include "cli_play_localfile.h"
#include "local_play_fixture.h"

using namespace local_play;
using vh::TLocalFile_Playlist;
using vh::TPlayLocal_Media_Thread;

namespace {

// Pictures a decoder gives out of the packets when nobody drains it at the end.
size_t pictures_without_drain(const std::vector<fixture::Packet>& packets)
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    ctx->thread_count = 1;
    avcodec_open2(ctx, codec, nullptr);
    AVFrame* f = av_frame_alloc();
    AVPacket* pkt = av_packet_alloc();
    size_t n = 0;
    for (const fixture::Packet& p : packets) {
        fixture::Packet padded(p);
        padded.resize(p.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = int(p.size());
        avcodec_send_packet(ctx, pkt);
        while (avcodec_receive_frame(ctx, f) == 0) {
            ++n;
            av_frame_unref(f);
        }
    }
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&ctx);
    return n;
}

// Every file shows all its pictures through the session, in a rising percent
// that ends at 100, and then the host gets event 21.
TEST(LocalPlayEnd, EveryPictureIsShownAndTheFileEnds)
{
    struct Case {
        const char* name;
        int pictures;
        int b_frames;
        bool container;
    };
    const Case cases[] = {
        {"raw_1", 1, 0, false},        {"raw_2", 2, 0, false},         {"raw_3", 3, 0, false},
        {"raw_4", 4, 0, false},        {"raw_b_30", 30, 2, false},     {"vid_1", 1, 0, true},
        {"vid_3", 3, 0, true},         {"vid_b_30", 30, 2, true},
    };
    av_log_set_level(AV_LOG_FATAL);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packets = c.b_frames ? fixture::h264_with_b_frames(176, 144, c.pictures, c.b_frames)
                                        : frames(c.pictures);
        ASSERT_EQ(packets.size(), size_t(c.pictures));
        if (c.b_frames) {  // the stream really needs the drain at its end
            ASSERT_LT(pictures_without_drain(packets), size_t(c.pictures));
        }
        const fs::path file = tmp_dir(std::string("end_") + c.name) / (c.container ? "a.vid" : "a.264");
        c.container ? write_container(file, packets) : write_raw(file, packets);

        FastClock clock;
        Collector host;
        std::mutex events_lock;
        std::vector<std::pair<int32_t, std::string>> events;  // guarded by events_lock
        {
            vh::Tcli_conn_main session(&clock);
            session.SetEventSink([&](int32_t code, void* data, int32_t len) {
                if (code == VIDHUB_EV_FRAME) return host.picture(*static_cast<TFrameEvent*>(data));
                std::lock_guard<std::mutex> g(events_lock);
                events.emplace_back(code, std::string(static_cast<char*>(data), size_t(len)));
            });
            session.set_started(true);
            session.LocalPlayback(5, file.string(), 0, "play");
            ASSERT_TRUE(wait_for([&] {
                std::lock_guard<std::mutex> g(events_lock);
                return !events.empty();
            }));
        }
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].first, VIDHUB_EV_STREAM_END);
        EXPECT_EQ(events[0].second, "cam_id=-1,file_id=5,");
        const std::vector<Picture> pics = host.pictures();
        ASSERT_EQ(pics.size(), size_t(c.pictures));
        int last = 0;
        for (const Picture& p : pics) {
            EXPECT_EQ(p.file, 5);
            EXPECT_EQ(p.width, 176);
            EXPECT_GE(p.percent, last);
            last = p.percent;
        }
        EXPECT_EQ(pics.back().percent, 100);
    }
}

// A container file whose video kind has no decoder (kind 9: a codec the
// decoding library can only encode) shows nothing and still ends.
TEST(LocalPlayEnd, FileWithoutADecoderEnds)
{
    const fs::path file = tmp_dir("no_decoder") / "a.vid";
    {
        uint8_t head[vh::vid_format::kHeadSize];
        vh::vid_format::build_head(head);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(head), sizeof head);
        vh::TVid_file w;
        ASSERT_TRUE(w.OpenAppend(file.string()));
        const uint8_t video[8] = {8, 0, 0, 25, 9, 0, 0, 0};
        for (const auto& p : frames(3))
            w.AppendRecord(video, p.data(), int32_t(p.size()));
    }
    FastClock clock;
    Collector seen;
    std::atomic<int> pictures{0};
    {
        TLocalFile_Playlist list(
            [&](int32_t cam, int32_t f, int32_t, int32_t code, const char* t, int32_t n) { seen.report(cam, f, code, t, n); },
            [&](vh::Tjov_Video_Dec_Thread*, int, vh::TVideoFrame*, const uint8_t*) { ++pictures; },
            &clock);
        list.add(1, file.string(), false, true);
        ASSERT_TRUE(wait_for([&] { return !seen.reports().empty(); }));
        EXPECT_EQ(list.find(1)->codec(), 9);
        EXPECT_FALSE(list.find(1)->decoder().is_open());
    }
    ASSERT_EQ(seen.reports().size(), 1u);
    EXPECT_EQ(seen.reports()[0].code, 21);
    EXPECT_EQ(pictures.load(), 0);
}

// A pushed-frame player reports the host's own positions, also when they go
// back (only a file player's percent is kept from dropping).
TEST(LocalPlayEnd, PushedFramesKeepTheHostsPositions)
{
    const auto packets = frames(6);
    FastClock clock;
    Collector host;
    {
        vh::Tcli_conn_main session(&clock);
        session.SetEventSink([&](int32_t code, void* data, int32_t) {
            if (code == VIDHUB_EV_FRAME) host.picture(*static_cast<TFrameEvent*>(data));
        });
        session.LocalPlayback(8, "", 0, "stream_play");
        for (size_t i = 0; i < packets.size(); i++)
            session.LocalFrame(8, packets[i].data(), int32_t(packets[i].size()), 25, 0, int32_t(60 - 10 * i));
        // The parser holds the last unit until the next one begins.
        ASSERT_TRUE(wait_for([&] { return host.pictures().size() == 5; }));
    }
    const std::vector<Picture> pics = host.pictures();
    for (size_t i = 0; i < pics.size(); i++)
        EXPECT_EQ(pics[i].percent, int32_t(60 - 10 * i)) << i;
}

// Virtual time that passes only while the player's thread sleeps; while
// frozen, the thread's sleeps wait (the test then holds it between turns).
class VirtualGateClock : public vh::TJov_Clock {
public:
    int64_t now_ms() override { return t_; }
    void sleep_ms(int ms) override
    {
        {
            std::unique_lock<std::mutex> g(lock_);
            ++parked_;
            changed_.notify_all();
            changed_.wait(g, [&] { return !frozen_; });
            --parked_;
        }
        t_ += ms;
        std::this_thread::yield();
    }
    void freeze()
    {
        std::lock_guard<std::mutex> g(lock_);
        frozen_ = true;
    }
    void thaw()
    {
        std::lock_guard<std::mutex> g(lock_);
        frozen_ = false;
        changed_.notify_all();
    }
    bool wait_parked()
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(30), [&] { return parked_ > 0; });
    }

private:
    std::atomic<int64_t> t_{1000000};
    std::mutex lock_;
    std::condition_variable changed_;  // parked_ or frozen_ changed
    bool frozen_ = false;
    int parked_ = 0;
};

// Speed 4 given before the first picture holds for the whole raw file,
// whether it came before the player opened the file or after its decoder
// started at the default rate (which the stream's own rate then replaces).
TEST(LocalPlayEnd, SpeedBeforeTheFirstPictureHolds)
{
    struct Case {
        const char* name;
        bool timing;       // the stream brings its rate (25 fps), else 12 fps
        bool after_start;  // speed given while the decoder runs at the default rate
        int64_t gap;       // ms between pictures at speed 4
    };
    const Case cases[] = {
        {"before_open_25", true, false, 10},
        {"after_start_25", true, true, 10},
        {"before_open_12", false, false, 20},
        {"after_start_12", false, true, 20},
    };
    const auto packets = frames(30);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp_dir(std::string("speed_") + c.name) / "a.264";
        write_raw(file, c.timing ? packets : fixture::without_timing(packets));

        VirtualGateClock clock;
        std::mutex lock;
        std::vector<int64_t> shown;  // guarded by lock
        std::atomic<bool> ended{false};
        {
            TLocalFile_Playlist list(
                [&](int32_t, int32_t, int32_t, int32_t code, const char*, int32_t) { ended = ended || code == 21; },
                [&](vh::Tjov_Video_Dec_Thread*, int, vh::TVideoFrame*, const uint8_t*) {
                    std::lock_guard<std::mutex> g(lock);
                    shown.push_back(clock.now_ms());
                },
                &clock);
            if (c.after_start) {
                clock.freeze();
                list.add(1, file.string(), false, true);
                ASSERT_TRUE(clock.wait_parked());  // the first turn opened the file and started at 12 fps
                TPlayLocal_Media_Thread* p = list.find(1);
                ASSERT_TRUE(p->is_started());
                EXPECT_EQ(p->frame_rate(), 12);
                p->speed(4);
                clock.thaw();
            } else {
                list.add(1, file.string(), false, false);  // listed, not launched
                TPlayLocal_Media_Thread* p = list.find(1);
                p->speed(4);
                p->start_file(file.string());
            }
            ASSERT_TRUE(wait_for([&] { return ended.load(); }));
            EXPECT_EQ(list.find(1)->speed_value(), 4);
        }
        ASSERT_EQ(shown.size(), 30u);
        for (size_t i = 1; i < shown.size(); i++)
            EXPECT_EQ(shown[i] - shown[i - 1], c.gap) << i;
    }
}

}  // namespace
