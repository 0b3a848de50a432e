// The stream thread, its turns run by the test in virtual time: media types
// and their routes, info records, the end of a recorded file, recording, and
// seek, file switch, speed-up and upstream frames on a loopback connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "ex_funcs.h"
#include "file_size_limit.h"
#include "h264_fixture.h"
#include "jov_frames.h"
#include "stream_fixture.h"
#include "vendor_player.h"

using namespace vh;
using namespace streamtest;

namespace {

// Wires a stream thread and its connection to the test. Frames come in by Feed, or over a loopback
// connection when an address is given; events land in `events` and shown pictures are counted.
// Nothing moves between calls: the thread does its work only when a test feeds it or runs a turn.
struct Rig {
    nettest::TestClock clock;
    Events events;
    Manual* t;
    Probe* conn;
    int shown = 0;
    // Stays -1 until a file end event comes, so it also tells a waiting loop that the event has
    // not been seen yet.
    int shown_at_end = -1;

    Rig(int32_t cam, int32_t file, const std::string& address = {}) : t(new Manual(&clock))
    {
        auto c = std::make_unique<Probe>(kModePlay, "TOK", cam, file, "KEY", &clock);
        // Kept because SetConnection takes over the unique_ptr below. The pointer is good only as
        // long as the thread holds this connection.
        conn = c.get();
        auto record = events.hook();
        c->OnStreamEvent = [this, record](int32_t cm, int32_t f, int32_t m, int32_t code, const void* d, int32_t n) {
            // Copies the count while the event is being delivered, so pictures shown afterwards
            // cannot hide an end reported too early.
            if (code == kStreamEvFileEnd) shown_at_end = shown;
            record(cm, f, m, code, d, n);
        };
        // Without an address the connection is never made active, and frames reach the thread
        // through Feed alone.
        if (!address.empty()) {
            c->SetAddressList(address);
            c->SetActive(true);
        }
        t->SetIds(cam, file, kModePlay);
        t->SetConnection(std::move(c));
        t->OnFrame = [this](Tjov_Video_Dec_Thread*, int, TVideoFrame*, const uint8_t*) { ++shown; };
    }
    ~Rig() { t->Close(); }  // never launched: freed at once, with its connection
    void Feed(const std::string& frame)
    {
        // Both pointers look into the caller's string, header first and payload kHeaderSize bytes
        // on, so they hold only for the length of this call.
        const auto* p = reinterpret_cast<const uint8_t*>(frame.data());
        t->HandleMediaFrame(p, p + kHeaderSize);
    }
    void Turns(int n)
    {
        for (int i = 0; i < n; ++i)
            t->turn();
    }
};

std::string bytes_of(const fixture::Packet& p) { return std::string(p.begin(), p.end()); }

// Low byte first, whatever the host's byte order: 0x11223344 becomes 44 33 22 11.
std::string le32(uint32_t v)
{
    std::string s(4, '\0');
    for (int k = 0; k < 4; ++k)
        s[k] = static_cast<char>(v >> (8 * k));
    return s;
}

TEST(MediaThread, MediaTypesAndTheirRoutes)
{
    for (int type = 0; type <= 15; ++type) {
        // A new rig for each type, since a video type leaves the thread started and would spoil
        // the check for the next one.
        Rig r(5, 7);
        r.Feed(media_frame(type, "\x01\x02\x03", 25, 40));
        const bool video = type <= 9;
        EXPECT_EQ(r.t->is_started(), video) << type;
        if (video) {
            EXPECT_EQ(r.t->codec(), jov_codec_of_encoder(type)) << type;
            EXPECT_EQ(r.t->frame_rate(), 25);
        }
        const auto ev = r.events.all();
        // Types 11 and 15 go straight out as one event with payload and header. The others give no
        // event: 0 to 9 start the decoder instead, and a type 14 payload of three bytes cannot
        // hold the 8-byte head of an info record.
        if (type == 11 || type == 15) {
            ASSERT_EQ(ev.size(), 1u) << type;
            EXPECT_EQ(ev[0].code, type == 11 ? kStreamEvType11 : kStreamEvAudio);
            EXPECT_EQ(ev[0].len, 3);
            EXPECT_EQ(ev[0].data, "\x01\x02\x03");
            EXPECT_EQ(ev[0].frame_header, media_frame(type, "\x01\x02\x03", 25, 40).substr(0, 8));
            EXPECT_EQ(ev[0].cam, 5);
            EXPECT_EQ(ev[0].file, 7);
        } else {
            EXPECT_TRUE(ev.empty()) << type;
        }
    }
    // The loop compares the thread with this same mapping, so one fixed value is needed to pin the
    // mapping itself.
    EXPECT_EQ(jov_codec_of_encoder(0), jov_codec::kH264);
}

TEST(MediaThread, FrameRateOfTheFirstVideoFrame)
{
    // Rates of zero or below fall back to 12; positive ones are taken as they are.
    const struct {
        int rate, want;
    } rows[] = {{25, 25}, {0, 12}, {-5, 12}, {127, 127}};
    for (const auto& row : rows) {
        Rig r(5, 0);
        r.Feed(media_frame(0, "x", row.rate));
        EXPECT_EQ(r.t->frame_rate(), row.want) << row.rate;
    }
}

TEST(MediaThread, InfoRecords)
{
    // Forty different bytes, 0x40 to 0x67, so that a copy from the wrong offset shows up in the
    // comparison.
    std::string data;
    for (int i = 0; i < 40; ++i)
        data += static_cast<char>(0x40 + i);
    // Builds the 8-byte record head, with kind in bytes 1-2 and claimed length in bytes 3-4, low
    // byte first: kind 11 claiming 30 gives 0b 00 1e 00. The claim is separate from the data so
    // that a row can promise more than it carries.
    auto info = [](int kind, int claimed, const std::string& d) {
        std::string p(8, '\0');
        p[0] = 9;  // not read
        p[1] = static_cast<char>(kind);
        p[2] = static_cast<char>(kind >> 8);
        p[3] = static_cast<char>(claimed);
        p[4] = static_cast<char>(claimed >> 8);
        p[5] = p[6] = p[7] = 'z';  // not read
        return media_frame(14, p + d);
    };
    const std::string head = le32(5) + le32(7);
    const std::string zeros64(64, '\0');
    // A kind 11 record is the two ids and exactly 24 data bytes, 32 in all: 30 bytes are cut, 10
    // are padded with 14 zeros. Kind 12 gives 8 + 64 + 4 + 4 + 8 = 88 bytes, taking data bytes 0-3
    // and 8-11 and skipping 4-7.
    const struct Row {
        std::string frame;
        int32_t code;  // 0: no event
        std::string record;
    } rows[] = {
        {info(11, 24, data.substr(0, 24)), kStreamEvInfoShort, head + data.substr(0, 24)},
        {info(11, 30, data.substr(0, 30)), kStreamEvInfoShort, head + data.substr(0, 24)},
        {info(11, 10, data.substr(0, 10)), kStreamEvInfoShort, head + data.substr(0, 10) + std::string(14, '\0')},
        {info(11, 24, data.substr(0, 10)), 0, ""},  // shorter than it claims
        {info(12, 16, data.substr(0, 16)), kStreamEvInfoLong,
         head + zeros64 + data.substr(0, 4) + data.substr(8, 4) + std::string(8, '\0')},
        {info(12, 40, data.substr(0, 16)), 0, ""},
        {info(5, 4, data.substr(0, 4)), 0, ""},
        {media_frame(14, "\x00\x0b\x00\x00"), 0, ""},  // no room for the record's head
    };
    for (const Row& row : rows) {
        Rig r(5, 7);
        r.Feed(row.frame);
        const auto ev = r.events.all();
        if (row.code == 0) {
            EXPECT_TRUE(ev.empty());
            continue;
        }
        ASSERT_EQ(ev.size(), 1u);
        EXPECT_EQ(ev[0].code, row.code);
        EXPECT_EQ(ev[0].len, static_cast<int32_t>(row.record.size()));
        EXPECT_EQ(ev[0].data, row.record);
    }
}

// Vendor equipment sends its stream header record before any video: the
// header must survive the decoder's start and open the vendor stream.
TEST(MediaThread, VendorHeaderRecordBeforeAnyVideoOpensTheVendorStream)
{
    Rig r(5, 7);
    std::string p(8, '\0');
    p[1] = 4;
    p[3] = 40;
    // The count is shared by the whole process, so the test compares against its value beforehand,
    // not against zero.
    const int32_t ports = vendor_player::ports_in_use();
    r.Feed(media_frame(14, p + std::string(40, 'H')));
    EXPECT_EQ(r.t->decoder().codec_id(), jov_codec::kVendor);
    EXPECT_EQ(r.t->decoder().input_bytes(), jov_packet::kHeadSize + 40);
    EXPECT_TRUE(r.events.all().empty());
    // The explicit length is needed because the literal starts with a zero byte and would
    // otherwise end there.
    r.Feed(media_frame(6, std::string("\x00\x00\x01\xBA", 4)));
    r.Turns(5);
    EXPECT_EQ(vendor_player::ports_in_use(), ports + 1);
}

// A recorded file delivered in one burst: event 21 comes once, after every
// picture of it was shown.
TEST(MediaThread, EndOfFileOnceEverythingWasShown)
{
    const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 10);
    ASSERT_EQ(packets.size(), 10u);
    const struct {
        int32_t file;
        bool ends;
    } rows[] = {{7, true}, {0, false}};
    for (const auto& row : rows) {
        Rig r(5, row.file);
        for (size_t i = 0; i < packets.size(); ++i)
            r.Feed(media_frame(0, bytes_of(packets[i]), 25, static_cast<int>((i + 1) * 10)));
        // Stops at the turn that reports the end. The row with file 0 never reports one and runs
        // all 5000 turns.
        for (int i = 0; i < 5000 && r.shown_at_end < 0; ++i)
            r.t->turn();
        // Turns after the end give a second event the chance to appear and be counted.
        r.Turns(500);
        EXPECT_EQ(r.events.count(kStreamEvFileEnd), row.ends ? 1u : 0u) << row.file;
        if (row.ends) {
            // Every picture the decoder could make (its parser keeps the very
            // last unit until a next start code that never comes).
            EXPECT_GE(r.shown_at_end, static_cast<int>(packets.size()) - 1);
            EXPECT_FALSE(r.t->is_started());
            EXPECT_EQ(r.events.of(kStreamEvFileEnd)[0].mode, kModePlay);
            EXPECT_EQ(r.events.of(kStreamEvFileEnd)[0].file, 7);
        }
    }
}

// The end of a recorded file lets out what the decoder still holds: every
// picture is shown before event 21, those kept back for B-frames too.
TEST(MediaThread, EveryPictureOfARecordedFileIsShownBeforeItsEnd)
{
    const struct {
        const char* name;
        std::vector<fixture::Packet> packets;
    } rows[] = {
        {"plain", fixture::h264(64, 48, 10)},
        {"b_frames", fixture::h264_with_b_frames(64, 48, 30, 2)},
        {"three_pictures", fixture::h264(64, 48, 3)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Rig r(5, 7);
        const size_t n = row.packets.size();
        for (size_t i = 0; i < n; ++i)
            r.Feed(media_frame(0, bytes_of(row.packets[i]), 25, static_cast<int>((i + 1) * 100 / n)));
        for (int i = 0; i < 5000 && r.shown_at_end < 0; ++i)
            r.t->turn();
        EXPECT_EQ(r.events.count(kStreamEvFileEnd), 1u);
        EXPECT_EQ(r.shown_at_end, static_cast<int>(n));
    }
}

TEST(MediaThread, RecordFileRules)
{
    const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) / "stream_record";
    // Files left by an earlier run would make the existence checks below pass or fail wrongly.
    std::filesystem::remove_all(dir);
    const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 5);
    // The extension picks the writer, in upper or lower case. With .mp4 the thread counts as
    // recording and the folder is made, but there is no writer and no file appears.
    const struct Row {
        std::string path;
        bool recording;
        std::string kind;
        bool written;
    } rows[] = {
        {(dir / "a" / "clip.mp4").string(), true, "", false},
        {(dir / "b" / "clip.FLV").string(), true, "flv", true},
        {(dir / "c" / "clip.Avi").string(), true, "avi", true},
        {"", false, "", false},
    };
    for (const Row& row : rows) {
        Rig r(5, 0);
        r.t->SetRecordFile(row.path);
        EXPECT_EQ(r.t->recording(), row.recording) << row.path;
        EXPECT_EQ(r.t->record_path(), row.path);
        EXPECT_EQ(r.t->writer_kind(), row.kind) << row.path;
        if (!row.path.empty()) {
            EXPECT_TRUE(std::filesystem::is_directory(std::filesystem::path(row.path).parent_path()));
        }
        // No turn runs in this test, so the file has to be filled by the frame handling itself and
        // by the closing call.
        for (const auto& p : packets)
            r.Feed(media_frame(0, bytes_of(p)));
        r.t->SetRecordFile("");  // closes the file
        EXPECT_FALSE(r.t->recording());
        EXPECT_EQ(r.t->writer_kind(), "");
        if (!row.path.empty()) {
            EXPECT_EQ(std::filesystem::exists(row.path), row.written) << row.path;
            if (row.written) {
                EXPECT_GT(std::filesystem::file_size(row.path), 0u);
            }
        }
    }
}

// A recording whose file cannot be created or stops growing ends with one
// event that names the file and the cause; the stream goes on.
TEST(MediaThread, RecordingThatCannotWriteEndsWithTheCause)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(::testing::TempDir()) / "stream_record_fails";
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::ofstream(dir / "plain") << "a file, not a folder\n";
    const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 30);
    const struct Row {
        fs::path path;
        rlim_t limit;  // 0: none
        std::string cause;
    } rows[] = {
        {dir / "plain" / "clip.flv", 0, "the file could not be created: Not a directory"},
        {dir / "full.flv", 600, "File too large"},
        {dir / "full.avi", 600, "File too large"},
    };
    for (const Row& row : rows) {
        Rig r(5, 0);
        {
            std::unique_ptr<filetest::FileSizeLimit> full;
            if (row.limit)
                full = std::make_unique<filetest::FileSizeLimit>(row.limit);
            r.t->SetRecordFile(row.path.string());
            for (const auto& p : packets)
                r.Feed(media_frame(0, bytes_of(p)));
        }
        EXPECT_FALSE(r.t->recording()) << row.path;
        const std::vector<Event> failed = r.events.of(kStreamEvRecordFailed);
        ASSERT_EQ(failed.size(), 1u) << row.path;
        EXPECT_EQ(failed[0].data, "cam_id=5,file_id=0,saveto=" + url_encode(row.path.string()) +
                                      ",error=" + url_encode(row.cause) + ",");
        if (row.limit) {
            EXPECT_LE(fs::file_size(row.path), row.limit);
        }
        r.Turns(3);  // no second report
        EXPECT_EQ(r.events.count(kStreamEvRecordFailed), 1u);
    }
    fs::remove_all(dir);
}

TEST(MediaThread, OperationsOnTheConnection)
{
    nettest::Listener listener;
    Rig r(5, 7, listener.address());
    for (int i = 0; i < 1000 && !listener.Pending(); ++i)
        r.t->turn();
    nettest::Peer peer = listener.Accept();
    ASSERT_TRUE(peer.valid());
    FrameReader reader(&peer);
    // Client and peer share this one thread, so each try runs a turn before it reads; waiting on
    // the reader alone would never let the client send.
    auto client_frame = [&]() -> std::optional<Frame> {
        std::optional<Frame> f;
        nettest::wait_until([&] {
            r.t->turn();
            return (f = reader.Next(1)).has_value();
        });
        return f;
    };
    auto client_text = [&] {
        const auto f = client_frame();
        return f && f->text() ? f->payload : std::string("<none>");
    };
    EXPECT_EQ(client_text(), "getf ct=TOK,k=KEY,cam=5,f=7,,type=win32,");
    // The same kind of call succeeds further down, once the peer's setf has been answered.
    EXPECT_FALSE(r.t->SendUpstreamMedia(15, 0, 0, 0, reinterpret_cast<const uint8_t*>("ab"), 2));  // not accepted
    ASSERT_TRUE(peer.Send(text_frame("setf v=1,")));
    EXPECT_EQ(client_text(), "rsetf v=1,");

    r.t->Seek(120);
    // Checked before the next turn: the seek itself empties the prebuffer, without waiting for the
    // peer.
    EXPECT_EQ(r.t->prebuffer_count(), 0);
    EXPECT_EQ(client_text(), "sekp t=TOK,k=KEY,cam=5,file_id=7,pos=120,o=120,");
    r.t->SendSpeedUp();
    EXPECT_EQ(client_text(), "speed++");

    ASSERT_TRUE(r.t->SendUpstreamMedia(15, 3, 0x11223344, 0x55667788, reinterpret_cast<const uint8_t*>("ab"), 2));
    const auto up = client_frame();
    ASSERT_TRUE(up.has_value());
    // Byte 3 is the second argument, byte 4 the type 15, and 0x14 the payload length: 1 + 4 * 4 +
    // 1 + 2 = 20.
    EXPECT_EQ(up->header, std::string("\x08\x00\x00\x03\x0f\x00\x14\x00", 8));
    // The last two numbers travel in the reverse of their argument order, and the word after the
    // camera id is 0 although file 7 is open.
    EXPECT_EQ(up->payload, std::string("\x77", 1) + le32(5) + le32(0) + le32(0x55667788) + le32(0x11223344) +
                               std::string(1, '\0') + "ab");

    // Another file on the same connection, accepted and reported again.
    r.t->SwitchFile(5, 8, kModePlay);
    // The new id holds at once, before the peer has heard of the switch.
    EXPECT_EQ(r.t->file(), 8);
    EXPECT_EQ(client_text(), "getf ct=TOK,k=KEY,cam=5,f=8,,type=win32,");
    ASSERT_TRUE(peer.Send(text_frame("setf v=1,")));
    EXPECT_EQ(client_text(), "rsetf v=1,");
    const auto accepted = r.events.of(kStreamEvAccepted);
    // One event for each setf, so a switch is reported like a first acceptance.
    ASSERT_EQ(accepted.size(), 2u);
    EXPECT_EQ(accepted[1].file, 8);
    EXPECT_EQ(listener.Pending(), false);  // still the first connection
}

TEST(MediaThread, LiveStreamsDoNotAskForSpeed)
{
    nettest::Listener listener;
    Rig r(5, 0, listener.address());
    for (int i = 0; i < 1000 && !listener.Pending(); ++i)
        r.t->turn();
    nettest::Peer peer = listener.Accept();
    FrameReader reader(&peer);
    std::optional<Frame> f;
    // The opening request has to be read first; were it still queued, the pending count below
    // would not be about the speed-up.
    nettest::wait_until([&] {
        r.t->turn();
        return (f = reader.Next(1)).has_value();
    });
    ASSERT_TRUE(f.has_value());
    r.t->SendSpeedUp();
    // File 0 makes this a live stream, so the call queues nothing. No turn runs in between that
    // could have sent it already.
    EXPECT_EQ(r.conn->SendPending(), 0);
}

}  // namespace
