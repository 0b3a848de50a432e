// The folder side of a recording set: opening the file that covers a time,
// the channel scan, the suspect-name rules, name repair (checked against a
// whole-file reference of the repair rule on random files) and next file start.
#include "reader_fixture.h"
#include "rec_scan.h"

#include <optional>
#include <random>

namespace dvr::test {
namespace {

// ---- open_channel_file ---------------------------------------------------------

class OpenChannelFile : public ReaderTest {
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        state_->folder = dir_.str();
        state_->date_prefix = "110601";
        state_->extension = "h264";
        // The three files carry first timestamps of 1, 2 and 3 billion, so the test can tell from
        // base_timestamp which one was opened.
        for (int k = 0; k < 3; ++k) {
            FileSpec f;
            f.seconds = 5;
            f.start = (8 + k) * 3600;
            f.end = f.start + 3600;
            f.base_ts = 1'000'000'000ULL * static_cast<std::uint64_t>(k + 1);
            // The frame rate is one character of the name that goes on past 9 with letters: a is
            // 10, so p is 25 and z is 35, the rates the table expects.
            f.fr_char = k == 0 ? 'p' : 'z';
            if (k == 2) {
                // The end, 1,800, is smaller than the start, 84,600, so it has to be read as 1,800
                // + 86,400 = 88,200.
                f.start = 23 * 3600 + 30 * 60; // 23:30:00 - 00:30:00
                f.end = 30 * 60;
                f.header = {"ACME", "B-123", ""};
            }
            write_rec(dir_.path(), f);
        }
        FileSpec same; // end equals start: never chosen
        same.start = same.end = 12 * 3600;
        same.seconds = 5;
        write_rec(dir_.path(), same);
        FileSpec noise; // no video chunk in the first 64 KiB
        noise.start = 14 * 3600;
        noise.end = 15 * 3600;
        noise.seconds = 5;
        // 70,000 filler bytes follow the header, so the real chunks appended behind them start
        // past byte 65,536, out of reach of a search of the first 64 KiB.
        Bytes b = rec::build_header({});
        b.resize(b.size() + 70000, 0x33);
        const Bytes tail = build_file(noise);
        b.insert(b.end(), tail.begin(), tail.end());
        write_file(dir_.path() / noise.name(), b);
        FileSpec other; // another channel at the same time
        other.channel = 1;
        other.seconds = 5;
        write_rec(dir_.path(), other);
        FileSpec other_set; // another date
        other_set.date = "110602";
        other_set.start = 20 * 3600;
        other_set.end = 21 * 3600;
        other_set.seconds = 5;
        write_rec(dir_.path(), other_set);
    }
    TempDir dir_;
};

// The start belongs to a file and the end does not: 32,399 still opens the 08:00 file, 32,400 the
// one from 09:00. Past midnight, the time asked for must itself be 86,400 or more; 600 finds
// nothing, because the file's end is moved and not the time.
TEST_F(OpenChannelFile, PicksTheFirstFileThatCoversTheTime)
{
    struct Case {
        int t;
        int expect_start; // -1: none
        int expect_end;
        std::uint64_t base_ts;
        int frame_rate;
    };
    const Case cases[] = {
        {8 * 3600, 8 * 3600, 9 * 3600, 1'000'000'000ULL, 25},
        {9 * 3600 - 1, 8 * 3600, 9 * 3600, 1'000'000'000ULL, 25},
        {9 * 3600, 9 * 3600, 10 * 3600, 2'000'000'000ULL, 35},
        {84600, 84600, 88200, 3'000'000'000ULL, 35}, // past midnight: end + 86,400
        {88199, 84600, 88200, 3'000'000'000ULL, 35},
        {600, -1, 0, 0, 0},           // 00:10:00 is not in 23:30-00:30
        {12 * 3600, -1, 0, 0, 0},     // end = start is skipped
        {14 * 3600 + 5, -1, 0, 0, 0}, // no video chunk in its first 64 KiB
        {20 * 3600 + 5, -1, 0, 0, 0}, // another set
        {7 * 3600, -1, 0, 0, 0},
    };
    // All cases share one state, so the case of 600, right after a success, also checks that a
    // failed call leaves no earlier file open.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.t);
        reports_.clear();
        feed::OpenedFile f;
        const bool ok = feed::open_channel_file(*state_, 0, c.t, f);
        ASSERT_EQ(ok, c.expect_start >= 0);
        if (!ok) {
            EXPECT_FALSE(state_->channels[0].file.is_open());
            EXPECT_EQ(count(DVR_REPORT_HEADER), 0);
            continue;
        }
        EXPECT_EQ(f.start, c.expect_start);
        EXPECT_EQ(f.end, c.expect_end);
        EXPECT_EQ(f.size, state_->channels[0].file.size());
        EXPECT_EQ(state_->channels[0].file.tell(), 0u);
        EXPECT_EQ(state_->channels[0].base_seconds, c.expect_start);
        EXPECT_EQ(state_->channels[0].base_timestamp, c.base_ts);
        EXPECT_EQ(state_->channels[0].frame_rate, c.frame_rate);
        ASSERT_EQ(count(DVR_REPORT_HEADER), 1);
        EXPECT_EQ(reports_[0].text, c.expect_start == 84600 ? "company=ACME,num=B-123,name=      ,"
                                                            : "company=ACME,num=B-123,name=Driver,");
    }
}

// ---- names ------------------------------------------------------------------------

TEST(RecNames, SuspectEndFields)
{
    // Unlike open_channel_file, this rule adds nothing for midnight: 23:30 to 00:30 compares 1,800
    // with 84,600 and counts as suspect, although such a file can be opened.
    const struct {
        const char *name;
        bool suspect;
    } cases[] = {
        {"110601-080000-090000-1000p.h264", false}, {"110601-080000-------1000p.h264", true}, // "------"
        {"110601-080000-08-000-1000p.h264", true},                                            // one "-"
        {"110601-080000-080000-1000p.h264", true},                                            // s = e
        {"110601-080000-090100-1000p.h264", false},                                           // 3,660 s
        {"110601-080000-090101-1000p.h264", true},                                            // 3,661 s
        {"110601-080000-070000-1000p.h264", true},                                            // end < start
        {"110601-233000-003000-1000p.h264", true}, // past midnight reads as end < start
        {"110601-080000-080001-1000p.h264", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(feed::end_is_suspect(c.name), c.suspect) << c.name;
}

// What a name needs for its times and channel to be read (the record tree's
// labels), and for command 1 to take it.
TEST(RecNames, FieldsFitTheLayout)
{
    // Both rules go by position: dashes at offsets 6, 13 and 20, the channel character at offset
    // 21. The name ending in a dash is 21 characters long, so it has no offset 21. The base rule
    // also wants the characters behind the channel.
    const struct {
        const char *name;
        bool fields, base;
    } cases[] = {
        {"110601-080000-090000-1000p", true, true},
        {"110601-080000-090000-1", true, false}, // reaches the channel character
        {"110601-080000-090000-", false, false}, // ends before it
        {"110601_080000-090000-1000p", false, false},
        {"110601-080000_090000-1000p", false, false},
        {"110601-080000-090000_1000p", false, false},
        {"", false, false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(rec::name_fields_fit(c.name), c.fields) << c.name;
        EXPECT_EQ(rec::base_name_fits(c.name), c.base) << c.name;
    }
}

TEST(RecNames, ListsOnlyTheSetSortedByName)
{
    TempDir dir;
    // The later file is written first, so the sorted result is not just the order of creation.
    // 100p is one character short of the layout.
    for (const char *n :
         {"110601-090000-100000-2000p.h264", "110601-080000-090000-1000p.h264", "110601-080000-090000-1000p.avi",
          "110602-080000-090000-1000p.h264", "110601-080000-090000-100p.h264", "x.h264"})
        write_file(dir.path() / n, {1});
    // A folder whose name fits in every part; it would sort first if entries were not checked to
    // be files.
    fs::create_directory(dir.path() / "110601-070000-080000-1000p.h264");
    EXPECT_EQ(feed::list_set(dir.str(), "110601", "h264"),
              (std::vector<std::string>{"110601-080000-090000-1000p.h264", "110601-090000-100000-2000p.h264"}));
    // The last argument is a channel counted from 0, while names count from 1: channel 1 picks the
    // file with 2000p.
    EXPECT_EQ(feed::list_set(dir.str(), "110601", "h264", 1),
              (std::vector<std::string>{"110601-090000-100000-2000p.h264"}));
    EXPECT_TRUE(feed::list_set(dir.str() + "/missing", "110601", "h264").empty());
}

// ---- name repair --------------------------------------------------------------------

// A scan that sees every file as settled: no wait, and a clock an hour after
// the files were written.
feed::WriteWatch settled_watch()
{
    feed::WriteWatch w;
    w.now = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
    w.wait = [](std::chrono::milliseconds) {};
    return w;
}

// The repair rule written over the whole file in memory, as a reference for
// the windowed implementation.
std::optional<int> reference_span(const Bytes &d, int channel, int month, int day)
{
    // Searches from `from` up to but not including `to`, and a match must lie wholly inside. A
    // range reaching past the data counts as not found instead of being shortened, so callers
    // clamp `to` themselves.
    const auto find = [&](std::string_view pat, std::size_t from, std::size_t to) -> std::optional<std::size_t> {
        if (to > d.size() || from >= to)
            return std::nullopt;
        const auto it = std::search(d.begin() + static_cast<long>(from), d.begin() + static_cast<long>(to), pat.begin(),
                                    pat.end());
        if (it == d.begin() + static_cast<long>(to))
            return std::nullopt;
        return static_cast<std::size_t>(it - d.begin());
    };
    if (d.empty() || !find("dcH264", 0, std::min<std::size_t>(65536, d.size())))
        return std::nullopt;
    std::uint64_t first = 0;
    // Looks for the first video tag from byte 176 on, in blocks of 64 KiB, 128 KiB and so on. The
    // whole block must exist, so a file under 176 + 65,536 = 65,712 bytes is refused even if it
    // has a tag. This size test is also what ends the loop.
    for (std::size_t block = 65536;; block *= 2) {
        if (d.size() < 176 + block)
            return std::nullopt;
        if (const auto p = find("dcH264", 176, 176 + block)) {
            if (*p - 2 + 24 > d.size())
                return std::nullopt;
            // The tag sits 2 bytes into the 24-byte chunk header, and the timestamp is the
            // header's last 8 bytes. Channel and date are not checked for this first chunk.
            first = rec::le64(d.data() + *p - 2 + 16);
            break;
        }
    }
    std::optional<std::uint64_t> last;
    // From each 64 KiB boundary only the first key tag is examined; if it is rejected, the search
    // resumes at the next boundary, not at the next tag. `last` is overwritten each time, so it
    // holds the accepted frame furthest into the file, not the highest timestamp.
    for (std::size_t k = 0; 24 + k * 65536 <= d.size(); ++k) {
        const auto o = find("0dcH264", k * 65536, d.size());
        if (!o)
            break;
        // The header starts one byte before this tag, so a tag at offset 0 has none. The 59 bytes
        // behind the header reach up to the day at offset 58, the last byte read below.
        if (*o == 0 || *o - 1 + 24 + 59 > d.size())
            continue;
        const std::uint8_t *h = d.data() + *o - 1;
        const rec::VideoHeader v = rec::parse_video_header(h);
        // A bare tag inside other data must not pass, so the lengths have to be plausible and
        // channel, date and time have to fit. Timestamps are microseconds: 3,660,000,000 is 3,660
        // seconds.
        if (v.info_length >= 0 && v.info_length <= 100 && v.payload_length >= 0 && v.payload_length <= 524288 &&
            v.channel_byte == '0' + channel && v.timestamp >= first && v.timestamp <= first + 3'660'000'000ULL &&
            h[24 + 57] == month && h[24 + 58] == day)
            last = v.timestamp;
    }
    if (!last || (*last - first) / 1'000'000 > 10800)
        return std::nullopt;
    // The subtraction cannot wrap, since a frame is accepted only at or after `first`. Part
    // seconds are cut: 598.9 becomes 598.
    return static_cast<int>((*last - first) / 1'000'000);
}

// A file of `seconds` seconds, big enough for the repair's first 64 KiB block.
FileSpec repair_spec(int start, int end, int seconds = 600)
{
    FileSpec f;
    f.start = start;
    f.end = end;
    f.seconds = seconds;
    // Small, rare frames give about 300 bytes per second: 600 seconds make some 180,000 bytes,
    // well over the 65,712 that reference_span needs, and 30 seconds make only about 9,000.
    f.fps = 2;
    f.payload = 60;
    return f;
}

struct RepairCase {
    const char *name;
    FileSpec spec;
    std::function<void(Bytes &)> damage; // may be empty
    const char *expect;                  // the name afterwards
};

class NameRepair : public testing::TestWithParam<RepairCase> {};

// The name a repair gives: the end field becomes start + span.
std::string repaired(const FileSpec &f, int span)
{
    FileSpec g = f;
    g.end = f.start + span;
    return g.name();
}

TEST_P(NameRepair, RenamesOnlyWhatItCanProve)
{
    const RepairCase &c = GetParam();
    TempDir dir;
    Bytes b = build_file(c.spec);
    if (c.damage)
        c.damage(b);
    write_file(dir.path() / c.spec.name(), b);
    feed::playback_state *s = feed::create_state(nullptr, feed::steady_clock());
    s->folder = dir.str();
    s->date_prefix = "110601";
    s->extension = "h264";
    s->month = 6;
    s->day = 1;
    EXPECT_EQ(feed::channel_scan(*s, settled_watch()), 1);
    EXPECT_TRUE(s->channels[c.spec.channel].present);
    feed::destroy_state(s);
    std::string expect = c.expect;
    if (expect == "repaired") {
        // The first key frame behind the last 64 KiB boundary of the data,
        // which lies within the last 64 KiB of the recording.
        const std::optional<int> span = reference_span(b, c.spec.channel, 6, 1);
        ASSERT_TRUE(span);
        EXPECT_GT(*span, c.spec.seconds - 1 - 65536 / 300); // ~300 bytes per second in these files
        EXPECT_LE(*span, c.spec.seconds - 1);
        expect = repaired(c.spec, *span);
    }
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{expect});
}

constexpr int k8 = 8 * 3600;
// Tags and headers stay whole, so key frames are still found and only the date check for month 6
// can turn them away.
void wrong_key_dates(Bytes &b)
{
    // Every key frame's info block gets month 7 (offset 57 behind each header).
    for (std::size_t o = 0; o + 7 <= b.size(); ++o)
        if (std::memcmp(b.data() + o, "0dcH264", 7) == 0 && o >= 1 && o - 1 + 24 + 57 < b.size())
            b[o - 1 + 24 + 57] = 7;
}

// An end of -1 puts dashes in the end field. Rows with a full name expect no change, because the
// end is acceptable or the data proves no span. The 300 bytes cut in the last row are about one
// second, so earlier key frames still prove one.
const RepairCase kRepairCases[] = {
    {"Dashes", repair_spec(k8, -1), {}, "repaired"},
    {"EndEqualsStart", repair_spec(k8, k8), {}, "repaired"},
    {"End3660IsLeftAlone", repair_spec(k8, k8 + 3660), {}, "110601-080000-090100-10002.h264"},
    {"End3661IsRepaired", repair_spec(k8, k8 + 3661), {}, "repaired"},
    {"EndBeforeStart", repair_spec(k8, k8 - 3600), {}, "repaired"},
    {"PastMidnightGetsHour24", repair_spec(23 * 3600 + 55 * 60, -1), {}, "repaired"},
    {"SoundNameIsLeftAlone", repair_spec(k8, k8 + 3600), {}, "110601-080000-090000-10002.h264"},
    {"TooShortForTheFirstBlock", repair_spec(k8, -1, 30), {}, "110601-080000--------10002.h264"},
    {"NoKeyFrameOfTheDate", repair_spec(k8, -1), wrong_key_dates, "110601-080000--------10002.h264"},
    {"NoVideoInFirst64KiB", repair_spec(k8, -1),
     [](Bytes &b) { std::fill(b.begin(), b.begin() + 65536, std::uint8_t{0x20}); }, "110601-080000--------10002.h264"},
    {"TruncatedTail", repair_spec(k8, -1), [](Bytes &b) { b.resize(b.size() - 300); }, "repaired"},
};

INSTANTIATE_TEST_SUITE_P(Rules, NameRepair, testing::ValuesIn(kRepairCases),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- files still being written ------------------------------------------------------

struct WatchCase {
    const char *name;
    std::chrono::seconds clock_offset; // the scan's clock against the real one
    bool grows;                        // a writer appends while the scan waits
    bool renamed;
};

class RepairWatch : public testing::TestWithParam<WatchCase> {};

// The writer's appends happen inside the scan's wait, between its two looks,
// so the outcome does not depend on timing.
TEST_P(RepairWatch, LeavesFilesBeingWrittenAlone)
{
    const WatchCase &c = GetParam();
    TempDir dir;
    const FileSpec open_end = repair_spec(k8, -1);
    const FileSpec longer = repair_spec(k8, -1, 900);
    const Bytes whole = build_file(longer);
    Bytes part = build_file(open_end);
    write_file(dir.path() / open_end.name(), part);
    FileSpec sound = repair_spec(k8, k8 + 3600); // not suspect
    sound.channel = 1;
    write_rec(dir.path(), sound);

    int waits = 0;
    feed::WriteWatch w;
    w.now = [&] { return std::chrono::system_clock::now() + c.clock_offset; };
    w.wait = [&](std::chrono::milliseconds ms) {
        ++waits;
        EXPECT_EQ(ms, w.settle);
        if (c.grows)
            write_file(dir.path() / open_end.name(), Bytes(whole.begin(), whole.begin() + part.size() + 70000));
    };
    feed::playback_state *s = feed::create_state(nullptr, feed::steady_clock());
    s->folder = dir.str();
    s->date_prefix = "110601";
    s->extension = "h264";
    s->month = 6;
    s->day = 1;
    EXPECT_EQ(feed::channel_scan(*s, w), 2);
    EXPECT_EQ(waits, 1); // one wait for the whole set
    std::vector<std::string> want{open_end.name(), sound.name()};
    if (c.renamed) {
        const auto span = reference_span(part, 0, 6, 1);
        ASSERT_TRUE(span);
        want[0] = repaired(open_end, *span);
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(list_names(dir.path()), want);

    // Once the writer is done, the next scan repairs the name with the end
    // the file has then.
    if (!c.renamed) {
        const Bytes now_there = read_file(dir.path() / open_end.name());
        EXPECT_EQ(feed::channel_scan(*s, settled_watch()), 2);
        const auto span = reference_span(now_there, 0, 6, 1);
        ASSERT_TRUE(span);
        if (c.grows) {
            EXPECT_GT(*span, *reference_span(part, 0, 6, 1));
        }
        want = {repaired(open_end, *span), sound.name()};
        std::sort(want.begin(), want.end());
        EXPECT_EQ(list_names(dir.path()), want);
    }
    feed::destroy_state(s);
}

using std::chrono::hours;
using std::chrono::seconds;
const WatchCase kWatchCases[] = {
    {"SettledIsRenamed", hours(1), false, true},
    {"GrowingIsLeftAlone", hours(1), true, false},
    {"ModifiedMomentsAgoIsLeftAlone", seconds(2), false, false},
    {"ModifiedJustNowIsLeftAlone", seconds(0), false, false},
    // FAT keeps local time: a modification hours "ahead" is a time zone, not a write.
    {"ModifiedHoursAheadIsRenamed", -hours(8), false, true},
};
INSTANTIATE_TEST_SUITE_P(Writers, RepairWatch, testing::ValuesIn(kWatchCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(RepairWatch, NoWaitWithoutSuspectNames)
{
    TempDir dir;
    write_rec(dir.path(), repair_spec(k8, k8 + 3600));
    int waits = 0;
    feed::WriteWatch w;
    w.wait = [&](std::chrono::milliseconds) { ++waits; };
    feed::playback_state *s = feed::create_state(nullptr, feed::steady_clock());
    s->folder = dir.str();
    s->date_prefix = "110601";
    s->extension = "h264";
    EXPECT_EQ(feed::channel_scan(*s, w), 1);
    EXPECT_EQ(waits, 0);
    feed::destroy_state(s);
}

TEST(NameRepairTarget, NeverReplacesAnExistingFile)
{
    TempDir dir;
    const FileSpec broken = repair_spec(k8, -1);
    write_rec(dir.path(), broken);
    const auto span = reference_span(build_file(broken), 0, 6, 1);
    ASSERT_TRUE(span);
    const std::string target = repaired(broken, *span);
    write_file(dir.path() / target, {42});
    EXPECT_FALSE(feed::repair_name(dir.str(), broken.name(), 6, 1));
    EXPECT_EQ(read_file(dir.path() / target), Bytes{42});
    EXPECT_TRUE(fs::exists(dir.path() / broken.name()));
    // With the target gone the same call succeeds, so the refusal above came from the existing
    // file and not from the recording.
    fs::remove(dir.path() / target);
    EXPECT_EQ(feed::repair_name(dir.str(), broken.name(), 6, 1), target);
    EXPECT_EQ(list_names(dir.path()), std::vector<std::string>{target});
}

TEST(RecordedSpan, MatchesTheWholeFileRuleOnRandomFiles)
{
    TempDir dir;
    std::mt19937 rng(1234);
    const std::uint16_t sensors[7] = {};
    int proven = 0;
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE(round);
        Bytes b = rec::build_header({});
        const std::uint64_t base = 5'000'000'000ULL + rng() % 1000;
        const int parts = 10 + static_cast<int>(rng() % 40);
        for (int k = 0; k < parts; ++k) {
            const unsigned what = rng() % 10;
            const bool key = what < 6;
            int ch = 0, month = 6, day = 1;
            // Offsets run from 0 to 3,999 seconds in no order, so a frame can lie before the first
            // timestamp or more than 3,660 seconds after it; both must be refused.
            std::uint64_t ts = base + (rng() % 4000) * 1'000'000ULL;
            if (what == 6)
                ch = 1;
            if (what == 7)
                month = 5;
            if (what == 8) { // garbage, sometimes with a bare key tag in it
                Bytes g(rng() % 70000, 0x44);
                if (!g.empty() && rng() % 2)
                    std::memcpy(g.data() + rng() % std::max<std::size_t>(1, g.size() - 7), "0dcH264",
                                std::min<std::size_t>(7, g.size()));
                b.insert(b.end(), g.begin(), g.end());
                continue;
            }
            if (what == 9)
                ts = base - 1;
            const Bytes info = rec::build_info(key, sensors, 0, {}, month, day);
            rec::append_video_chunk(b, ch, key, ts, info, Bytes(rng() % 50000, 0x11));
        }
        if (rng() % 3 == 0)
            b.resize(b.size() - rng() % std::min<std::size_t>(b.size(), 200));
        const fs::path p = dir.path() / "f.h264";
        write_file(p, b);
        const auto want = reference_span(b, 0, 6, 1);
        EXPECT_EQ(feed::recorded_span(p.string(), 0, 6, 1), want);
        proven += want.has_value();
    }
    EXPECT_GT(proven, 20); // the random files exercise the accepting path too
}

// ---- channel scan and next file start ----------------------------------------------

TEST(ChannelScan, MarksPresentChannelsAndCountsThem)
{
    TempDir dir;
    for (const char *n :
         {"110601-080000-090000-1000p.h264", "110601-080000-090000-3000p.h264", "110601-080000-090000-z000p.h264",
          "110601-080000-090000-A000p.h264", "110602-080000-090000-2000p.h264"})
        write_file(dir.path() / n, {1});
    feed::playback_state *s = feed::create_state(nullptr, feed::steady_clock());
    s->folder = dir.str();
    s->date_prefix = "110601";
    s->extension = "h264";
    // Four files belong to the date but only three channels count: the upper-case A is not taken
    // as a channel.
    EXPECT_EQ(feed::channel_scan(*s), 3);
    EXPECT_TRUE(s->channels[0].present);
    EXPECT_FALSE(s->channels[1].present);
    EXPECT_TRUE(s->channels[2].present);
    // Channel characters count from 1 and go on with letters after 9: z is 35, which is index 34.
    EXPECT_TRUE(s->channels[34].present);
    s->date_prefix = "110603";
    EXPECT_EQ(feed::channel_scan(*s), -1);
    feed::destroy_state(s);
}

// Files of all channels count together, and only strictly later starts: 08:00 moves to 10:00 (a
// 2000p file), and 10:00 moves on to 10:30 (a 1000p file). The 09:00 file has another date and is
// passed over. With no later start the clock goes to 0.
TEST(NextFileStart, MovesToTheEarliestLaterStartOrMidnight)
{
    TempDir dir;
    for (const char *n : {"110601-100000-110000-2000p.h264", "110601-080000-090000-1000p.h264",
                          "110601-103000-113000-1000p.h264", "110602-090000-100000-1000p.h264"})
        write_file(dir.path() / n, {1});
    feed::playback_state *s = feed::create_state(nullptr, feed::steady_clock());
    s->folder = dir.str();
    s->date_prefix = "110601";
    s->extension = "h264";
    const struct {
        int from, to;
    } cases[] = {{0, 8 * 3600},         {7 * 3600, 8 * 3600}, {8 * 3600, 10 * 3600}, {10 * 3600, 10 * 3600 + 1800},
                 {10 * 3600 + 1800, 0}, {23 * 3600, 0}};
    for (const auto &c : cases) {
        s->clock = feed::Hms::from_seconds(c.from);
        feed::next_file_start(*s);
        EXPECT_EQ(s->clock.seconds(), c.to) << c.from;
    }
    feed::destroy_state(s);
}

} // namespace
} // namespace dvr::test
