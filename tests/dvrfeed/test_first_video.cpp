// The search for a file's first video chunk, shared by the library and dvrtool.
#include "rec_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

namespace rec = dvr::rec;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint64_t kStamp = 1234567;

// `lead` filler bytes, then one video chunk stamped kStamp, cut to `keep` bytes.
Bytes file_with_chunk_at(std::size_t lead, std::size_t keep = SIZE_MAX)
{
    Bytes b(lead, 'x');
    const std::uint8_t payload[8] = {};
    rec::append_video_chunk(b, 0, true, kStamp, {}, payload);
    if (keep < b.size())
        b.resize(keep);
    return b;
}

TEST(FirstVideoHeader, TheTagMustLieInTheFirst64KiBTheHeaderMayRunPast)
{
    constexpr std::size_t kLastTag = rec::kFirstVideoSearch - rec::kVideoTag.size(); // tag start
    struct Case {
        const char *what;
        Bytes head;
        bool found;
    };
    const Case cases[] = {
        {"right after the file header", file_with_chunk_at(rec::kHeaderSize), true},
        {"at offset 0 (its tag at 2)", file_with_chunk_at(0), true},
        {"tag ends on the last searched byte", file_with_chunk_at(kLastTag - 2), true},
        {"tag one byte past the searched bytes", file_with_chunk_at(kLastTag - 1), false},
        {"header cut by the end of the file", file_with_chunk_at(100, 100 + rec::kVideoHeaderSize - 1), false},
        {"no chunk at all", Bytes(rec::kFirstVideoRead, 'x'), false},
        {"empty file", Bytes(), false},
    };
    for (const Case &c : cases) {
        Bytes head = c.head;
        if (head.size() > rec::kFirstVideoRead)
            head.resize(rec::kFirstVideoRead); // what a reader takes from the file's start
        rec::VideoHeader v;
        EXPECT_EQ(rec::find_first_video_header(head, v), c.found) << c.what;
        if (c.found) {
            EXPECT_EQ(v.timestamp, kStamp) << c.what;
        }
    }
}

} // namespace
