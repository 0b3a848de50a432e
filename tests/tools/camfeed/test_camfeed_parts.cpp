// camfeed's pieces: the cutting of frames into media frames, the pacing, the
// channel bookkeeping and event lines, and both frame sources (a set made by
// dvrgen, a raw H.264 file made with libx264).
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "events.h"
#include "frame_source.h"
#include "h264_fixture.h"
#include "loopback.h"
#include "pacer.h"
#include "publisher.h"
#include "tool_fixture.h"
#include "vidhub_cam.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// frame_pieces must cut a frame into runs of at most 65535 bytes, the most that the two size bytes
// of the header can carry. 140000 bytes give 65535 + 65535 + 8930, and 65536 leaves a last piece
// of one byte.
TEST(FramePieces, CutAtTheLargestPayloadWithTheLiveHeader)
{
    struct Case {
        size_t size;
        std::vector<size_t> pieces;
    };
    const Case cases[] = {
        {1, {1}},
        {65535, {65535}},
        {65536, {65535, 1}},
        {140000, {65535, 65535, 8930}},
    };
    // One buffer as long as the largest case serves them all; each case passes only its own size.
    std::vector<uint8_t> frame(140000, 7);
    for (const Case &c : cases) {
        const std::vector<camfeed::Piece> pieces = camfeed::frame_pieces(frame.data(), c.size, 25);
        ASSERT_EQ(pieces.size(), c.pieces.size()) << c.size;
        // Offset of the current piece in the frame. Payloads are compared as pointers, so the
        // pieces have to point into the caller's frame and be neither copied nor reordered.
        size_t at = 0;
        for (size_t k = 0; k < pieces.size(); ++k) {
            const uint8_t *h = pieces[k].header;
            EXPECT_EQ(h[0], 8);
            EXPECT_EQ(h[1], 0);
            EXPECT_EQ(h[3], 25);
            EXPECT_EQ(h[4], 0); // video, not a text
            EXPECT_EQ(h[5], 0);
            // The size is stored low byte first: 8930 is 0x22E2, so h[6] is 0xE2 and h[7] is 0x22.
            EXPECT_EQ(static_cast<size_t>(h[6] | h[7] << 8), c.pieces[k]);
            EXPECT_EQ(pieces[k].payload, frame.data() + at);
            at += c.pieces[k];
        }
    }
}

// Every time is passed in, so the schedule is checked without sleeping. The calls build on each
// other: each NextDue moves the schedule of the same pacer on by one frame.
TEST(Pacer, FramesFollowAtTheIntervalAndALongStallStartsAgainFromNow)
{
    camfeed::Pacer pacer(25);
    const auto t0 = camfeed::Pacer::Clock::time_point(100s);
    // The first call sets the start of the schedule and is due at once.
    EXPECT_EQ(pacer.NextDue(t0), t0);
    // 25 frames a second make an interval of 40 ms, counted from the previous due time and not
    // from the moment of the call.
    EXPECT_EQ(pacer.NextDue(t0 + 1ms), t0 + 40ms);
    // Somewhat late: the schedule holds (the frames catch up).
    EXPECT_EQ(pacer.NextDue(t0 + 500ms), t0 + 80ms);
    // More than a second behind: no burst, start again.
    EXPECT_EQ(pacer.NextDue(t0 + 3s), t0 + 3s);
    // After the new start the interval counts from t0 + 3s; nothing of the old schedule, whose
    // next time was t0 + 120ms, is left.
    EXPECT_EQ(pacer.NextDue(t0 + 3s), t0 + 3s + 40ms);
    // A rate of 0 falls back to the interval of 25 frames a second, which avoids a division by
    // zero.
    EXPECT_EQ(camfeed::Pacer(0).interval(), camfeed::Pacer(25).interval());
}

// Only the first channel to open yields start, and only the closing of the last one yields stop;
// what happens in between yields none.
TEST(ChannelSet, PublishesWhileAnyChannelIsOpen)
{
    using Change = camfeed::ChannelSet::Change;
    struct Step {
        int32_t code;
        const char *text;
        Change change;
    };
    // The order of the steps matters, since each depends on the channels left open by those
    // before. A wanted event without a ch_id still opens a channel, and a disconnect drops
    // whatever is open: it yields stop if there was something to drop, otherwise none.
    const Step steps[] = {
        {VIDHUB_CAM_EV_LOGIN_OK, "", Change::none},
        {VIDHUB_CAM_EV_CHANNEL_WANTED, "s=a:1,k=K,ch_id=3,,token_id=T,", Change::start},
        {VIDHUB_CAM_EV_CHANNEL_WANTED, "s=a:1,k=K,ch_id=5,,token_id=T,", Change::none},
        {VIDHUB_CAM_EV_CHANNEL_CLOSED, "ch_id=3,", Change::none},
        {VIDHUB_CAM_EV_CHANNEL_CLOSED, "ch_id=5,", Change::stop},
        {VIDHUB_CAM_EV_CHANNEL_CLOSED, "ch_id=5,", Change::stop}, // stays stopped
        {VIDHUB_CAM_EV_CHANNEL_WANTED, "s=a:1,k=K,,token_id=T,", Change::start},
        {VIDHUB_CAM_EV_DISCONNECTED, "", Change::stop},
        {VIDHUB_CAM_EV_DISCONNECTED, "", Change::none},
    };
    // One set lives through all the steps; a new one for each step would lose the state under
    // test.
    camfeed::ChannelSet set;
    for (const Step &s : steps)
        EXPECT_EQ(set.Apply(s.code, s.text), s.change) << s.code << " " << s.text;
    EXPECT_TRUE(set.empty());
}

TEST(EventLine, NamesTheEventAndHidesTheStreamKey)
{
    struct Case {
        int32_t code;
        const char *text;
        const char *line;
    };
    // Only a field whose whole name is k, in either case, is masked, up to the next comma or the
    // end of the text. In "s=k=1,sk=2" the k= stands inside a value or ends a longer name, so both
    // stay readable. An unknown code is shown by its number.
    const Case cases[] = {
        {VIDHUB_CAM_EV_CONNECTED, "", "connected"},
        {VIDHUB_CAM_EV_CHANNEL_WANTED, "s=a:1,k=SECRET,ch_id=1,,token_id=T,",
         "channel wanted: s=a:1,k=***,ch_id=1,,token_id=T,"},
        // The agent reads the key whatever the case of its name.
        {VIDHUB_CAM_EV_CHANNEL_WANTED, "s=a:1,K=SECRET,ch_id=1,,token_id=T,",
         "channel wanted: s=a:1,K=***,ch_id=1,,token_id=T,"},
        {VIDHUB_CAM_EV_CHANNEL_WANTED, "k=SECRET", "channel wanted: k=***"},
        {VIDHUB_CAM_EV_CHANNEL_WANTED, "s=k=1,sk=2,ch_id=1,", "channel wanted: s=k=1,sk=2,ch_id=1,"},
        {VIDHUB_CAM_EV_COMMAND, "zoom z=1,", "camera command: zoom z=1,"},
        {VIDHUB_CAM_EV_SETTIME, "t=1,", "set time: t=1,"},
        {77, "x", "event 77: x"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(camfeed::event_line(c.code, c.text), c.line);
}

TEST(FrameSource, SetChannelLoopsOverItsFilesAtTheirFrameRate)
{
    const fs::path dir = tooltest::test_dir();
    ASSERT_EQ(tooltest::generate(dir / "set", {"--channels", "2", "--length", "2", "--files", "2"}).exit_code, 0);
    std::string error;
    auto source = camfeed::open_set_channel((dir / "set").string(), 2, error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->frame_rate(), 10);
    // Two files of 2 s at 10 fps: 40 frames, then the first again.
    std::vector<std::string> frames;
    // 45 reads go past the 40 frames of the channel, so the return to the first file happens
    // inside the loop.
    for (int i = 0; i < 45; ++i) {
        const uint8_t *data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(source->Next(data, size));
        // The bytes are copied, because the comparison comes after many more calls of Next.
        frames.emplace_back(reinterpret_cast<const char *>(data), size);
    }
    EXPECT_EQ(frames[40], frames[0]);
    // The length is given to the string because the literal begins with zero bytes and would
    // otherwise end at once.
    EXPECT_EQ(frames[0].compare(0, 4, std::string("\0\0\0\1", 4)), 0);
    // The set has two channels, so asking for a third must give null and an error that names it.
    EXPECT_EQ(camfeed::open_set_channel((dir / "set").string(), 3, error), nullptr);
    EXPECT_NE(error.find("channel 3"), std::string::npos) << error;
}

TEST(FrameSource, RawH264IsSplitIntoAccessUnitsAndLooped)
{
    const fs::path dir = tooltest::test_dir();
    const std::vector<fixture::Packet> packets = fixture::h264(64, 48, 6);
    // The packets are joined without any mark between them, so the source has to find the frame
    // borders in the stream itself.
    std::string bytes;
    for (const fixture::Packet &p : packets)
        bytes.append(reinterpret_cast<const char *>(p.data()), p.size());
    const fs::path file = dir / "raw.h264";
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is opened for reading.
    std::ofstream(file, std::ios::binary) << bytes;
    std::string error;
    auto source = camfeed::open_h264_file(file.string(), 12, error);
    ASSERT_NE(source, nullptr) << error;
    EXPECT_EQ(source->frame_rate(), 12);
    std::string joined;
    // One read more than there are packets, to see the source start again with the first.
    for (size_t i = 0; i < packets.size() + 1; ++i) {
        const uint8_t *data = nullptr;
        size_t size = 0;
        ASSERT_TRUE(source->Next(data, size));
        if (i < packets.size())
            EXPECT_EQ(size, packets[i].size()) << i;
        else
            EXPECT_EQ(size, packets[0].size()); // looped
        joined.append(reinterpret_cast<const char *>(data), size);
    }
    // joined also holds the repeated first packet, so only its beginning is compared with the
    // file.
    EXPECT_EQ(joined.substr(0, bytes.size()), bytes);

    // A file without any H.264 in it must be refused on opening, just like a missing one.
    std::ofstream(dir / "empty.h264") << "not video";
    EXPECT_EQ(camfeed::open_h264_file((dir / "empty.h264").string(), 25, error), nullptr);
    EXPECT_EQ(camfeed::open_h264_file((dir / "missing.h264").string(), 25, error), nullptr);
}

// An agent that only counts what it is sent.
struct CountingAgent {
    // Has to stay the first member: count_send gets a pointer to it and casts that back to the
    // whole agent.
    ICam_core_intf com;
    // The counters are atomic because frames arrive while the test's own thread reads them.
    std::atomic<int> frames{0};
    std::atomic<int> bytes{0};
};

// Stands in the send slot of the table. It counts only well-formed video frames with a payload,
// and takes their size from the header, low byte first.
int32_t count_send(ICam_core_intf *self, int32_t kind, const void *data)
{
    auto *agent = reinterpret_cast<CountingAgent *>(self);
    const auto *f = static_cast<const TCamFrame *>(data);
    if (kind == VIDHUB_CAM_SEND_FRAME && f->header[0] == 8 && f->payload) {
        ++agent->frames;
        agent->bytes += f->header[6] | f->header[7] << 8;
    }
    return 0;
}

class ThreeFrames : public camfeed::FrameSource {
public:
    bool Next(const uint8_t *&data, size_t &size) override
    {
        data = bytes_;
        // The sizes go 1, 2, 3, 1 and so on, which makes the byte total predictable from the
        // number of frames.
        size = 1 + (n_++ % 3);
        return true;
    }
    // A frame every 10 ms, so the short sleeps of the test would let several through if the
    // publisher did not hold back.
    int frame_rate() const override { return 100; }

private:
    uint8_t bytes_[3] = {0, 0, 1};
    int n_ = 0;
};

TEST(Publisher, SendsOnlyBetweenStartAndStop)
{
    // Only the send slot is filled; a call through any other would go through a null pointer.
    static const ICam_core_intfVtbl vtbl = {nullptr, nullptr, nullptr, nullptr, count_send, nullptr};
    // Declared outside the inner block so that it outlives the publisher, which holds a pointer to
    // it.
    CountingAgent agent{{&vtbl}};
    {
        camfeed::Publisher publisher(&agent.com, std::make_unique<ThreeFrames>());
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(agent.frames, 0); // nobody watches yet
        publisher.Start();
        ASSERT_TRUE(nettest::wait_until([&] { return publisher.sent() >= 6; }));
        publisher.Stop();
        std::this_thread::sleep_for(30ms); // a frame in hand may still go out
        // Taken after the pause, so that a frame already under way at Stop is counted here and not
        // as a late one.
        const int stopped_at = agent.frames;
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(agent.frames, stopped_at);
        // At least six frames were sent, two rounds of 1 + 2 + 3 bytes, hence 12.
        EXPECT_GE(agent.bytes, 12); // 1 + 2 + 3 bytes per three frames
    }
}

} // namespace
