// The 8-byte media frame header: builders, accessors, the frame parser with
// its resync result, and the 48-bit number reader.
#include "media_frame.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Bytes 6 and 7 carry the length low byte first, so a length of 10 becomes 0x0A, 0x00. Bytes 3 to
// 5 stay 0.
std::vector<uint8_t> header(uint8_t b0, uint8_t b1, uint8_t b2, uint16_t len)
{
    return {b0, b1, b2, 0, 0, 0, static_cast<uint8_t>(len & 0xFF), static_cast<uint8_t>(len >> 8)};
}

// `count` bytes of `fill` with `at` copied in at offset `pos`.
std::vector<uint8_t> buffer(size_t count, uint8_t fill, size_t pos = 0, const std::vector<uint8_t>& at = {})
{
    std::vector<uint8_t> b(count, fill);
    // The copy is unchecked: `pos` plus the size of `at` must not exceed `count`. The last table
    // row, 7 bytes at 20001 - 7, ends exactly at the limit.
    std::copy(at.begin(), at.end(), b.begin() + static_cast<std::ptrdiff_t>(pos));
    return b;
}

// A positive result is the length of the whole frame, 0 asks for more bytes, and -1 means that no
// header was found. A header found further on comes back as -(offset + 100), which keeps offsets
// apart from -1: 37 gives -137, and 19,993 gives -20,093.
TEST(ParseFrame, Table)
{
    struct Case {
        const char* why;
        std::vector<uint8_t> bytes;
        int32_t want;
    };
    // The header announces 3 payload bytes, so the frame is 8 + 3 = 11 long and the 99 already
    // belongs to whatever follows.
    std::vector<uint8_t> complete = header(8, 0, 0, 3);
    complete.insert(complete.end(), {1, 2, 3, 99});
    const Case cases[] = {
        {"7 bytes", buffer(7, 8), 0},
        {"header, payload incomplete", buffer(8 + 9, 0, 0, header(8, 0, 0, 10)), 0},
        {"complete frame with bytes behind it", complete, 11},
        {"empty payload", header(8, 0, 0, 0), 8},
        {"byte 0 is not 8, short buffer", buffer(100, 0), -1},
        {"not a header, exactly 20,000 bytes: no search", buffer(20000, 0, 37, header(8, 0, 0, 5)), -1},
        {"plausible header at 37 in 30,000 bytes", buffer(30000, 0, 37, header(8, 0, 0, 5)), -137},
        {"first plausible header wins", buffer(30000, 0, 500, header(8, 0, 0, 5)), -600},
        {"a header of length 0 is skipped", buffer(30000, 0, 10, header(8, 0, 0, 0)), -1},
        {"bytes 1-2 must be 0", buffer(30000, 0, 10, header(8, 1, 0, 5)), -1},
        {"header that just fits at the end", buffer(20001, 0, 20001 - 8, header(8, 0, 0, 1)), -(20001 - 8 + 100)},
        {"header cut by the end is not taken", buffer(20001, 0, 20001 - 7, {8, 0, 0, 0, 0, 0, 1}), -1},
    };
    for (const auto& c : cases) {
        // Both pointers start at a non-null dummy address that is never read. Otherwise the null
        // checks below would also pass if ParseFrame left its outputs alone.
        const uint8_t* h = reinterpret_cast<const uint8_t*>(1);
        const uint8_t* p = h;
        EXPECT_EQ(vh::ParseFrame(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &h, &p), c.want) << c.why;
        if (c.want > 0) {
            EXPECT_EQ(h, c.bytes.data()) << c.why;
            EXPECT_EQ(p, c.bytes.data() + 8) << c.why;
        } else {
            EXPECT_EQ(h, nullptr) << c.why;
            EXPECT_EQ(p, nullptr) << c.why;
        }
    }
    // A null buffer and a negative size both count as no data, and the two output pointers may be
    // null.
    EXPECT_EQ(vh::ParseFrame(nullptr, 100, nullptr, nullptr), 0);
    EXPECT_EQ(vh::ParseFrame(complete.data(), -5, nullptr, nullptr), 0);
}

TEST(TextFrame, HeaderAndCut)
{
    const std::string f = vh::BuildTextFrame("abc");
    // The literal is split because "abc" would otherwise be read as more hex digits of the last
    // escape. The explicit 11 is needed since the string contains zero bytes.
    const std::string want("\x08\x00\x00\x00\x10\x00\x03\x00"
                           "abc",
                           11);
    EXPECT_EQ(f, want);
    const auto* h = reinterpret_cast<const uint8_t*>(f.data());
    EXPECT_TRUE(vh::IsTextFrame(h));
    EXPECT_FALSE(vh::IsMediaFrame(h));
    // Byte 4 is 0x10 here, yet the type is 0, because the type is just the low four bits.
    EXPECT_EQ(vh::FrameType(h), 0);

    // Text that is too long is cut to 40,960 bytes and still sent, and the header states the cut
    // length.
    const std::string big = vh::BuildTextFrame(std::string(50000, 'z'));
    ASSERT_EQ(big.size(), 8u + 40960u);
    EXPECT_EQ(vh::PayloadLength(reinterpret_cast<const uint8_t*>(big.data())), 40960);

    const std::string empty = vh::BuildTextFrame("");
    EXPECT_EQ(vh::ParseFrame(reinterpret_cast<const uint8_t*>(empty.data()), 8, nullptr, nullptr), 8);
}

TEST(MediaFrame, FieldsAndLimits)
{
    const uint8_t payload[] = {9, 8, 7};
    // 0x1F keeps its low four bits and is stored as 0x0F, while the rate -5 is stored as the
    // signed byte 0xFB.
    const auto f = vh::BuildMediaFrame(0x1F, -5, 42, payload, 3);
    EXPECT_EQ(f, (std::vector<uint8_t>{8, 0, 0, 0xFB, 0x0F, 42, 3, 0, 9, 8, 7}));
    EXPECT_TRUE(vh::IsMediaFrame(f.data()));
    EXPECT_EQ(vh::FrameType(f.data()), 15);
    EXPECT_EQ(vh::FrameRate(f.data()), -5);
    EXPECT_EQ(vh::Progress(f.data()), 42);

    // 65,535 is the most a 16-bit length can state. One byte more yields an empty result, not a
    // cut frame as with text.
    std::vector<uint8_t> max(65535, 1);
    EXPECT_EQ(vh::BuildMediaFrame(1, 0, 0, max.data(), max.size()).size(), 8u + 65535u);
    max.push_back(1);
    EXPECT_TRUE(vh::BuildMediaFrame(1, 0, 0, max.data(), max.size()).empty());
    EXPECT_TRUE(vh::BuildMediaFrame(1, 0, 0, nullptr, 4).empty());
    EXPECT_EQ(vh::BuildMediaFrame(1, 0, 0, nullptr, 0).size(), 8u);
}

TEST(MediaFrame, TypeAccessorsTouchOnlyTheirBits)
{
    // The upper half of byte 4 must survive: 0xF3 with type 0x2C becomes 0xF0 | 0x0C = 0xFC.
    uint8_t h[8] = {8, 0, 0, 0, 0xF3, 0, 0, 0};
    vh::SetFrameType(h, 0x2C);  // only the low four bits count
    EXPECT_EQ(h[4], 0xFC);
    EXPECT_EQ(vh::FrameType(h), 12);
    EXPECT_TRUE(vh::IsTextFrame(h));
    h[0] = 9;
    EXPECT_FALSE(vh::IsTextFrame(h));
    EXPECT_FALSE(vh::IsMediaFrame(h));
}

TEST(UInt48, LittleEndianBothWays)
{
    // The last byte has its top bit set, so a reader that sign-extends it would return a wrong
    // value.
    const uint8_t b[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x86};
    EXPECT_EQ(vh::ReadUInt48(b), 0x860504030201ULL);
    // The seventh byte is a guard that shows the writer stops after six.
    uint8_t out[7] = {0, 0, 0, 0, 0, 0, 0xEE};
    vh::WriteUInt48(out, 0xFFFF123456789ABCULL);  // the top 16 bits are dropped
    EXPECT_EQ(vh::ReadUInt48(out), 0x123456789ABCULL);
    EXPECT_EQ(out[6], 0xEE);
    EXPECT_EQ(out[0], 0xBC);
}

}  // namespace
