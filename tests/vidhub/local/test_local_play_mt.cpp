// Local players: opening and refusing files, playing raw and container files
// to their end, seeking, and pushed frames with their push result.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "cli_main_unit.h"
#include "cli_play_localfile.h"
#include "local_play_fixture.h"

using namespace local_play;
using vh::TLocalFile_Playlist;
using vh::TPlayLocal_Media_Thread;

namespace {

// A playlist whose reports and pictures land in a collector.
struct PlaylistRig {
    explicit PlaylistRig(vh::TJov_Clock* clock)
        : list([this](int32_t cam, int32_t file, int32_t, int32_t code, const char* t,
                      int32_t n) { seen.report(cam, file, code, t, n); },
               [this](vh::Tjov_Video_Dec_Thread* sender, int, vh::TVideoFrame* frame, const uint8_t* header) {
                   auto* p = static_cast<TPlayLocal_Media_Thread*>(sender);
                   TFrameEvent ev{};
                   ev.kind = TPlayLocal_Media_Thread::media_header_byte(header, 4) & 0x0F;
                   ev.cam_id = -1;
                   ev.file_id = p->file_id();
                   ev.percent = TPlayLocal_Media_Thread::media_header_byte(header, 5);
                   ev.picture = &frame->picture;
                   seen.picture(ev);
               },
               clock)
    {
    }
    Collector seen;
    TLocalFile_Playlist list;
};

bool has_report(Collector& c, int32_t code)
{
    for (const Report& r : c.reports())
        if (r.code == code) return true;
    return false;
}

TEST(LocalPlayer, OpenFailuresReport26AndStayStopped)
{
    const fs::path dir = tmp_dir("refuse");
    Bytes bad_mark(300, 0);
    std::memcpy(bad_mark.data(), "VORLAN", 6);
    std::ofstream(dir / "bad.vid", std::ios::binary).write(reinterpret_cast<const char*>(bad_mark.data()), 300);
    Bytes head_only(vh::vid_format::kHeadSize);
    vh::vid_format::build_head(head_only.data());
    std::ofstream(dir / "short.vid", std::ios::binary).write(reinterpret_cast<const char*>(head_only.data()), 100);

    struct Case {
        std::string file;
        std::string text;
    };
    const std::string enc_dir = dir.string();  // letters, digits, "/", "-", "_" and "."
    auto encoded = [&](const std::string& name) {
        std::string out;
        for (char c : enc_dir + "/" + name)
            out += c == '/' ? std::string("%2F") : c == ' ' ? std::string("+") : c == ',' ? "%2C" : std::string(1, c);
        return out;
    };
    const Case cases[] = {
        {"no such,file.vid", "code=-1,fname=" + encoded("no such,file.vid") + ","},
        {"bad.vid", "code=-2,fname=" + encoded("bad.vid") + ","},
        {"short.vid", "code=-2,fname=" + encoded("short.vid") + ","},
    };
    FastClock clock;
    PlaylistRig rig(&clock);
    int id = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const int file_id = id++;
        rig.list.add(file_id, (dir / c.file).string(), false, true);
        ASSERT_TRUE(wait_for([&] { return rig.seen.reports().size() == size_t(file_id); }));
        const Report r = rig.seen.reports().back();
        EXPECT_EQ(r.cam, -1);
        EXPECT_EQ(r.file, file_id);
        EXPECT_EQ(r.code, 26);
        EXPECT_EQ(r.text, c.text);
        TPlayLocal_Media_Thread* p = rig.list.find(file_id);
        ASSERT_NE(p, nullptr);  // stays in the list, stopped
        EXPECT_FALSE(p->reading());
        EXPECT_FALSE(p->is_started());
    }
    // A second "play" for a listed id does nothing; after "stop" it plays again.
    rig.list.add(1, (dir / "bad.vid").string(), false, true);
    EXPECT_EQ(rig.list.size(), 3u);
    rig.list.remove(1);
    EXPECT_EQ(rig.list.find(1), nullptr);
    rig.list.add(1, (dir / "bad.vid").string(), false, true);
    ASSERT_TRUE(wait_for([&] { return rig.seen.reports().size() == 4; }));
    EXPECT_EQ(rig.seen.reports().back().text, cases[1].text);
}

TEST(LocalPlayer, RawStartCodesSelectRawH264AtTwelveFramesPerSecond)
{
    const fs::path dir = tmp_dir("raw_detect");
    const Bytes three = {0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    std::ofstream(dir / "three.264", std::ios::binary).write(reinterpret_cast<const char*>(three.data()), 8);
    GateClock clock;
    PlaylistRig rig(&clock);
    clock.freeze();  // the first turn opens the file, then the thread holds still
    rig.list.add(4, (dir / "three.264").string(), false, true);
    ASSERT_TRUE(clock.wait_parked(1));
    TPlayLocal_Media_Thread* p = rig.list.find(4);
    EXPECT_TRUE(p->is_started());
    EXPECT_FALSE(p->container());
    EXPECT_EQ(p->frame_rate(), 12);
    EXPECT_EQ(p->codec(), 28);
    EXPECT_EQ(p->file_position(), 8);
    clock.thaw();
}

class PlayToEnd : public ::testing::TestWithParam<bool> {};

TEST_P(PlayToEnd, PicturesCarryCameraMinusOneAndTheFilePositionOfTheirPacket)
{
    const bool container = GetParam();
    const fs::path file = tmp_dir(container ? "end_vid" : "end_raw") / (container ? "clip.vid" : "clip.264");
    const auto packets = frames(30);
    container ? write_container(file, packets) : write_raw(file, packets);

    FastClock clock;
    PlaylistRig rig(&clock);
    rig.list.add(7, file.string(), false, true);
    ASSERT_TRUE(wait_for([&] { return has_report(rig.seen, 21); }));
    const std::vector<Report> reports = rig.seen.reports();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].code, 21);
    EXPECT_EQ(reports[0].text, file.string());
    EXPECT_EQ(rig.list.find(7)->container(), container);

    const std::vector<Picture> pics = rig.seen.pictures();
    EXPECT_EQ(pics.size(), 30u);  // the last unit too, pushed out of the parser at the end
    int last = 0;
    for (const Picture& p : pics) {
        EXPECT_EQ(p.cam, -1);
        EXPECT_EQ(p.file, 7);
        EXPECT_EQ(p.kind, 0);
        EXPECT_EQ(p.width, 176);
        EXPECT_EQ(p.height, 144);
        EXPECT_GE(p.percent, last);
        last = p.percent;
    }
    // The last picture reports the end of the file, also for a container
    // file that ends with other records after its last picture.
    EXPECT_EQ(last, 100);
    EXPECT_FALSE(rig.list.find(7)->reading());
}

INSTANTIATE_TEST_SUITE_P(RawAndContainer, PlayToEnd, ::testing::Bool());

// The end of a local video file that holds no whole record more: bytes that
// look like a record head (the magic and a length past the end of the file)
// a few records before the end are skipped, so the records behind them play;
// a last record cut short (a recording that stopped mid-write) ends the
// playback with report 21 after the whole records.
TEST(LocalPlayer, EndOfFileWithFalseHeadOrCutRecord)
{
    struct Case {
        const char* name;
        bool false_head;  // before the last 5 records
        bool cut_last;    // the last record loses its second half
        size_t pictures;
    };
    const auto packets = frames(30);
    const uint8_t video[8] = {8, 0, 0, 25, 0, 0, 0, 0};
    for (const Case& c : {Case{"false_head", true, false, 30}, Case{"cut_last", false, true, 29}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp_dir(std::string("end_") + c.name) / "a.vid";
        write_container(file, std::vector<fixture::Packet>(packets.begin(), packets.begin() + 25));
        if (c.false_head) {
            const uint8_t false_head[] = {0xAA, 0xD0, 0x80, 0xFF, 0xFF, 0xFF, 0x00};
            std::ofstream(file, std::ios::binary | std::ios::app)
                .write(reinterpret_cast<const char*>(false_head), sizeof false_head);
        }
        {
            vh::TVid_file w;
            ASSERT_TRUE(w.OpenAppend(file.string()));
            for (size_t i = 25; i < packets.size(); i++)
                w.AppendRecord(video, packets[i].data(), int32_t(packets[i].size()));
        }
        if (c.cut_last) fs::resize_file(file, fs::file_size(file) - packets.back().size() / 2);

        FastClock clock;
        PlaylistRig rig(&clock);
        rig.list.add(2, file.string(), false, true);
        ASSERT_TRUE(wait_for([&] { return has_report(rig.seen, 21); }));
        EXPECT_EQ(rig.seen.pictures().size(), c.pictures);
    }
}

// Virtual time for one player's thread: it passes only while the thread sleeps.
class VirtualClock : public vh::TJov_Clock {
public:
    int64_t now_ms() override { return t_; }
    void sleep_ms(int ms) override
    {
        t_ += ms;
        std::this_thread::yield();
    }

private:
    std::atomic<int64_t> t_{1000000};
};

// A raw H.264 file plays at the frame rate of its stream's timing (25 fps from
// libx264); a stream without timing plays at 12 pictures a second. Times are
// the virtual times at which the pictures reach the host.
TEST(LocalPlayer, RawFilePlaysAtItsStreamsOwnFrameRate)
{
    struct Case {
        const char* name;
        bool timing;
        int32_t rate, gap;
    };
    const auto packets = frames(30);
    for (const Case& c : {Case{"timing", true, 25, 40}, Case{"no_timing", false, 12, 83}}) {
        SCOPED_TRACE(c.name);
        const fs::path file = tmp_dir(std::string("rate_") + c.name) / "clip.264";
        const auto stream = c.timing ? packets : fixture::without_timing(packets);
        ASSERT_FALSE(stream[0].empty());
        write_raw(file, stream);

        VirtualClock clock;
        std::mutex lock;
        std::vector<int64_t> shown;  // guarded by lock
        std::vector<int32_t> rates;
        std::atomic<bool> ended{false};
        {
            TLocalFile_Playlist list(
                [&](int32_t, int32_t, int32_t, int32_t code, const char*, int32_t) { ended = ended || code == 21; },
                [&](vh::Tjov_Video_Dec_Thread*, int, vh::TVideoFrame* frame, const uint8_t*) {
                    std::lock_guard<std::mutex> g(lock);
                    shown.push_back(clock.now_ms());
                    rates.push_back(frame->frame_rate);
                },
                &clock);
            list.add(1, file.string(), false, true);
            ASSERT_TRUE(wait_for([&] { return ended.load(); }));
            EXPECT_EQ(list.find(1)->frame_rate(), c.rate);
        }
        ASSERT_EQ(shown.size(), 30u);
        // Pictures are due every gap ms, to the end of the file (the player
        // does not sleep longer than a turn while its last pictures wait).
        for (size_t i = 1; i < shown.size(); i++)
            EXPECT_EQ(shown[i] - shown[i - 1], c.gap) << i;
        for (int32_t r : rates)
            EXPECT_EQ(r, c.rate);
    }
}

// A player that runs its per-turn hook on the test's thread only.
class HookPlayer : public TPlayLocal_Media_Thread {
public:
    using TPlayLocal_Media_Thread::TPlayLocal_Media_Thread;
    void turn_hook() { hook(); }
};

TEST(LocalPlayer, SeekClampsAndReopensAnEndedFile)
{
    // Exactly 1,000,000 bytes of audio records: read, never decoded (so the
    // player's own thread never starts).
    const fs::path file = tmp_dir("seek") / "audio.vid";
    {
        uint8_t head[vh::vid_format::kHeadSize];
        vh::vid_format::build_head(head);
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(head), sizeof head);
        vh::TVid_file w;
        w.OpenAppend(file.string());
        const uint8_t audio[8] = {8, 0, 0, 0, 15, 0, 0, 0};
        const Bytes payload(980, 0x01);
        for (int i = 0; i < 999; ++i)
            w.AppendRecord(audio, payload.data(), 980);
        w.AppendRecord(audio, payload.data(), 880);
    }
    ASSERT_EQ(fs::file_size(file), 1000000u);

    Collector seen;
    auto* p = new HookPlayer(nullptr);
    p->OnStatus = [&](int32_t cam, int32_t f, int32_t, int32_t code, const char* t, int32_t n) {
        seen.report(cam, f, code, t, n);
    };
    p->set_file(file.string());
    p->turn_hook();  // opens the file, reads the first record
    EXPECT_TRUE(p->container());
    EXPECT_EQ(p->file_position(), 1100);

    const struct {
        int32_t percent;
        int64_t position;
    } cases[] = {{50, 500000}, {150, 1000000}, {-5, 0}, {0, 0}, {33, 330000}, {100, 1000000}};
    for (const auto& c : cases) {
        p->seek(c.percent);
        EXPECT_EQ(p->file_position(), c.position) << c.percent;
        EXPECT_TRUE(p->reading());
    }
    p->turn_hook();  // at the end: report 21, file released
    ASSERT_EQ(seen.reports().size(), 1u);
    EXPECT_EQ(seen.reports()[0].code, 21);
    EXPECT_EQ(p->file_position(), -1);
    EXPECT_FALSE(p->reading());

    p->seek(70);  // an ended player plays again from the start
    EXPECT_TRUE(p->reading());
    p->turn_hook();
    EXPECT_EQ(p->file_position(), 1100);
    p->Terminate();  // never launched: freed at once
}

TEST(LocalPlayer, PushedFramesGiveInputFillMinus1024000)
{
    GateClock clock;
    vh::Tcli_conn_main session(&clock);
    const Bytes big(1500000 - vh::jov_packet::kHeadSize, 0x00);  // with its packet head: 1,500,000 bytes waiting

    EXPECT_EQ(session.LocalFrame(5, big.data(), 100, 25, 0, 0), 1);  // no playlist yet
    session.LocalPlayback(5, "", 0, "stream_play");
    session.LocalPlayback(6, "", 0, "stream_play");
    EXPECT_EQ(session.LocalFrame(9, big.data(), 100, 25, 0, 0), 1);   // unknown file id
    EXPECT_EQ(session.LocalFrame(5, big.data(), 100, 25, 2, 0), 1);   // not video nor audio
    EXPECT_EQ(session.LocalFrame(5, big.data(), 100, 25, 15, 0), 1);  // audio: traced, dropped
    TPlayLocal_Media_Thread* p5 = session.playlist()->find(5);
    EXPECT_FALSE(p5->is_started());

    clock.freeze();
    EXPECT_EQ(session.LocalFrame(5, big.data(), 0, 25, 0, 10), -1024000);  // starts the decoder
    ASSERT_TRUE(clock.wait_parked(1));                                     // player 5's thread holds still
    EXPECT_EQ(session.LocalFrame(0, big.data(), int32_t(big.size()), 25, 0, 10), 476000);  // id 0: first player
    EXPECT_EQ(p5->decoder().input_bytes(), 1500000);
    EXPECT_EQ(session.playlist()->find(6)->decoder().input_bytes(), 0);

    // MPEG-4 frames into an H.264 player keep its decoder; the header follows the frame.
    session.LocalFrame(5, big.data(), 10, 30, 1, 42);
    EXPECT_EQ(p5->codec(), 28);
    EXPECT_EQ(TPlayLocal_Media_Thread::media_header_byte(p5->media_header(), 4) & 0x0F, 1);
    EXPECT_EQ(TPlayLocal_Media_Thread::media_header_byte(p5->media_header(), 5), 42);
    EXPECT_EQ(TPlayLocal_Media_Thread::media_header_byte(p5->media_header(), 3), 30);

    session.LocalSpeed(5, 4);
    EXPECT_EQ(p5->interval(), p5->base_interval() / 4);
    session.LocalPlayback(5, "", 0, "pause");
    session.LocalPlayback(5, "", 0, "stop");
    EXPECT_EQ(session.playlist()->find(5), nullptr);
    clock.thaw();
}

TEST(LocalPlayer, SessionPassesEndOnlyWhileStartedAndNeverPasses26)
{
    const fs::path dir = tmp_dir("session");
    write_raw(dir / "a.264", frames(8));
    FastClock clock;
    Collector host;
    std::mutex events_lock;
    std::vector<std::pair<int32_t, std::string>> events;
    {
        vh::Tcli_conn_main session(&clock);
        session.SetEventSink([&](int32_t code, void* data, int32_t len) {
            if (code == VIDHUB_EV_FRAME) return host.picture(*static_cast<TFrameEvent*>(data));
            std::lock_guard<std::mutex> g(events_lock);
            events.emplace_back(code, std::string(static_cast<char*>(data), size_t(len)));
        });
        session.set_started(true);
        session.LocalPlayback(3, (dir / "missing.264").string(), 0, "play");
        session.LocalPlayback(4, (dir / "a.264").string(), 0, "play");
        ASSERT_TRUE(wait_for([&] {
            std::lock_guard<std::mutex> g(events_lock);
            return !events.empty();
        }));
        EXPECT_FALSE(session.playlist()->find(3)->reading());
        session.set_started(false);
        session.PlayLocalFile((dir / "a.264").string());  // file id -1
        ASSERT_TRUE(wait_for([&] { return !session.playlist()->find(-1)->reading(); }));
    }
    ASSERT_EQ(events.size(), 1u);  // no 26 for the missing file, no 21 while not started
    EXPECT_EQ(events[0].first, 21);
    EXPECT_EQ(events[0].second, "cam_id=-1,file_id=4,");
    bool saw_minus_one = false;
    for (const Picture& p : host.pictures())
        saw_minus_one |= p.file == -1;
    EXPECT_TRUE(saw_minus_one);  // pictures reach the host in any state
}

}  // namespace
