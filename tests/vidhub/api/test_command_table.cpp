// The dispatcher's server rows: every command and the exact line it sends,
// the camera-control family with the direct-camera rule, and the rows that
// go to the streams. The session's Send is replaced by a recorder and its
// streams by a fake, so no connection is needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "../session/session_fakes.h"
#include "bitmap_fixture.h"
#include "ex_funcs.h"
#include "cli_main_unit.h"
#include "jov_bass.h"
#include "jov_volume.h"
#include "vidhub.h"
#include "vidhub_intf.h"

namespace fs = std::filesystem;
using session_test::FakeStreams;
using session_test::RecordingSession;
using vh::Tcli_conn_main;
using vh::TVidhub_intf;

namespace {

// One event as the callback got it. The length is kept beside the text because the text stays
// empty for frames and for events without data.
struct HostEvent {
    int32_t code;
    int32_t len;
    std::string text;
};

// Puts a real TVidhub_intf on top of a recording session and fake streams. What a command does
// shows up in two separate logs, the session's lines and calls_, so the order between a server
// line and a stream call is not recorded.
class CommandTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id and the test's name keep the folders of tests that run at the same time
        // apart.
        dir_ = fs::temp_directory_path() / ("vidhub_cmd_table_" + std::to_string(getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        // The factory keeps plain pointers to the session and the streams before it gives up
        // ownership of them. It captures this fixture, so it is taken out again once Init is done
        // and cannot be called for a later interface.
        TVidhub_intf::SetSessionFactory([this](vh::TJov_Clock*) {
            auto s = std::make_unique<RecordingSession>(dir_.string());
            auto streams = std::make_unique<FakeStreams>(&calls_);
            streams_ = streams.get();
            s->SetStreams(std::move(streams));
            session_ = s.get();
            return s;
        });
        intf_ = new TVidhub_intf;
        TInitParams p{};
        p.callback = reinterpret_cast<void*>(&CommandTable::on_event);
        p.user = "op";
        p.password = "pw";
        p.server = "127.0.0.1";
        p.port = 6000;
        p.user_value = 0;
        // Set before Init, because on_event uses current_ without a null check and an event may
        // arrive while Init runs.
        current_ = this;
        intf_->Init(&p);
        TVidhub_intf::SetSessionFactory({});
    }
    void TearDown() override
    {
        // Released while current_ still points here, so that an event sent during the release
        // finds its fixture.
        intf_->Release();
        current_ = nullptr;
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    static void on_event(int32_t, int32_t code, void* data, int32_t len)
    {
        HostEvent e{code, len, {}};
        // The text is taken by length, with no need for a closing zero byte; the bytes of a frame
        // are not text and are left out.
        if (data && len > 0 && code != VIDHUB_EV_FRAME) e.text.assign(static_cast<char*>(data), size_t(len));
        current_->events_.push_back(e);
    }
    int32_t conn(int32_t code, const std::string& text)
    {
        // An empty text goes in as a null pointer with length 0, so rows with "" also cover
        // commands called without data.
        return intf_->Conn(code, text.empty() ? nullptr : text.data(), int32_t(text.size()));
    }
    std::vector<std::string> take_lines()
    {
        std::vector<std::string> out;
        // The swap hands over the log and leaves it empty, so each check sees just what came after
        // the previous take.
        out.swap(session_->lines);
        return out;
    }
    std::vector<std::string> take_calls()
    {
        std::vector<std::string> out;
        out.swap(calls_);
        return out;
    }

    // The callback is a plain function without a pointer to its fixture, so it finds it here; this
    // allows one live fixture at a time.
    static inline CommandTable* current_ = nullptr;
    fs::path dir_;
    TVidhub_intf* intf_ = nullptr;
    RecordingSession* session_ = nullptr;
    FakeStreams* streams_ = nullptr;
    std::vector<std::string> calls_;
    std::vector<HostEvent> events_;
};

// A command with what it must leave in the two logs. An empty list means that nothing may appear
// there, not that it goes unchecked.
struct Row {
    int32_t code;
    const char* text;
    std::vector<std::string> lines;
    std::vector<std::string> calls;
};

TEST_F(CommandTable, EveryServerRowSendsItsLine)
{
    // The rows run in this order on one interface, so state left by a row is there for the next.
    // Texts are decoded and encoded again on the way: "a b" goes out as a+b, an encoded comma
    // stays %2C so that it cannot end the value, and a save path reaches the streams decoded.
    // Playing file 7 of camera 5 closes stream 5/7/0 and asks the server with f=7,c=5, while file
    // 0 does neither.
    const std::vector<Row> rows = {
        {VIDHUB_CMD_CLOSE_STREAM, "cam_id=4,file_id=9,", {}, {"close 4/9/0"}},
        {VIDHUB_CMD_PASSWORD, "opass=a b,npass=c%2Cd,", {"ps o=a+b,p=c%2Cd,"}, {}},
        {VIDHUB_CMD_LIVE_REQUEST, "cam_id=7,", {"rs i=7,t=0,"}, {}},
        {VIDHUB_CMD_DEVICE_LIST, "", {"getd v=0,a=0,o=0,m=0,rb=0,re=0,"}, {}},
        {VIDHUB_CMD_FILE_LIST, "cam_id=12,", {"getfl 12"}, {}},
        {VIDHUB_CMD_PLAY_FILE, "cam_id=5,file_id=7,pos=120,a=1,", {"getfs f=7,c=5,"}, {"close 5/7/0"}},
        {VIDHUB_CMD_PLAY_FILE, "cam_id=5,file_id=0,pos=120,", {}, {}},
        {VIDHUB_CMD_LIVE, "cam_id=12,", {"getsms c=12,"}, {"close 12/0/0"}},
        {VIDHUB_CMD_PLAY_FILE_AT, "cam_id=5,file_id=8,pos=3,", {"getfs f=8,c=5,"}, {"close 5/8/0"}},
        {VIDHUB_CMD_PAUSE_STREAM, "cam_id=5,file_id=8,", {}, {"pause 5/8"}},
        {VIDHUB_CMD_RESUME_STREAM, "cam_id=5,file_id=8,", {}, {"resume 5/8"}},
        {VIDHUB_CMD_SEARCH,
         "tag_id=T1,cam_id=3,time=2026-01-02,",
         {"search_recfile time=2026-01-02,cam_id=3,op=time,tag_id=T1,"},
         {}},
        {VIDHUB_CMD_LISTEN, "cam_id=6,op=1,", {"ca i=6,m=1,c=6,"}, {}},  // the player: session tests
        {VIDHUB_CMD_LISTEN, "cam_id=6,op=1,", {"ca i=6,m=1,c=6,"}, {}},  // one listening player
        {VIDHUB_CMD_LISTEN, "cam_id=6,op=0,", {"ca i=6,m=-1,c=6,"}, {}},
        {VIDHUB_CMD_LISTEN, "cam_id=6,file_id=9,op=1,", {}, {}},  // a played recording: nothing to ask the server
        {VIDHUB_CMD_LISTEN, "cam_id=6,file_id=9,op=0,", {}, {}},
        {VIDHUB_CMD_CV, "cam_id=6,op=1,", {"cv i=6,m=1,c=6,"}, {}},
        {VIDHUB_CMD_CV, "cam_id=6,op=2,", {"cv i=6,m=-1,c=6,"}, {}},
        {VIDHUB_CMD_ALARM_ON, "cam_id=3,", {"alarm c=3,v=1,"}, {}},
        {VIDHUB_CMD_ALARM_OFF, "cam_id=3,", {"alarm c=3,v=0,"}, {}},
        {VIDHUB_CMD_CAM_INFO, "cam_id=3,", {"cam_info cam_id=3,"}, {}},
        {VIDHUB_CMD_CAM_INFO, "", {"cam_info cam_id=0,"}, {}},
        {VIDHUB_CMD_DOWNLOAD,
         "cam_id=2,file_id=4,saveto=%2Ftmp%2Fa+b.264,",
         {"get_mfs "},
         {"download 2/4 /tmp/a b.264"}},
        {VIDHUB_CMD_DOWNLOAD, "cam_id=0,file_id=4,saveto=x,", {"get_mfs "}, {}},
        {VIDHUB_CMD_DELETE_FILE, "cam_id=3,fname=a.264,", {"delf c=3,f=a.264,"}, {}},
        {VIDHUB_CMD_NEXT_FILE, "cam_id=3,file_id=7,", {"cli_playfile_next cam_id=3,file_id=7,"}, {}},
        {VIDHUB_CMD_PREV_FILE, "cam_id=3,file_id=7,", {"cli_playfile_priv cam_id=3,file_id=7,"}, {}},
        {VIDHUB_CMD_RECORD_STREAM, "cam_id=3,file_id=0,saveto=%2Ftmp%2Fr.avi,enabled=1,", {}, {}},  // no stream
        {VIDHUB_CMD_SPEED, "cam_id=3,file_id=7,speed=2,", {}, {"speed 3/7 2"}},
        {VIDHUB_CMD_TEXT_TO_CAM, "cam_id=3,sn=S9,text=hi there,", {"text_cli2cam cam_id=3,sn=S9,text=hi+there,"}, {}},
        {VIDHUB_CMD_TALK, "cam_id=3,enabled=1,", {}, {"talk 3 on"}},
        {VIDHUB_CMD_GET_VM_CHANNEL, "a=1,", {"get_vm_channel a=1,"}, {}},
        {VIDHUB_CMD_CLEAR_VM_CHANNEL, "a=1,", {"clear_vm_channel a=1,"}, {}},
        {VIDHUB_CMD_CAM_ALL_CH_INFO, "cam_id=3,", {"cam_all_ch_info cam_id=3,"}, {}},
        {VIDHUB_CMD_LIST_CLF, "b=2,", {"cli_list_clf b=2,"}, {}},
        {VIDHUB_CMD_DELETE_CLF, "b=2,", {"cli_delete_clf b=2,"}, {}},
        {VIDHUB_CMD_P2P_CONNECT, "cam_id=90000001,", {"p2p_connect cam_id=90000001,"}, {}},
        {VIDHUB_CMD_DOWNLOAD_NAMED, "savepath=%2Fd,fname=x.264,cam_id=4,", {"get_mfs "}, {"download 4 x.264 /d"}},
        {VIDHUB_CMD_CLOSE_DIRECT_STREAM, "cam_id=90000001,", {}, {"close 90000001/0/0"}},
        {VIDHUB_CMD_SNAPSHOT_UPLOAD - 1000, "", {}, {}},  // an unknown code
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + r.text);
        // The result is the same for rows that send nothing and for the unknown code, so only the
        // two logs tell the rows apart.
        EXPECT_EQ(conn(r.code, r.text), VIDHUB_NO_RESULT);
        EXPECT_EQ(take_lines(), r.lines);
        EXPECT_EQ(take_calls(), r.calls);
    }
}

TEST_F(CommandTable, CameraControlFamilyAndTheDirectCameraRule)
{
    struct Cc {
        int32_t code;
        const char* word_and_suffix;
    };
    // The camera number replaces %s: code 21 with camera 5 must send "sr c=5,i=1".
    const Cc family[] = {{21, "sr c=%s,i=1"},  {22, "sr c=%s,i=-1"}, {23, "su c=%s,i=1"},   {24, "su c=%s,i=-1"},
                         {25, "sf c=%s,i=-1"}, {26, "sf c=%s,i=1"},  {27, "scan c=%s,i=1"}, {50, "sl c=%s,f=-1"},
                         {51, "sl c=%s,f=1"},  {52, "sa c=%s,f=-1"}, {53, "sa c=%s,f=1"}};
    auto line = [](const char* f, const char* cam) {
        char buf[64];
        std::snprintf(buf, sizeof buf, f, cam);
        return std::string(buf);
    };
    for (const Cc& c : family) {
        SCOPED_TRACE(c.code);
        // An ordinary camera: the server line, without a trailing comma.
        conn(c.code, "cam_id=5,");
        EXPECT_EQ(take_lines(), std::vector<std::string>{line(c.word_and_suffix, "5")});
        // A direct camera without a direct stream: nothing anywhere.
        conn(c.code, "cam_id=90000000,");
        EXPECT_TRUE(take_lines().empty());
        EXPECT_TRUE(take_calls().empty());
    }
    // With its direct stream (90000000, 0, 0) the word and text go to it.
    streams_->open.insert({90000000, 0, 0});
    // The same text that an ordinary camera sends to the server now goes to the stream, after the
    // camera number, and the server hears nothing.
    conn(21, "cam_id=90000000,");
    EXPECT_TRUE(take_lines().empty());
    EXPECT_EQ(take_calls(), std::vector<std::string>{"cam 90000000 sr c=90000000,i=1"});
    conn(VIDHUB_CMD_LIVE_REQUEST, "cam_id=90000000,");
    EXPECT_EQ(take_calls(), std::vector<std::string>{"cam 90000000 rs i=90000000,t=0,"});
    // A stream that is not direct does not take camera commands; the upper bound is inclusive.
    streams_->direct = false;
    conn(21, "cam_id=90000000,");
    EXPECT_TRUE(take_calls().empty());
    conn(21, "cam_id=100000000,");
    // Lines were last taken before the live request, so this exact match also shows that neither
    // that request nor code 21 on the stream that is not direct sent a line to the server.
    EXPECT_EQ(take_lines(), std::vector<std::string>{"sr c=100000000,i=1"});
    // The last number of the direct range, one below the ordinary camera just tried; without a
    // direct stream it sends no line.
    conn(21, "cam_id=99999999,");
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(CommandTable, PendingPlaybackSeeksOnceWhenTheStreamStarts)
{
    session_->set_started(true);
    conn(VIDHUB_CMD_PLAY_FILE, "cam_id=5,file_id=7,pos=120,a=1,");
    // The arguments are file, then camera, the reverse of OnStreamEvent below. The whole command
    // text is kept until the stream starts.
    EXPECT_EQ(session_->PendingPlayback(7, 5), "cam_id=5,file_id=7,pos=120,a=1,");
    // Drops what the play command itself logged, so the checks below see only the effect of the
    // events.
    take_lines();
    take_calls();
    streams_->open.insert({5, 7, 0});
    session_->OnStreamEvent(5, 7, 0, VIDHUB_EV_STREAM_ACCEPTED, nullptr, 0);
    // The same event a second time must not seek again, since the first one used up the pending
    // position; both still reach the host.
    session_->OnStreamEvent(5, 7, 0, VIDHUB_EV_STREAM_ACCEPTED, nullptr, 0);
    EXPECT_EQ(take_calls(), std::vector<std::string>{"seek 5/7 120"});
    EXPECT_TRUE(take_lines().empty());
    ASSERT_EQ(events_.size(), 2u);
    EXPECT_EQ(events_[0].code, VIDHUB_EV_STREAM_ACCEPTED);
    // The event came without data, so this text was built from its camera and file numbers.
    EXPECT_EQ(events_[0].text, "cam_id=5,file_id=7,");
    // Command 14 with pos > 0 on an open stream only seeks it.
    conn(VIDHUB_CMD_PLAY_FILE_AT, "cam_id=5,file_id=7,pos=30,");
    // No close and no getfs line here, unlike the table's row for this command, where the stream
    // was not open.
    EXPECT_EQ(take_calls(), std::vector<std::string>{"seek 5/7 30"});
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(CommandTable, VolumeRowsRoundTripWithoutAMixer)
{
    vh::jov_set_volume_mixer("vidhub_test_no_such_mixer");  // the gain stands in
    EXPECT_EQ(conn(VIDHUB_CMD_SET_VOLUME, "volume=75,"), VIDHUB_NO_RESULT);
    // The volume comes back as the result of the call itself, not as an event.
    EXPECT_EQ(conn(VIDHUB_CMD_GET_VOLUME, ""), 75);
    EXPECT_EQ(conn(VIDHUB_CMD_SET_VOLUME, "volume=0,"), VIDHUB_NO_RESULT);
    EXPECT_EQ(conn(VIDHUB_CMD_GET_VOLUME, ""), 0);
    EXPECT_TRUE(take_lines().empty());
    // The volume of 0 would otherwise stay in force for later tests in this process. The checks
    // above do not stop the test when they fail, so these two lines still run.
    vh::jov_set_output_gain(1.0);
    vh::jov_set_volume_mixer("default");
}

TEST_F(CommandTable, StoredCameraRows)
{
    conn(VIDHUB_CMD_STORE_CAMERA, "cam_id=90000005,cam_sn=SN5,cam_ip=10.1.1.5,cam_user=u,cam_pass=p,");
    conn(VIDHUB_CMD_LIST_STORED_CAMERAS, "");
    // One event in all, so storing a camera raises none; the test stops here on a wrong count
    // because events_[0] is read next.
    ASSERT_EQ(events_.size(), 1u);
    EXPECT_EQ(events_[0].code, VIDHUB_EV_STORED_CAMERAS);
    EXPECT_EQ(events_[0].len, 1);
    conn(VIDHUB_CMD_OPEN_STORED_CAMERA, "cam_id=90000005,");
    // The command names just the camera number; address, user and password must come from the
    // stored entry.
    EXPECT_EQ(take_calls(), std::vector<std::string>{"p2p 90000005 10.1.1.5 u p"});
    EXPECT_TRUE(take_lines().empty());
}

TEST_F(CommandTable, SnapshotUploadConvertsBitmapsAndKeepsThemUntilTheJpegIsWritten)
{
    struct Case {
        const char* name;     // created in dir_ with content (nothing when content is empty)
        std::string content;  //
        std::string params;   // after "file=<url-encoded path>,"
        const char* sent;     // the file handed to the streams; nullptr: nothing
        bool bmp_left;        // the given file is still there
    };
    // Seven pixels of three bytes make rows of 21 bytes, which a bitmap pads to 24, so the
    // conversion has to handle row padding.
    const std::string bmp = fixture::solid_bitmap24(7, 3, {10, 200, 30});
    // The delete flag works on converted bitmaps alone: the jpg keeps its file even with the flag
    // set, b.bmp goes, and the broken bitmap stays because no jpg was made from it. The spellings
    // .BMP and .Bmp must be taken as bitmaps too.
    const std::vector<Case> cases = {
        {"none.jpg", "", "cam_id=5,", nullptr, false},
        {"a shot.jpg", "jpeg bytes", "cam_id=5,del_bmp_while_done=1,", "a shot.jpg", true},
        {"b.bmp", bmp, "cam_id=6,del_bmp_while_done=1,", "b.jpg", false},
        {"c.BMP", bmp, "cam_id=7,del_bmp_while_done=0,", "c.jpg", true},
        {"d.Bmp", bmp, "cam_id=8,", "d.jpg", true},
        {"broken.bmp", "BM not a bitmap", "cam_id=9,del_bmp_while_done=1,", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path given = dir_ / c.name;
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before the command reads it.
        if (!c.content.empty()) std::ofstream(given, std::ios::binary) << c.content;
        EXPECT_EQ(conn(VIDHUB_CMD_SNAPSHOT_UPLOAD, "file=" + vh::url_encode(given.string()) + "," + c.params), -1);
        std::vector<std::string> want;
        if (c.sent) {
            const std::string cam = vh::param_get_text(c.params, "cam_id");
            want.push_back("upload " + cam + " upload_cap_pic " + (dir_ / c.sent).string());
            EXPECT_TRUE(fs::is_regular_file(dir_ / c.sent));
        } else {
            // A conversion that failed must not leave a partial jpg behind.
            EXPECT_FALSE(fs::exists(fs::path(given).replace_extension(".jpg")));
        }
        EXPECT_EQ(take_calls(), want);
        EXPECT_EQ(fs::exists(given), c.bmp_left);
        EXPECT_TRUE(take_lines().empty());
    }
}

}  // namespace
