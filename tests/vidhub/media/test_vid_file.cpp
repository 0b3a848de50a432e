// The local video file: head check, record scan over garbage and damage, a
// file that grows while it is read, and the append-record builder.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vid_file.h"

namespace fs = std::filesystem;
using namespace vh;
using Bytes = std::vector<uint8_t>;

namespace {

// Removes any leftover of that name, because append_bytes only ever adds to a file: without this a
// second run would scan the bytes of the first as well.
fs::path tmp_file(const std::string& name)
{
    fs::path dir = fs::path(DVR_TEST_TMP) / "vid_file";
    fs::create_directories(dir);
    fs::remove(dir / name);
    return dir / name;
}

// The stream is a temporary, so it is closed and flushed when the statement ends. A reader that
// already has the file open can see the new bytes right after the call, which the growing-file
// tests rely on. Empty input still creates the file.
void append_bytes(const fs::path& f, const Bytes& b)
{
    std::ofstream(f, std::ios::binary | std::ios::app).write(reinterpret_cast<const char*>(b.data()), b.size());
}

Bytes head_bytes()
{
    Bytes h(vid_format::kHeadSize);
    vid_format::build_head(h.data());
    return h;
}

// Builds one whole record: a head that announces n, then n payload bytes equal to fill. The two
// times are fixed so that the scan test can compare them after reading.
Bytes record(uint8_t fill, uint16_t n, uint8_t kind = 0, uint8_t fr = 25)
{
    vid_format::RecordHead h;
    h.magic = vid_format::kRecordMagic;
    h.length = n;
    h.kind = kind;
    h.frame_rate = fr;
    h.local_seconds = 1700000000;
    h.dos_time = 0x5A6B7C8D;
    Bytes r(vid_format::kRecordHeadSize);
    vid_format::build_record_head(h, r.data());
    r.insert(r.end(), n, fill);
    return r;
}

TEST(VidFile, HeadCheckTable)
{
    struct Case {
        const char* name;
        Bytes bytes;
        bool ok;
    };
    // One byte past the head makes the file acceptable. The same head with nothing behind it is
    // refused, as the second case shows.
    Bytes good = head_bytes();
    good.push_back(0);
    Bytes exactly_100 = head_bytes();
    Bytes lower = good;
    // Six bytes are copied, without the terminator, so only the letter case of the tag changes and
    // the rest of the head stays valid.
    std::memcpy(lower.data(), "vorLan", 6);
    Bytes bad_tag = good;
    bad_tag[5] = 'X';
    Bytes bad_mark = good;
    bad_mark[18] = 0x71;
    const Case cases[] = {
        {"101 bytes", good, true},     {"exactly 100 bytes", exactly_100, false}, {"tag in lower case", lower, true},
        {"wrong tag", bad_tag, false}, {"wrong mark", bad_mark, false},           {"empty", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path f = tmp_file("head.vid");
        append_bytes(f, c.bytes);
        TVid_file v;
        // Open succeeds for each case, even the empty file. Judging the content is left to
        // CheckHead alone.
        ASSERT_TRUE(v.Open(f.string()));
        EXPECT_EQ(v.CheckHead(), c.ok);
    }
    TVid_file missing;
    // tmp_file only returns a path here, so nothing exists to open. CheckHead must then answer
    // false on an object that never opened a file.
    EXPECT_FALSE(missing.Open(tmp_file("missing.vid").string()));
    EXPECT_FALSE(missing.CheckHead());
}

TEST(VidFile, ScanSkipsGarbageAndDamagedRecords)
{
    const fs::path f = tmp_file("scan.vid");
    Bytes damaged = record(0x33, 50);
    damaged[0] ^= 0xFF;  // magic broken: the whole record is garbage to the scan
    append_bytes(f, head_bytes());
    append_bytes(f, record(0x11, 300, 0, 25));
    append_bytes(f, {1, 2, 3, 4, 5, 6, 7});  // garbage of 7 bytes
    append_bytes(f, record(0x22, 40, 1, 30));
    append_bytes(f, damaged);
    // 65535 is the largest length the 16-bit field can hold, so this record also checks that a
    // buffer of kMaxPayload bytes is enough.
    append_bytes(f, record(0x44, 65535));
    append_bytes(f, {0xAA, 0xD0, 0x80});  // a tail shorter than a record head

    TVid_file v;
    ASSERT_TRUE(v.Open(f.string()));
    ASSERT_TRUE(v.CheckHead());
    std::vector<uint8_t> payload(vid_format::kMaxPayload);
    vid_format::RecordHead h;
    struct Want {
        uint8_t fill;
        uint16_t n;
        uint8_t kind, fr;
    };
    // The wanted list has no 0x33: the scan must step over the 7 loose bytes and the whole damaged
    // record, and still find the next intact head each time.
    for (const Want w : {Want{0x11, 300, 0, 25}, Want{0x22, 40, 1, 30}, Want{0x44, 65535, 0, 25}}) {
        ASSERT_TRUE(v.NextRecord(h, payload.data()));
        EXPECT_EQ(h.length, w.n);
        EXPECT_EQ(h.kind, w.kind);
        EXPECT_EQ(h.frame_rate, w.fr);
        EXPECT_EQ(h.local_seconds, 1700000000);
        EXPECT_EQ(h.dos_time, 0x5A6B7C8Du);
        EXPECT_EQ(payload[0], w.fill);
        // The last payload byte is compared too, which shows that the read covered the full length
        // and started at the right offset.
        EXPECT_EQ(payload[w.n - 1], w.fill);
    }
    EXPECT_FALSE(v.NextRecord(h, payload.data()));
    // Asking again at the end must give the same answer; the short tail is never returned as a
    // record.
    EXPECT_FALSE(v.NextRecord(h, payload.data()));
}

TEST(VidFile, GrowingFileReturnsTheCutRecordWholeLater)
{
    const fs::path f = tmp_file("grow.vid");
    const Bytes rec = record(0x5C, 1000);
    append_bytes(f, head_bytes());
    append_bytes(f, Bytes(rec.begin(), rec.begin() + 10));  // head incomplete

    TVid_file v;
    ASSERT_TRUE(v.Open(f.string()));
    std::vector<uint8_t> payload(vid_format::kMaxPayload);
    vid_format::RecordHead h;
    // With 10 bytes of the head present there is no length to trust yet, so the call fails without
    // giving up the place.
    EXPECT_FALSE(v.NextRecord(h, payload.data()));
    append_bytes(f, Bytes(rec.begin() + 10, rec.begin() + 520));  // head whole, payload cut
    EXPECT_FALSE(v.NextRecord(h, payload.data()));
    EXPECT_EQ(v.Position(), vid_format::kHeadSize);  // back at the record's head
    append_bytes(f, Bytes(rec.begin() + 520, rec.end()));
    // The same open reader gets the record whole: the failed calls consumed nothing, and no
    // reopening or seeking is needed once the rest has arrived.
    ASSERT_TRUE(v.NextRecord(h, payload.data()));
    EXPECT_EQ(h.length, 1000);
    EXPECT_EQ(payload[999], 0x5C);
    // After a success the position is just behind the record, at the head size plus the record's
    // head and its 1000 payload bytes.
    EXPECT_EQ(v.Position(), vid_format::kHeadSize + int64_t(rec.size()));
}

// The record magic inside other bytes looks like a record head whose payload
// runs past the end of the file, as a record still being written would. The
// whole records behind it tell it apart: they are read, not left behind.
TEST(VidFile, FalseHeadNearTheEndIsSkippedWhenWholeRecordsFollow)
{
    const fs::path f = tmp_file("false_head.vid");
    // The announced 65535 bytes reach far beyond the 40, 500 and 600 byte pieces that follow, so
    // by its length alone this head looks like an unfinished record.
    const Bytes false_head = {0xAA, 0xD0, 0x80, 0xFF, 0xFF, 0xFF, 0x00};  // magic, length 65535
    append_bytes(f, head_bytes());
    append_bytes(f, record(0x11, 300));
    append_bytes(f, false_head);
    append_bytes(f, record(0x22, 40));
    append_bytes(f, record(0x33, 500));
    const Bytes last = record(0x44, 1000);
    append_bytes(f, Bytes(last.begin(), last.begin() + 600));  // still being written

    TVid_file v;
    ASSERT_TRUE(v.Open(f.string()));
    std::vector<uint8_t> payload(vid_format::kMaxPayload);
    vid_format::RecordHead h;
    for (const uint8_t fill : {0x11, 0x22, 0x33}) {
        ASSERT_TRUE(v.NextRecord(h, payload.data())) << int(fill);
        EXPECT_EQ(payload[0], fill);
    }
    // The cut record waits at its head until it is whole.
    const int64_t cut_at = v.Size() - 600;
    // Only 600 bytes of the last record are in the file, so its head lies 600 before the end. No
    // whole record follows it, so here the reader waits instead of skipping.
    EXPECT_FALSE(v.NextRecord(h, payload.data()));
    EXPECT_EQ(v.Position(), cut_at);
    append_bytes(f, Bytes(last.begin() + 600, last.end()));
    ASSERT_TRUE(v.NextRecord(h, payload.data()));
    EXPECT_EQ(payload[999], 0x44);
    EXPECT_FALSE(v.NextRecord(h, payload.data()));
}

TEST(VidFile, SeekIntoARecordResynchronisesOnTheNext)
{
    const fs::path f = tmp_file("seek.vid");
    append_bytes(f, head_bytes());
    for (uint8_t i = 1; i <= 20; ++i)
        append_bytes(f, record(i, 5000));
    TVid_file v;
    ASSERT_TRUE(v.Open(f.string()));
    // With a 100-byte file head and records of size R, the file is 100 + 20R long and its middle
    // is 50 + 10R. Record 10 ends at 100 + 10R, so the position is 50 bytes before record 11.
    // Those 50 bytes all hold the value 10 and cannot look like a magic.
    v.SetPosition(v.Size() / 2);  // lands inside record 10
    std::vector<uint8_t> payload(vid_format::kMaxPayload);
    vid_format::RecordHead h;
    ASSERT_TRUE(v.NextRecord(h, payload.data()));
    EXPECT_EQ(payload[0], 11);
}

TEST(VidFile, AppendRecordWritesWhatTheReaderReads)
{
    const fs::path f = tmp_file("append.vid");
    append_bytes(f, head_bytes());
    // 2026-12-15 10:20:31.6 local time: rounded to 10:20:32.
    std::tm tm{};
    tm.tm_year = 126, tm.tm_mon = 11, tm.tm_mday = 15, tm.tm_hour = 10, tm.tm_min = 20, tm.tm_sec = 31;
    // A negative value lets mktime find out whether daylight saving applies, so the test does not
    // depend on the machine's time zone.
    tm.tm_isdst = -1;
    const auto when = std::chrono::system_clock::from_time_t(mktime(&tm)) + std::chrono::milliseconds(600);

    TVid_file w;
    ASSERT_TRUE(w.OpenAppend(f.string()));
    const uint8_t media_header[8] = {8, 0, 0, 25, 0x31, 40, 0, 0};  // kind 1 (text bit ignored), 25 fps
    const Bytes payload = {9, 8, 7, 6, 5};
    // A length of 0 counts as success but must leave no empty record behind; the file size below
    // proves it, as it has room for one record only.
    EXPECT_TRUE(w.AppendRecord(media_header, payload.data(), 0, when));  // nothing written
    EXPECT_TRUE(w.AppendRecord(media_header, payload.data(), int32_t(payload.size()), when));
    w.Close();
    EXPECT_EQ(fs::file_size(f), size_t(vid_format::kHeadSize + vid_format::kRecordHeadSize + 5));

    TVid_file r;
    ASSERT_TRUE(r.Open(f.string()));
    std::vector<uint8_t> got(vid_format::kMaxPayload);
    vid_format::RecordHead h;
    ASSERT_TRUE(r.NextRecord(h, got.data()));
    EXPECT_EQ(h.kind, 1);
    EXPECT_EQ(h.frame_rate, 25);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 5), payload);
    // The stored seconds are the local wall clock read as if it were UTC. So the expected value
    // comes from timegm on the local fields, with the second rounded up from 31.6 to 32.
    std::tm as_utc = tm;
    as_utc.tm_sec = 32;
    EXPECT_EQ(h.local_seconds, int64_t(timegm(&as_utc)));
    // DOS time packs the date in the high 16 bits and the time in the low 16, with seconds in
    // steps of two: 32 is stored as 16. Here the year is 46, and the whole value is 0x5D8F5290.
    const uint32_t dos = (uint32_t(2026 - 1980) << 9 | 12u << 5 | 15u) << 16 | (10u << 11 | 20u << 5 | 16u);
    EXPECT_EQ(h.dos_time, dos);
}

}  // namespace
