// The pure pieces of downloads: the named-file block, where a named file is
// saved, the progress arithmetic and the once-a-second report rule.
#include "cli_download.h"

#include "media_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vh::TNamed_Block;

// Puts the data string into the byte pointer and size that BuildNamedBlock takes. What the builder
// refuses comes back as an empty vector, which BuilderRefusesWhatTheFieldsCannotHold relies on.
std::vector<uint8_t> block(uint8_t status, const std::string& name, uint64_t total, uint64_t offset,
                           const std::string& data)
{
    return vh::BuildNamedBlock(status, name, total, offset, reinterpret_cast<const uint8_t*>(data.data()), data.size());
}

TEST(NamedBlock, FieldsAtTheirOffsets)
{
    // The total needs more than 32 bits, and the five low bytes of the offset all differ, so a
    // field cut short or read one byte off shows up.
    const auto b = block(0, "x.h264", 5000000000ull, 0x0102030405ull, "abc");
    // 52 bytes of head and 3 of data. The name field takes bytes 1 to 32, so the total starts at
    // 33 and the offset, six bytes on, at 39.
    ASSERT_EQ(b.size(), 55u);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(std::string(b.begin() + 1, b.begin() + 7), "x.h264");
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(vh::ReadUInt48(b.data() + 33), 5000000000ull);
    EXPECT_EQ(vh::ReadUInt48(b.data() + 39), 0x0102030405ull);
    // The data length takes two bytes, the low one first.
    EXPECT_EQ(b[50], 3);
    EXPECT_EQ(b[51], 0);
    EXPECT_EQ(std::string(b.begin() + 52, b.end()), "abc");

    TNamed_Block got;
    ASSERT_TRUE(vh::ParseNamedBlock(b.data(), b.size(), &got));
    EXPECT_EQ(got.status, 0);
    EXPECT_EQ(got.name, "x.h264");
    EXPECT_EQ(got.total, 5000000000ull);
    EXPECT_EQ(got.offset, 0x0102030405ull);
    EXPECT_EQ(got.length, 3);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.data), 3), "abc");
}

TEST(NamedBlock, ParseTable)
{
    // Fills the name field to its last byte, so the parser must stop at the field's end and not
    // look for a zero beyond it.
    const std::string name32(32, 'n');
    struct Row {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        std::string name;
    };
    // Cuts bytes off the end but leaves the length field alone, so the block claims more than it
    // holds.
    auto shorter = [](std::vector<uint8_t> v, size_t by) {
        v.resize(v.size() - by);
        return v;
    };
    // Writes the raw bytes over a zeroed name field. The count is passed along because the name
    // contains a zero, where a C string would end.
    auto with_name = [](std::vector<uint8_t> v, const char* raw, size_t n) {
        std::fill(v.begin() + 1, v.begin() + 33, 0);
        std::copy(raw, raw + n, v.begin() + 1);
        return v;
    };
    // Only the offset is held against the total: 11 of 10 is refused, while 10 of 10 parses even
    // with a byte of data behind it. A total of 0 switches the comparison off.
    const Row rows[] = {
        {"plain", block(0, "a", 10, 0, "0123"), true, "a"},
        {"status not 0 still parses", block(7, "a", 10, 0, "0123"), true, "a"},
        {"32-byte name has no zero", block(0, name32, 10, 0, "x"), true, name32},
        {"name ends at the first zero", with_name(block(0, "", 10, 0, "x"), "ab\0cd", 5), true, "ab"},
        {"data shorter than claimed", shorter(block(0, "a", 10, 0, "0123"), 1), false, ""},
        {"head cut", shorter(block(0, "a", 10, 0, ""), 1), false, ""},
        {"offset beyond the total", block(0, "a", 10, 11, "z"), false, ""},
        {"offset at the total", block(0, "a", 10, 10, "z"), true, "a"},
        {"total 0, any offset", block(0, "a", 0, 99, ""), true, "a"},
        {"48-bit maximum", block(0, "a", vh::kNamedSizeLimit - 1, vh::kNamedSizeLimit - 1, ""), true, "a"},
    };
    for (const auto& r : rows) {
        TNamed_Block got;
        EXPECT_EQ(vh::ParseNamedBlock(r.bytes.data(), r.bytes.size(), &got), r.ok) << r.what;
        if (r.ok) {
            EXPECT_EQ(got.name, r.name) << r.what;
        }
    }
    TNamed_Block got;
    EXPECT_FALSE(vh::ParseNamedBlock(nullptr, 100, &got));
}

TEST(NamedBlock, BuilderRefusesWhatTheFieldsCannotHold)
{
    // The largest data that fits: 52 + 65,483 = 65,535 bytes, the most that the 16-bit length of
    // the media frame around a block can state. One byte more is refused.
    const std::string big(65535 - 52, 'd');
    EXPECT_TRUE(block(0, std::string(33, 'n'), 1, 0, "").empty());
    EXPECT_TRUE(block(0, "a", vh::kNamedSizeLimit, 0, "").empty());
    EXPECT_TRUE(block(0, "a", 1, vh::kNamedSizeLimit, "").empty());
    EXPECT_TRUE(block(0, "a", 1, 0, big + "d").empty());
    EXPECT_EQ(block(0, "a", 1, 0, big).size(), 65535u);
}

TEST(NamedSavePath, Table)
{
    // A target that ends in a slash or backslash is a folder and gets the last component of the
    // server's name; any other target is the file itself. The server's name must still end in a
    // usable component, so "a/.." is refused even with mine.bin as target.
    const struct {
        const char* target;
        const char* server_name;
        const char* expect;  // "" refused
    } rows[] = {
        {"/dl/", "a/b/x.h264", "/dl/x.h264"},
        {"/dl\\", "a/b/x.h264", "/dl/x.h264"},
        {"/dl//", "a\\b\\x.h264", "/dl/x.h264"},
        {"/dl/mine.bin", "a/b/x.h264", "/dl/mine.bin"},
        {"/dl/", "x.h264", "/dl/x.h264"},
        {"/", "x", "/x"},
        {"/dl/", "a/b/", ""},
        {"/dl/", "a/..", ""},
        {"/dl/", "..", ""},
        {"/dl/", "a\\.", ""},
        {"/dl/", "", ""},
        {"/dl/mine.bin", "a/..", ""},
        {"/dl/", "../../etc/passwd", "/dl/passwd"},
        {"/dl/", "/etc/passwd", "/dl/passwd"},
        {"/dl/", "...", "/dl/..."},
    };
    for (const auto& r : rows)
        EXPECT_EQ(vh::named_save_path(r.target, r.server_name), r.expect) << r.target << " + " << r.server_name;
    // The explicit length keeps the zero and the x in the name. As a C string it would end at the
    // zero and read "..".
    EXPECT_EQ(vh::named_save_path("/dl/", std::string("..\0x", 4)), "");
    EXPECT_EQ(vh::last_path_component("a/b\\c"), "c");
}

TEST(ProgressPercent, SixtyFourBitArithmetic)
{
    // Percentages round down, so 100 appears only once done reaches the total: one byte short of
    // 5,000,000,000 is still 99. An empty download counts as complete, which also avoids dividing
    // by zero.
    const uint64_t s = 5000000000ull;  // more than 32 bits
    const struct {
        uint64_t done, total;
        int32_t expect;
    } rows[] = {
        {0, s, 0},
        {s / 100, s, 1},
        {s / 2, s, 50},
        {s - 1, s, 99},
        {s - 65000, s, 99},
        {s, s, 100},
        {s + 10, s, 100},
        {42949673, 4294967296ull, 1},  // 100 * done would wrap to 4 in 32 bits
        {vh::kNamedSizeLimit - 2, vh::kNamedSizeLimit - 1, 99},
        {0, 0, 100},
    };
    for (const auto& r : rows)
        EXPECT_EQ(vh::progress_percent(r.done, r.total), r.expect) << r.done << "/" << r.total;
}

TEST(ProgressMeter, OncePerSecondPlusTheFinalReport)
{
    // Bytes of a report that is not due stay pending: the 10,005 at 2001 are the 5,000 added at
    // 1500 plus 5,005. Speed is pending bytes per millisecond since the last report that went,
    // rounded to nearest.
    const struct {
        int64_t at;
        uint64_t bytes_before;
        int32_t percent;
        bool due;
        int32_t speed;
    } steps[] = {
        {1000, 0, 0, true, 0},          // the first report always goes
        {1500, 5000, 10, false, 0},     // within 1,000 ms
        {2000, 0, 20, false, 0},        // exactly 1,000 ms: not more
        {2001, 5005, 30, true, 10},     // 10,005 bytes / 1,001 ms
        {2100, 300, 100, true, 3},      // 100 goes at once
        {2100, 0, 100, true, 0},        // again: 0 ms counts as 1
        {3102, 1502, 50, true, 1},      // 1,502 / 1,002 rounds to 1
        {4104, 1503 + 1, 60, true, 2},  // 1,504 / 1,002 rounds to 2
    };
    vh::TProgress_Meter m(0);
    for (const auto& s : steps) {
        m.Add(s.bytes_before);
        // No row expects -1, so a due report that leaves the speed unset fails the comparison.
        int32_t speed = -1;
        EXPECT_EQ(m.Due(s.at, s.percent, &speed), s.due) << s.at;
        if (s.due) {
            EXPECT_EQ(speed, s.speed) << s.at;
            // A report that goes takes the pending bytes with it, so the next speed covers only
            // newer ones.
            EXPECT_EQ(m.Pending(), 0u);
        }
    }
}

}  // namespace
