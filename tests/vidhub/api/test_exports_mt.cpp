// The core's exports: version, instances and handles, the init record, event
// forwarding, and the dispatcher rows that work without a server.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "h264_fixture.h"
#include "ex_funcs.h"
#include "local_play_fixture.h"
#include "vidhub.h"
#include "vidhub_intf.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace fs = std::filesystem;
using vh::TVidhub_intf;

namespace {

// One callback as it was received. frame is filled for VIDHUB_EV_FRAME and text for other codes
// that bring data with a positive length; otherwise both stay zeroed or empty. The contents are
// copied, so a test can look at them after the callback has returned.
struct Event {
    int32_t user, code, len;
    std::string text;
    TFrameEvent frame;
};

std::mutex events_lock;  // guards events
// Shared by the tests of this file and not cleared between them, so a test that counts events
// calls take_events() first to drop leftovers.
std::vector<Event> events;

void record_ex(int32_t user, int32_t code, void* data, int32_t len)
{
    Event e{user, code, len, {}, {}};
    // A frame event arrives with len 0, as HandlesAndEventForwarding checks, so the code decides
    // how data is read, not the length.
    if (code == VIDHUB_EV_FRAME)
        e.frame = *static_cast<TFrameEvent*>(data);
    else if (data && len > 0)
        e.text.assign(static_cast<char*>(data), size_t(len));
    // The copy is finished before the lock is taken; only the push runs under it, because frames
    // can arrive while the test thread reads the list.
    std::lock_guard<std::mutex> g(events_lock);
    events.push_back(e);
}

// This callback form has no user argument. The marker -777 lets a test tell events that came
// through it from those of record_ex.
void record_plain(int32_t code, void* data, int32_t len) { record_ex(-777, code, data, len); }

// Swapping empties the shared list in one step under the lock, and the caller can then walk its
// own copy without holding it.
std::vector<Event> take_events()
{
    std::lock_guard<std::mutex> g(events_lock);
    std::vector<Event> out;
    out.swap(events);
    return out;
}

// The record stores the pointers it is given, so server and user must outlive its use. Fields not
// set here are zero. A user_value of 0 asks vidhub_init_ex to write the handle there.
TInitParams params(void* cb, const char* server, int32_t port, int32_t user_value = 0, const char* user = "op")
{
    TInitParams p{};
    p.callback = cb;
    p.user = user;
    p.password = "secret";
    p.server = server;
    p.port = port;
    p.user_value = user_value;
    return p;
}

// Passes the byte count without the terminating zero. The cast is needed because the export takes
// a non-const pointer.
int32_t conn_ex(int32_t h, int32_t code, const std::string& text)
{
    return vidhub_conn_ex(h, code, const_cast<char*>(text.c_str()), int32_t(text.size()));
}

// Commands carry a buffer's address as decimal text, and this produces that text. The longest
// int64_t takes 20 characters plus the zero, so 32 bytes are enough. The text does not keep the
// buffer alive; the caller must.
std::string addr(const void* p)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%" PRId64, int64_t(reinterpret_cast<intptr_t>(p)));
    return buf;
}

TEST(Exports, VersionAndInitRecordLayout)
{
    EXPECT_EQ(GetVersion(), 20110420);
    EXPECT_EQ(sizeof(TInitParams), 48u);
    // Offset 44 in a 48-byte record leaves four bytes, so user_value closes the record. A caller
    // built separately relies on this layout, so adding or reordering fields breaks it.
    EXPECT_EQ(offsetof(TInitParams, user_value), 44u);
}

// The port is appended as ":port," with a closing comma only when it is not 0 and the server has
// no colon after its first character. So ":host" with 6000 becomes ":host:6000,", while "a:1,b:2,"
// is passed on unchanged.
TEST(Exports, ConnectAddressRules)
{
    const struct {
        const char* server;
        int32_t port;
        const char* address;
    } cases[] = {
        {"10.0.0.5", 6000, "10.0.0.5:6000,"}, {"10.0.0.5:7000", 6000, "10.0.0.5:7000"}, {"10.0.0.5", 0, "10.0.0.5"},
        {":host", 6000, ":host:6000,"},  // a colon that is the first character does not count
        {"a:1,b:2,", 6000, "a:1,b:2,"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        TInitParams p = params(reinterpret_cast<void*>(&record_ex), c.server, c.port, 55);
        const int32_t h = vidhub_init_ex(&p);
        // Has to be an ASSERT: the lookup below is dereferenced and needs a valid handle.
        ASSERT_NE(h, 0);
        EXPECT_EQ(p.user_value, 55);  // a user value that is set stays
        EXPECT_EQ(vh::vidhub_instance_of_handle(h)->connect_address(), c.address);
        vidhub_done_ex(h);
    }
}

// The exports without a handle share one default instance. A second vidhub_init must update it in
// place, keeping the same object and session. The test starts by expecting that no default
// instance exists, so a test that creates one has to remove it again.
TEST(Exports, DefaultInstanceInitTwiceKeepsOneInstance)
{
    EXPECT_EQ(vidhub_conn(42, nullptr, 0), 0);  // no default instance yet
    TInitParams p = params(reinterpret_cast<void*>(&record_plain), "10.0.0.5", 6000, 0, "first");
    EXPECT_EQ(vidhub_init(&p), 0);
    TVidhub_intf* inst = vh::vidhub_default_instance();
    ASSERT_NE(inst, nullptr);
    vh::Tcli_conn_main* session = inst->session();
    // Port 0 this time, so the new address must carry neither a port nor the closing comma.
    TInitParams q = params(reinterpret_cast<void*>(&record_plain), "10.0.0.6", 0, 0, "second");
    vidhub_init(&q);
    EXPECT_EQ(vh::vidhub_default_instance(), inst);
    EXPECT_EQ(inst->session(), session);
    EXPECT_EQ(inst->user(), "second");  // not logged in: parameters change
    EXPECT_EQ(inst->connect_address(), "10.0.0.6");

    // The relay drops the user value (-1) and keeps the length rule.
    take_events();
    std::string text = "cam_id=-1,file_id=4,";
    // Calling the session's event entry directly tests the relay without a server.
    inst->OnSessionEvent(21, text.data(), int32_t(text.size()));
    const std::vector<Event> got = take_events();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].user, -777);
    EXPECT_EQ(got[0].code, 21);
    EXPECT_EQ(got[0].text, text);

    // An unknown code gives -1 while an instance exists, but 0 once there is none. The difference
    // shows whether the call reached an instance.
    EXPECT_EQ(vidhub_conn(999, nullptr, 0), -1);
    EXPECT_EQ(vidhub_done(), 0);
    EXPECT_EQ(vh::vidhub_default_instance(), nullptr);
    EXPECT_EQ(vidhub_conn(42, nullptr, 0), 0);
    EXPECT_EQ(vidhub_done(), 0);  // twice is harmless
}

TEST(Exports, HandlesAndEventForwarding)
{
    TInitParams p = params(reinterpret_cast<void*>(&record_ex), "srv", 0);
    const int32_t h = vidhub_init_ex(&p);
    ASSERT_NE(h, 0);
    EXPECT_EQ(p.user_value, h);  // user value 0: the handle goes into the record
    // A fresh record is needed, because the first call wrote its handle into p.user_value and a
    // set value would be kept.
    TInitParams p2 = params(reinterpret_cast<void*>(&record_ex), "srv", 0);
    const int32_t h2 = vidhub_init_ex(&p2);
    EXPECT_NE(h2, h);

    TVidhub_intf* inst = vh::vidhub_instance_of_handle(h);
    take_events();
    TFrameEvent frame{};          // what event 13 carries
    char text[99] = "cam_id=1,";  // what the others carry here
    // All five are sent with length 99. Codes 13, 42 and 43 must reach the callback with 0
    // instead, while 21 and 107 keep 99.
    for (int32_t code : {13, 42, 43, 21, 107})
        inst->OnSessionEvent(code, code == 13 ? (void*)&frame : text, 99);
    std::vector<Event> got = take_events();
    ASSERT_EQ(got.size(), 5u);
    for (const Event& e : got) {
        EXPECT_EQ(e.user, h);
        EXPECT_EQ(e.len, e.code == 13 || e.code == 42 || e.code == 43 ? 0 : 99) << e.code;
    }

    // Pushed frames through commands 42 and 43 come back as event 13.
    EXPECT_EQ(conn_ex(h, 42, "file_id=9,op=stream_play,"), -1);
    // The commands below pass only addresses, so frames stays in scope to the end of the test and
    // the buffers remain valid while the player uses them.
    const auto frames = fixture::h264(176, 144, 10);
    for (const auto& f : frames) {
        const std::string t = "file_id=9,media=" + addr(f.data()) + ",len=" + std::to_string(f.size()) +
                              ",fr=25,encoder=0,pos=37,";
        EXPECT_LT(conn_ex(h, 43, t), 0);  // far below the 1,024,000-byte mark
    }
    // Decoded frames arrive asynchronously, so the test polls, taking the lock to read the size.
    // Three of the ten pushed frames are enough.
    ASSERT_TRUE(local_play::wait_for([] {
        std::lock_guard<std::mutex> g(events_lock);
        return events.size() >= 3;
    }));
    for (const Event& e : take_events()) {
        EXPECT_EQ(e.user, h);
        EXPECT_EQ(e.code, 13);
        EXPECT_EQ(e.len, 0);
        EXPECT_EQ(e.frame.code, 13);
        // The commands named no cam_id, and the frame reports that as -1. The pos=37 sent with the
        // data comes back as percent.
        EXPECT_EQ(e.frame.cam_id, -1);
        EXPECT_EQ(e.frame.file_id, 9);
        EXPECT_EQ(e.frame.percent, 37);
        EXPECT_EQ(e.frame.zero, 0);
    }

    // Unknown handles do nothing and give 0.
    EXPECT_EQ(conn_ex(h + 1000, 42, "file_id=1,op=stream_play,"), 0);
    EXPECT_EQ(vidhub_done_ex(0), 0);
    EXPECT_EQ(vidhub_done_ex(h + 1000), 0);
    // From here on h is dead: commands give 0 instead of -1, the lookup gives null, and a second
    // done changes nothing.
    EXPECT_EQ(vidhub_done_ex(h), 0);
    EXPECT_EQ(conn_ex(h, 42, "file_id=1,op=stream_play,"), 0);
    EXPECT_EQ(vh::vidhub_instance_of_handle(h), nullptr);
    EXPECT_EQ(vidhub_done_ex(h), 0);
    vidhub_done_ex(h2);
}

// Two handle instances and the default one exist together, and a single unload must remove them
// all. Both handles come from the same record with user value 3, so the user value does not have
// to be unique.
TEST(Exports, UnloadFreesEveryInstance)
{
    TInitParams p = params(reinterpret_cast<void*>(&record_ex), "srv", 0, 3);
    const int32_t a = vidhub_init_ex(&p);
    const int32_t b = vidhub_init_ex(&p);
    TInitParams d = params(reinterpret_cast<void*>(&record_plain), "srv", 0);
    vidhub_init(&d);
    conn_ex(a, 42, "file_id=1,op=stream_play,");  // a session with a player
    vh::vidhub_intf_unload();                     // what library unload does
    EXPECT_EQ(vh::vidhub_instance_of_handle(a), nullptr);
    EXPECT_EQ(vh::vidhub_instance_of_handle(b), nullptr);
    EXPECT_EQ(vh::vidhub_default_instance(), nullptr);
    EXPECT_EQ(conn_ex(b, 42, "file_id=1,op=stream_play,"), 0);
    EXPECT_EQ(vidhub_conn(42, nullptr, 0), 0);
}

// Follows the count through the object's life: creation gives 1, a successful QueryInterface or
// AddRef raises it to 2, and the Release that returns 0 ends it.
TEST(Exports, InterfaceObjectCountsReferences)
{
    IVidhub_intf* intf = nullptr;
    Create_Vidhub_intf(&intf);
    ASSERT_NE(intf, nullptr);
    EXPECT_EQ(intf->lpVtbl->Conn(intf, 42, nullptr, 0), -1);  // before Init: no session, nothing done
    EXPECT_EQ(TVidhub_intf::of(intf)->session(), nullptr);

    const vidhub_guid iid = VIDHUB_IID_INTF;
    const vidhub_guid other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    void* out = nullptr;
    EXPECT_EQ(intf->lpVtbl->QueryInterface(intf, &iid, &out), 0);
    EXPECT_EQ(out, intf);
    EXPECT_EQ(intf->lpVtbl->QueryInterface(intf, &other, &out), VIDHUB_E_NOINTERFACE);
    // A refused interface clears the out pointer and adds no reference. The Release below would
    // otherwise return 2 instead of 1.
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(intf->lpVtbl->Release(intf), 1u);  // the reference QueryInterface added

    TInitParams p = params(reinterpret_cast<void*>(&record_ex), "srv", 0, 31);
    intf->lpVtbl->Init(intf, &p);
    // Data nil with len 5: the text is empty, the row still runs (the playlist appears).
    EXPECT_EQ(intf->lpVtbl->Conn(intf, 42, nullptr, 5), -1);
    ASSERT_NE(TVidhub_intf::of(intf)->session()->playlist(), nullptr);
    EXPECT_EQ(TVidhub_intf::of(intf)->session()->playlist()->size(), 0u);
    // Done drops the session but not the object, so the same pointer can be initialised again and
    // gets a new session.
    EXPECT_EQ(intf->lpVtbl->Done(intf), 0);
    EXPECT_EQ(intf->lpVtbl->Conn(intf, 42, nullptr, 0), -1);  // no session until Init
    intf->lpVtbl->Init(intf, &p);
    EXPECT_NE(TVidhub_intf::of(intf)->session(), nullptr);
    EXPECT_EQ(intf->lpVtbl->AddRef(intf), 2u);
    EXPECT_EQ(intf->lpVtbl->Release(intf), 1u);
    // After this call intf dangles and must not be used again.
    EXPECT_EQ(intf->lpVtbl->Release(intf), 0u);  // freed with its session
}

// Gives each dispatcher test its own instance. session_ is borrowed from that instance and is
// valid only until TearDown closes the handle.
class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TInitParams p = params(reinterpret_cast<void*>(&record_ex), "srv", 0, 1);
        h_ = vidhub_init_ex(&p);
        session_ = vh::vidhub_instance_of_handle(h_)->session();
    }
    void TearDown() override { vidhub_done_ex(h_); }
    int32_t h_ = 0;
    vh::Tcli_conn_main* session_ = nullptr;
};

// Commands that do run can answer -1 as well, so the return value proves little. The untouched
// playlist and writer count show that no row ran, although the text holds usable fields.
TEST_F(DispatcherTest, OtherCodesReturnMinusOneAndDoNothing)
{
    for (int32_t code : {-5, 0, 1, 2, 3, 9, 10, 12, 21, 31, 38, 45, 115, 1005, 99999}) {
        EXPECT_EQ(conn_ex(h_, code, "cam_id=5,file_id=3,op=play,fname=x,volume=50,"), -1) << code;
    }
    EXPECT_EQ(session_->playlist(), nullptr);
    EXPECT_EQ(session_->writer_count(), 0u);
}

TEST_F(DispatcherTest, TextRowsReadOnlyLenBytes)
{
    // No terminating zero: reading past len would leave the buffer.
    const std::string text = "file_id=3,op=stream_play,file_id=4";
    std::vector<char> exact(text.begin(), text.end());
    // The first 25 bytes are 10 for "file_id=3," and 15 for "op=stream_play,". The remaining
    // "file_id=4" lies beyond len and must not be seen.
    EXPECT_EQ(vidhub_conn_ex(h_, 42, exact.data(), 25), -1);  // "file_id=3,op=stream_play,"
    ASSERT_NE(session_->playlist()->find(3), nullptr);
    EXPECT_EQ(vidhub_conn_ex(h_, 42, exact.data(), 0), -1);  // len 0: empty text
    EXPECT_EQ(session_->playlist()->size(), 1u);
}

// Command 43 answers 1 and leaves the player unstarted when the address is missing or 0, the
// length is out of range, the encoder is not accepted or the file_id is unknown. Accepted data
// starts the player.
TEST_F(DispatcherTest, LocalFrameAddressRules)
{
    conn_ex(h_, 42, "file_id=2,op=stream_play,");
    const std::vector<uint8_t> bytes(1000, 0);
    const std::string a = addr(bytes.data());
    struct Case {
        std::string text;
        int32_t result;
    };
    // One field is wrong per row. 16777217 is one byte more than 16 MiB. The buffer holds just
    // 1000 bytes, so a row with a larger length must be refused before anything is read.
    const Case cases[] = {
        {"file_id=2,media=0,len=1000,encoder=0,", 1},         {"file_id=2,len=1000,encoder=0,", 1},
        {"file_id=2,media=" + a + ",len=-1,encoder=0,", 1},   {"file_id=2,media=" + a + ",len=16777217,encoder=0,", 1},
        {"file_id=2,media=" + a + ",len=1000,encoder=2,", 1}, {"file_id=2,media=" + a + ",len=1000,encoder=15,", 1},
        {"file_id=8,media=" + a + ",len=1000,encoder=0,", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(conn_ex(h_, 43, c.text), c.result) << c.text;
    EXPECT_FALSE(session_->playlist()->find(2)->is_started());
    const int32_t r = conn_ex(h_, 43, "file_id=2,media=" + a + ",len=1000,encoder=0,fr=25,");
    // The answer is the amount waiting minus 1,024,000. One packet counts as 1000 bytes plus its
    // head, which makes this an upper bound; if the thread has already taken the packet, the
    // answer is lower.
    EXPECT_LE(r, 1000 + vh::jov_packet::kHeadSize - 1024000);  // the thread may already have taken the packet
    EXPECT_TRUE(session_->playlist()->find(2)->is_started());

    // Both speed commands name file_id 2, so cam_id alone decides: 5 leaves the local player at 0,
    // and -1 sets it to 4.
    conn_ex(h_, 39, "cam_id=5,file_id=2,speed=4,");  // a network stream: not the local player
    EXPECT_EQ(session_->playlist()->find(2)->speed_value(), 0);
    conn_ex(h_, 39, "cam_id=-1,file_id=2,speed=4,");
    EXPECT_EQ(session_->playlist()->find(2)->speed_value(), 4);
}

// Command 110 opens a writer and returns its handle, 111 feeds it and 112 closes it.
TEST_F(DispatcherTest, WritersThroughCommands110To112)
{
    av_log_set_level(AV_LOG_ERROR);
    const fs::path dir = fs::path(DVR_TEST_TMP) / "exports" / "new folder";
    // Removes the parent too, so command 110 has to create both folder levels itself.
    fs::remove_all(dir.parent_path());
    // Commas separate the fields of a command, so a path containing one has to be encoded.
    const std::string saveto = vh::url_encode((dir / "a,b.mp4").string());
    const int32_t w = conn_ex(h_, 110, "saveto=" + saveto + ",video_id=0,audio_id=26,");
    ASSERT_GE(w, VIDHUB_WRITER_BASE);
    EXPECT_TRUE(fs::is_directory(dir));
    // The session owns the writer. This pointer must not be used after command 112 closes it.
    vh::TJOV_Create_Format_Stream* writer = session_->writer(uint32_t(w));
    ASSERT_NE(writer, nullptr);
    EXPECT_EQ(writer->kind_name(), "mp4");
    EXPECT_TRUE(writer->is_open());
    // MP4 stores H.264 units behind a length field instead of start codes.
    EXPECT_TRUE(writer->length_prefixed());
    EXPECT_EQ(writer->frame_rate(), 15);  // no frame_rate given
    EXPECT_EQ(writer->output_name(), (dir / "a,b.mp4").string());

    const auto frames = fixture::h264(176, 144, 20);
    // All 20 frames go out as one block in a single command 111. The duration check further down
    // shows that they were still counted as separate frames.
    std::vector<uint8_t> stream;
    for (const auto& f : frames)
        stream.insert(stream.end(), f.begin(), f.end());
    const std::string data = ",data=" + addr(stream.data()) + ",datalen=" + std::to_string(stream.size()) + ",";
    const std::string wid = std::to_string(w);
    // These rows have, in order, an unknown handle, audio data, no stream kind, a stream kind that
    // is no number, address 0, a negative length and a length above 16 MiB. They answer -1 just
    // like accepted data, so the missing header is the proof that nothing was written.
    for (const std::string& ignored :
         {"conv=99,video_or_audio=0" + data, "conv=" + wid + ",video_or_audio=1" + data, "conv=" + wid + data,
          "conv=" + wid + ",video_or_audio=x" + data, "conv=" + wid + ",video_or_audio=0,data=0,datalen=10,",
          "conv=" + wid + ",video_or_audio=0,data=" + addr(stream.data()) + ",datalen=-1,",
          "conv=" + wid + ",video_or_audio=0,data=" + addr(stream.data()) + ",datalen=16777217,"}) {
        EXPECT_EQ(conn_ex(h_, 111, ignored), -1);
        EXPECT_FALSE(writer->header_written()) << ignored;
    }
    EXPECT_EQ(conn_ex(h_, 111, "conv=" + wid + ",video_or_audio=0" + data), -1);
    EXPECT_TRUE(writer->header_written());

    for (const char* t : {"conv=99,", "conv=12345,", "conv=-1,"})
        conn_ex(h_, 112, t);
    EXPECT_EQ(session_->writer_count(), 1u);
    // Closing has to come before the file is opened for reading, because an ordinary MP4 gets its
    // index only when it is finished.
    EXPECT_EQ(conn_ex(h_, 112, "conv=" + wid + ","), -1);
    EXPECT_EQ(session_->writer_count(), 0u);

    AVFormatContext* ic = nullptr;
    ASSERT_EQ(avformat_open_input(&ic, (dir / "a,b.mp4").c_str(), nullptr, nullptr), 0);
    avformat_find_stream_info(ic, nullptr);
    EXPECT_EQ(ic->streams[0]->codecpar->codec_id, AV_CODEC_ID_H264);
    EXPECT_EQ(ic->nb_streams, 1u);  // the writer never gets an audio stream
    // 20 frames at 15 per second last about 1.33 s; one frame of deviation is allowed.
    EXPECT_NEAR(ic->duration / double(AV_TIME_BASE), 20 / 15.0, 1 / 15.0);
    avformat_close_input(&ic);

    // A file that cannot be created gives no handle and keeps no writer.
    fs::create_directories(dir);
    {
        std::ofstream(dir / "plain") << "a file where a folder should be";
    }
    // Three reasons for refusal: a place where no folder can be made, a parent that is a regular
    // file, and an extension without a container format.
    for (const fs::path& refused : {fs::path("/proc/no/a.flv"), dir / "plain" / "a.mp4", dir / "a.unknownformat"}) {
        const std::string text = "saveto=" + vh::url_encode(refused.string()) + ",video_id=0,frame_rate=25,";
        EXPECT_EQ(conn_ex(h_, 110, text), VIDHUB_NO_RESULT) << refused;
        EXPECT_FALSE(fs::exists(refused)) << refused;
    }
    EXPECT_EQ(session_->writer_count(), 0u);
}

// Writes that fail (here: a full device) are reported, not dropped: 111
// answers VIDHUB_WRITER_FAILED from the write on which the muxer meets the
// error, and 112 answers it too.
TEST_F(DispatcherTest, WriterOnAFullDeviceAnswersWriterFailed)
{
    av_log_set_level(AV_LOG_ERROR);
    const fs::path dir = fs::path(DVR_TEST_TMP) / "exports" / "full";
    fs::remove_all(dir);
    fs::create_directories(dir);
    // /dev/full can be opened, but writing to it fails with "no space left". The link gives it a
    // name ending in .flv, from which the container is chosen.
    fs::create_symlink("/dev/full", dir / "full.flv");
    const int32_t w = conn_ex(h_, 110, "saveto=" + vh::url_encode((dir / "full.flv").string()) + ",video_id=0,");
    ASSERT_GE(w, VIDHUB_WRITER_BASE);
    const auto frames = fixture::h264(352, 288, 24);
    std::vector<uint8_t> stream;
    for (const auto& f : frames)
        stream.insert(stream.end(), f.begin(), f.end());
    const std::string text = "conv=" + std::to_string(w) + ",video_or_audio=0,data=" + addr(stream.data()) +
                             ",datalen=" + std::to_string(stream.size()) + ",";
    // The muxer writes through a buffer: the error shows once it is flushed.
    int32_t r = VIDHUB_NO_RESULT;
    int writes = 0;
    // Repeats the same block until the answer changes. The limit of 200 keeps the test finite if
    // the error never appears.
    while (r == VIDHUB_NO_RESULT && writes < 200) {
        r = conn_ex(h_, 111, text);
        ++writes;
    }
    EXPECT_EQ(r, VIDHUB_WRITER_FAILED) << writes << " writes of " << stream.size() << " bytes";
    EXPECT_EQ(conn_ex(h_, 111, text), VIDHUB_WRITER_FAILED);  // it stays failed
    // Closing reports the failure and still removes the writer, so a second 112 finds nothing.
    EXPECT_EQ(conn_ex(h_, 112, "conv=" + std::to_string(w) + ","), VIDHUB_WRITER_FAILED);
    EXPECT_EQ(session_->writer_count(), 0u);
    EXPECT_EQ(conn_ex(h_, 112, "conv=" + std::to_string(w) + ","), VIDHUB_NO_RESULT);  // gone
}

}  // namespace
