// The chunk reader: every row of the chunk layout, info blocks, padding,
// resynchronisation and the key-frame search, on byte-exact files in memory.
#include "reader_fixture.h"

#include <functional>

namespace dvr::test {
namespace {

using feed::Chunk;
using feed::ChunkKind;

// Reference point for the timestamp cases below: one microsecond less is rejected, 3,660,000,000
// more is accepted. The value does not fit in 32 bits, so a truncated timestamp would show up as a
// wrong result.
constexpr std::uint64_t kBase = 7'000'000'000ULL;
// 65535 must come out of a track record as 65535; read as a signed 16-bit number it would print as
// -1.
const std::uint16_t kSensors[7] = {1000, 2000, 65535, 4, 5, 6, 255};

// The default date, 1 June, is the one the reader accepts in these tests. A case that passes
// another month or day expects the chunk to be refused with -1.
Bytes key_info(int month = 6, int day = 1)
{
    return rec::build_info(true, kSensors, 88, rec::position_from_degrees(22.5, 114.25), month, day);
}
// Built without a position and with speed 0. Put into a chunk marked as a key frame, this block
// makes the reader refuse the chunk, see ShortKeyInfoReadsDateAsZero.
Bytes other_info(int month = 6, int day = 1) { return rec::build_info(false, kSensors, 0, {}, month, day); }

// The payload mark is built from second 0 and frame 0 for each chunk, so its label names only the
// kind and the channel. Tests that must tell chunks of one channel apart use different lengths or
// timestamps.
Bytes video(int ch, bool key, std::uint64_t ts, std::size_t payload, const Bytes &info)
{
    Bytes out;
    rec::append_video_chunk(out, ch, key, ts, info, marked_payload('V', ch, 0, 0, payload));
    return out;
}
// The stored length field counts 4 bytes more than the payload: a payload of 1020 gives the
// largest accepted field, 1024, and one of 160 gives 164.
Bytes audio(int ch, std::size_t payload)
{
    Bytes out;
    rec::append_audio_chunk(out, ch, marked_payload('A', ch, 0, 0, payload));
    return out;
}
// Overwrites little-endian bytes of a chunk.
Bytes patch(Bytes b, std::size_t off, std::uint64_t v, int size)
{
    // The low byte goes first: 1025 (0x0401) written at offset 6 with size 2 puts 0x01 at 6 and
    // 0x04 at 7. There is no bounds check, so off + size must lie within the chunk.
    for (int k = 0; k < size; ++k)
        b[off + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (8 * k));
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
Bytes garbage(std::size_t n) { return Bytes(n, 0x5A); }

struct ChunkCase {
    const char *name;
    // A function rather than ready bytes, so a large file such as the 524288-byte payload is built
    // only when its own test runs.
    std::function<Bytes()> bytes;
    bool skip_mode;
    // A positive entry is a payload length, -1 a refused chunk and 0 the end, after which the test
    // stops reading.
    std::vector<int> results; // read_chunk results in order (the last is 0)
    int track_reports;
};

class ReadChunk : public ReaderTest, public testing::WithParamInterface<ChunkCase> {};

TEST_P(ReadChunk, ReturnsLengthsInvalidAndEndAsTheLayoutSays)
{
    const ChunkCase &c = GetParam();
    load(c.bytes());
    std::vector<int> got;
    // The limit turns a reader that never reaches the end into a failed comparison of 20 results
    // instead of a test that hangs.
    for (int guard = 0; guard < 20; ++guard) {
        Chunk chunk;
        const int n = feed::read_chunk(*state_, 0, c.skip_mode, chunk);
        // Stored before the check for 0, so the closing 0 is part of the expected list too.
        got.push_back(n);
        if (n == 0)
            break;
    }
    EXPECT_EQ(got, c.results);
    EXPECT_EQ(count(DVR_REPORT_TRACK), c.track_reports);
}

const ChunkCase kChunkCases[] = {
    {"KeyWithInfo", [] { return video(0, true, kBase, 13, key_info()); }, false, {13, 0}, 1},
    {"PaddingOf13Is3Then16HasNone",
     [] {
         // The reader has to step over payload plus padding, 13 + 3 bytes for the first chunk and
         // 16 + 0 for the second. A step that is too long would run past the next header and lose
         // its length from the results.
         return cat(
             {video(0, true, kBase, 13, {}), video(0, false, kBase + 1, 16, {}), video(0, false, kBase + 2, 5, {})});
     },
     false,
     {13, 16, 5, 0},
     0},
    {"GarbageBeforeHeaderIsSkipped",
     [] {
         return cat({garbage(37), video(0, false, kBase, 20, other_info())});
     },
     false,
     {20, 0},
     1},
    {"GarbageBetweenChunks",
     [] {
         return cat({video(0, true, kBase, 9, {}), garbage(5), video(0, false, kBase, 9, {})});
     },
     false,
     {9, 9, 0},
     0},
    {"OtherChannelIsInvalidThenResync",
     [] {
         // The foreign chunk costs exactly one -1. The next call has to find the following header
         // by itself and return 8.
         return cat({video(1, true, kBase, 24, {}), video(0, true, kBase, 8, {})});
     },
     false,
     {-1, 8, 0},
     0},
    {"Audio164Gives160", [] { return audio(0, 160); }, false, {160, 0}, 0},
    {"AudioLength7", [] { return patch(audio(0, 160), 6, 7, 2); }, false, {-1, 0}, 0},
    {"AudioLength8", [] { return patch(patch(audio(0, 4), 6, 8, 2), 4, 8, 2); }, false, {4, 0}, 0},
    {"AudioLength1024", [] { return audio(0, 1020); }, false, {1020, 0}, 0},
    {"AudioLength1025", [] { return patch(audio(0, 1020), 6, 1025, 2); }, false, {-1, 0}, 0},
    {"AudioCheckField7", [] { return patch(audio(0, 160), 4, 7, 2); }, false, {-1, 0}, 0},
    {"AudioOtherChannel", [] { return audio(2, 160); }, false, {-1, 0}, 0},
    {"TimestampBelowBase", [] { return video(0, true, kBase - 1, 8, {}); }, false, {-1, 0}, 0},
    {"TimestampAtOneHourOneMinute", [] { return video(0, true, kBase + 3'660'000'000ULL, 8, {}); }, false, {8, 0}, 0},
    {"TimestampPastOneHourOneMinute",
     [] { return video(0, true, kBase + 3'660'000'001ULL, 8, {}); },
     false,
     {-1, 0},
     0},
    {"InfoLength100", [] { return video(0, false, kBase, 8, Bytes(100, 0)); }, false, {-1, 0}, 0}, // date 0/0
    {"InfoLength101", [] { return patch(video(0, false, kBase, 8, {}), 12, 101, 2); }, false, {-1, 0}, 0},
    {"InfoLengthNegative", [] { return patch(video(0, false, kBase, 8, {}), 12, 0xFFFF, 2); }, false, {-1, 0}, 0},
    {"PayloadNegative", [] { return patch(video(0, false, kBase, 8, {}), 8, 0xFFFFFFFF, 4); }, false, {-1, 0}, 0},
    {"PayloadMax", [] { return video(0, true, kBase, 524288, {}); }, false, {524288, 0}, 0},
    {"PayloadOverMax", [] { return patch(video(0, true, kBase, 8, {}), 8, 524289, 4); }, false, {-1, 0}, 0},
    {"KeyInfoWrongMonth", [] { return video(0, true, kBase, 8, key_info(7, 1)); }, false, {-1, 0}, 0},
    {"OtherInfoWrongDay", [] { return video(0, false, kBase, 8, other_info(6, 2)); }, false, {-1, 0}, 0},
    {"ShortKeyInfoReadsDateAsZero", [] { return video(0, true, kBase, 8, other_info()); }, false, {-1, 0}, 0},
    {"EmptyPayloadEndsTheFile",
     [] {
         // A length of 0 is also the end-of-file result, so a chunk with an empty payload ends the
         // reading although a valid chunk of 8 bytes follows.
         return cat({video(0, false, kBase, 0, {}), video(0, false, kBase, 8, {})});
     },
     false,
     {0},
     0},
    {"TruncatedPayload",
     [] {
         auto b = video(0, true, kBase, 64, {});
         // With no info block the payload starts right behind the 24-byte header, so 30 of its 64
         // bytes are left. The partial payload is not handed on; the result is 0.
         b.resize(24 + 30);
         return b;
     },
     false,
     {0},
     0},
    {"TruncatedHeader",
     [] {
         auto b = video(0, true, kBase, 64, {});
         // Leaves 20 of the 24 header bytes.
         b.resize(20);
         return b;
     },
     false,
     {0},
     0},
    {"TruncatedInfo",
     [] {
         auto b = video(0, true, kBase, 64, key_info());
         // The same cut as in TruncatedPayload, but here it falls into the info block. No track
         // record may be sent from the partial block, hence 0 reports.
         b.resize(24 + 30);
         return b;
     },
     false,
     {0},
     0},
    {"TruncatedAudio",
     [] {
         auto b = audio(0, 160);
         b.resize(100);
         return b;
     },
     false,
     {0},
     0},
    {"ShortWindow",
     [] {
         // Four bytes cannot hold a header, so the reader must report the end without reading
         // beyond them.
         return Bytes{'0', '0', 'd', 'c'};
     },
     false,
     {0},
     0},
    {"SkipModeReturnsOnlyKeyFramesButSendsTrackRecords",
     [] {
         // The distinct lengths show which chunks come back: 30 and 31 are the key frames. The
         // chunks of 11 and 12 bytes are passed over, yet their info blocks are still reported,
         // which makes 2 + 2 = 4 track records; audio has none.
         return cat({video(0, true, kBase, 30, key_info()), audio(0, 100), video(0, false, kBase + 1, 11, other_info()),
                     video(0, false, kBase + 2, 12, other_info()), video(0, true, kBase + 3, 31, key_info())});
     },
     true,
     {30, 31, 0},
     4},
    {"NormalModeReturnsEverything",
     [] {
         return cat(
             {video(0, true, kBase, 30, key_info()), audio(0, 100), video(0, false, kBase + 1, 11, other_info())});
     },
     false,
     {30, 100, 11, 0},
     2},
};

// The case names become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Layout, ReadChunk, testing::ValuesIn(kChunkCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(ReaderTest, PayloadsAreHandedOnByAddressAudioBehindTheCodecBytes)
{
    load(cat({video(0, true, kBase + 5, 13, key_info()), audio(0, 160)}));
    // One Chunk serves both reads on purpose: after the video read it holds kBase + 5, so the 0
    // expected for audio proves that the reader resets the timestamp.
    Chunk c;
    ASSERT_EQ(feed::read_chunk(*state_, 0, false, c), 13);
    EXPECT_EQ(c.kind, ChunkKind::video);
    EXPECT_TRUE(c.key);
    EXPECT_EQ(c.timestamp, kBase + 5);
    EXPECT_EQ(payload_label(c.data), "V0@0.0");
    ASSERT_EQ(feed::read_chunk(*state_, 0, false, c), 160);
    EXPECT_EQ(c.kind, ChunkKind::audio);
    EXPECT_EQ(c.timestamp, 0u);
    EXPECT_EQ(c.data, state_->media_buffer.get() + feed::kAudioPayloadOffset);
    EXPECT_EQ(payload_label(c.data), "A0@0.0");
}

TEST_F(ReaderTest, PayloadsAcrossTheReadBufferEdgeArriveWhole)
{
    // The second payload runs past the end of the first buffer fill.
    const std::size_t first = feed::RecFile::kBufferSize - 1000;
    // Behind the first payload fewer than 1000 bytes of the first fill remain, and the second
    // header takes 24 of them. The 30000-byte payload therefore has to be put together from two
    // fills.
    load(cat({video(0, true, kBase, first, {}), video(0, true, kBase, 30000, {}), video(0, true, kBase, 300, {})}));
    Chunk c;
    ASSERT_EQ(feed::read_chunk(*state_, 0, false, c), static_cast<int>(first));
    // A payload that lies whole in the read buffer is handed on from there without a copy; one
    // that crosses the edge is assembled in media_buffer, as the next read shows.
    EXPECT_NE(c.data, state_->media_buffer.get());
    ASSERT_EQ(feed::read_chunk(*state_, 0, false, c), 30000);
    EXPECT_EQ(c.data, state_->media_buffer.get());
    EXPECT_EQ(payload_label(c.data), "V0@0.0");
    // The label sits at the front of the payload; this last byte shows that the part behind the
    // buffer edge arrived as well.
    EXPECT_EQ(c.data[29999], 0x11);
    // Returns 300 only if the file position after the assembled payload is right again.
    ASSERT_EQ(feed::read_chunk(*state_, 0, false, c), 300);
    EXPECT_EQ(payload_label(c.data), "V0@0.0");
    EXPECT_EQ(feed::read_chunk(*state_, 0, false, c), 0);
}

TEST_F(ReaderTest, TrackRecordsCarryPositionOfKeyFramesOnlyAndTheFileId)
{
    // 22 degrees 30.5000 minutes south, 135 degrees west (a byte above 127 stays positive).
    const rec::Position south{22, 30, 5000, 135, 0, 0, true, true};
    load(cat({video(0, true, kBase, 8, rec::build_info(true, kSensors, 88, south, 6, 1)),
              video(0, false, kBase + 1, 8, other_info())}));
    Chunk c;
    feed::read_chunk(*state_, 0, false, c);
    feed::read_chunk(*state_, 0, false, c);
    ASSERT_EQ(reports_.size(), 2u);
    char lat[64];
    // The minutes are 30 plus 5000 ten-thousandths, so 30.5 / 60 = 0.50833 degrees are added to
    // 22, and south makes the sum negative. This ties the literal in the expected record to the
    // arithmetic.
    std::snprintf(lat, sizeof lat, "%.18f", -(22 + (30 + 5000 / 10000.0) / 60));
    EXPECT_EQ(lat, std::string("-22.508333333333332860"));
    EXPECT_EQ(reports_[0].text,
              "move ch=7,latitude=-22.508333333333332860,longitude=-135.000000000000000000,speed=88,w1=1000,"
              "w1v=1000,w2=2000,w2v=2000,w3=65535,w3v=65535,w4=4,w4v=4,w5=5,w5v=5,w6=6,w6v=6,w7=255,w7v=255,");
    // The second chunk is no key frame: its position and speed are 0, not carried over from the
    // record before.
    EXPECT_EQ(reports_[1].text,
              "move ch=7,latitude=0.000000000000000000,longitude=0.000000000000000000,speed=0,w1=1000,w1v=1000,"
              "w2=2000,w2v=2000,w3=65535,w3v=65535,w4=4,w4v=4,w5=5,w5v=5,w6=6,w6v=6,w7=255,w7v=255,");
}

TEST_F(ReaderTest, TrackRecordsFollowTheFileIdOfEachChannel)
{
    const Bytes info = other_info();
    load(video(0, false, kBase, 8, info), 0);
    load(video(1, false, kBase, 8, info), 1);
    state_->channels[1].file_id = 9;
    Chunk c;
    feed::read_chunk(*state_, 0, false, c);
    feed::read_chunk(*state_, 1, false, c);
    // Channel 0 has no chunk left, so this read must add no third record. It also shows that
    // reading channel 1 did not disturb channel 0.
    feed::read_chunk(*state_, 0, false, c);
    ASSERT_EQ(reports_.size(), 2u);
    EXPECT_EQ(reports_[0].text.substr(0, 10), "move ch=7,");
    EXPECT_EQ(reports_[1].text.substr(0, 10), "move ch=9,");
}

// ---- find_next_key_frame ---------------------------------------------------

TEST_F(ReaderTest, FindNextKeyFrameStopsAtTheKeyFrameHeader)
{
    const Bytes head = rec::build_header({});
    const Bytes first = cat({video(0, false, kBase + 1, 40, other_info()), audio(0, 50)});
    const Bytes bytes = cat({head, first, garbage(3), video(0, true, kBase + 9, 40, key_info()),
                             video(0, false, kBase + 10, 40, {}), video(0, true, kBase + 20, 40, {})});
    load(bytes);
    feed::RecFile &f = state_->channels[0].file;
    // The search starts at the current file position, here just behind the file header.
    f.seek(head.size());
    EXPECT_EQ(feed::find_next_key_frame(f, false), kBase + 9);
    EXPECT_EQ(f.tell(), head.size() + first.size() + 3);
    EXPECT_EQ(feed::find_next_key_frame(f, false), kBase + 9); // stays
    // With true the search leaves the key frame it stands on and takes the next one; with false
    // that frame itself counts, so repeating the call changes nothing.
    EXPECT_EQ(feed::find_next_key_frame(f, true), kBase + 20);
    // 0 means that no further key frame was found, so it cannot serve as the timestamp of a real
    // one.
    EXPECT_EQ(feed::find_next_key_frame(f, true), 0u);
}

TEST_F(ReaderTest, FindNextKeyFrameGivesUpOnEmptyPayloadsAndNeverLoopsOnShortAudio)
{
    load(cat({video(0, false, kBase, 0, {}), video(0, true, kBase + 1, 8, {})}));
    // The empty payload ends the search, so the key frame behind it is not found.
    EXPECT_EQ(feed::find_next_key_frame(state_->channels[0].file, false), 0u);
    // An audio length below 4 would move backwards onto the same header.
    load(cat({patch(audio(0, 16), 6, 0, 2), video(0, true, kBase + 2, 8, {})}));
    EXPECT_EQ(feed::find_next_key_frame(state_->channels[0].file, false), kBase + 2);
}

// ---- align_to_key_frame ------------------------------------------------------

struct AlignCase {
    int coarse_second; // where the coarse seek lands
    int expect_second; // key frame the file stands at afterwards
};

class AlignToKeyFrame : public ReaderTest, public testing::WithParamInterface<AlignCase> {};

TEST_P(AlignToKeyFrame, LandsOnTheKeyFrameOfTheTargetSecond)
{
    FileSpec spec;
    spec.seconds = 60;
    spec.fps = 25;
    spec.payload = 2000;
    const Bytes bytes = build_file(spec);
    load(bytes, 0, spec.base_ts);
    feed::Channel &ch = state_->channels[0];
    ch.base_seconds = spec.start;
    // The target is given by the clock alone: 30 seconds after the channel's base_seconds.
    state_->clock = feed::Hms::from_seconds(spec.start + 30);
    // An average of bytes per second, so the position need not be the start of a chunk and the
    // alignment has to find one first. The division rounds down, which keeps even second 59 inside
    // the file.
    ch.file.seek(bytes.size() / 60 * static_cast<std::size_t>(GetParam().coarse_second));
    feed::align_to_key_frame(*state_, 0);
    std::uint8_t h[24];
    // Reading a header straight from the current position succeeds only if the file was left
    // exactly at the first byte of the chunk.
    ASSERT_TRUE(ch.file.read_exact(h, sizeof h));
    const rec::VideoHeader v = rec::parse_video_header(h);
    EXPECT_TRUE(v.key);
    EXPECT_EQ(v.timestamp, frame_ts(spec, GetParam().expect_second, 0));
}

// Landing before, at and after the target must all end at second 30, so the alignment has to work
// backwards as well as forwards.
INSTANTIATE_TEST_SUITE_P(Coarse, AlignToKeyFrame,
                         testing::Values(AlignCase{0, 30}, AlignCase{10, 30}, AlignCase{29, 30}, AlignCase{30, 30},
                                         AlignCase{31, 30}, AlignCase{45, 30}, AlignCase{59, 30}));

// The validity rules that the reader, the name repair and dvrtool's chunk walk
// share, at the edges of each range.
TEST(ChunkRules, HeaderRangesChannelAndTimestampSpan)
{
    // Each row breaks at most one rule, so a wrong verdict points to that rule. An empty payload
    // is valid as a header, though read_chunk returns 0 for it.
    const struct {
        std::int32_t payload;
        std::int16_t info;
        int channel_byte_of;
        std::uint64_t ts;
        bool valid;
    } video_cases[] = {
        {0, 0, 3, kBase, true},
        {rec::kMaxPayload, rec::kMaxInfo, 3, kBase + rec::kMaxSpanUs, true},
        {rec::kMaxPayload + 1, 0, 3, kBase, false},
        {-1, 0, 3, kBase, false},
        {8, rec::kMaxInfo + 1, 3, kBase, false},
        {8, -1, 3, kBase, false},
        {8, 0, 4, kBase, false},                       // another channel
        {8, 0, 3, kBase - 1, false},                   // before the file's first chunk
        {8, 0, 3, kBase + rec::kMaxSpanUs + 1, false}, // past an hour and a minute
        {8, 0, 3, ~0ULL, false},                       // no wrap past 2^64
    };
    for (const auto &c : video_cases) {
        rec::VideoHeader v;
        // The row gives a channel number, converted here to the byte stored in the header; the
        // rule is then asked about channel 3.
        v.channel_byte = rec::channel_byte(c.channel_byte_of);
        v.payload_length = c.payload;
        v.info_length = c.info;
        v.timestamp = c.ts;
        EXPECT_EQ(rec::video_header_valid(v, 3, kBase), c.valid) << c.payload << " " << c.info << " " << c.ts;
    }
    // The two length fields are checked separately, each from 8 to 1024: a good value in one does
    // not excuse 7 or 1025 in the other. The last row has good lengths and fails only for its
    // channel.
    const struct {
        std::int16_t check, length;
        int channel_byte_of;
        bool valid;
    } audio_cases[] = {
        {8, 8, 3, true},       {1024, 1024, 3, true}, {7, 164, 3, false},   {164, 7, 3, false},
        {1025, 164, 3, false}, {164, 1025, 3, false}, {164, 164, 2, false},
    };
    for (const auto &c : audio_cases) {
        rec::AudioHeader a;
        a.channel_byte = rec::channel_byte(c.channel_byte_of);
        a.check_length = c.check;
        a.length = c.length;
        EXPECT_EQ(rec::audio_header_valid(a, 3), c.valid) << c.check << " " << c.length;
    }
}

} // namespace
} // namespace dvr::test
