// dvrtool track reads chunks as the library's reader does: one table row per
// kind of bad chunk, each written between two good ones with the format
// unit's builders and then corrupted in one field.
#include "tool_fixture.h"

using namespace tooltest;

namespace {

// Microseconds, given to the first good chunk; the table's other timestamps are offsets from it.
// The value exceeds 4,294,967,295, so a reader that kept only 32 bits of a timestamp would get a
// different base.
constexpr std::uint64_t kBase = 5'000'000'000ULL;

// Overwrites two bytes in place, low byte first: 1025 is 0x0401, so offset `at` gets 0x01 and the
// next byte 0x04. There is no bounds check; `at + 1` must lie inside the chunk.
void put16(std::vector<std::uint8_t> &b, std::size_t at, std::uint16_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

void put32(std::vector<std::uint8_t> &b, std::size_t at, std::uint32_t v)
{
    // Low half first keeps the whole value little-endian: 524289 is 0x00080001 and is stored as 01
    // 00 08 00.
    put16(b, at, static_cast<std::uint16_t>(v));
    put16(b, at + 2, static_cast<std::uint16_t>(v >> 16));
}

// The default month and day agree with the 110601 in the name of the file the test writes. The
// rows video_wrong_month and video_wrong_day pass another date to break just that agreement.
std::vector<std::uint8_t> info_block(bool key, int month = 6, int day = 1)
{
    const std::uint16_t sensors[7] = {1, 2, 3, 4, 5, 6, 7};
    return rec::build_info(key, sensors, key ? 42 : 0, rec::position_from_degrees(22.5, 113.9), month, day);
}

// An empty `inf` gives a chunk without an info block, and so without a track record. The default
// payload of 13 bytes is deliberately uneven; video_padding_none passes 16 instead.
std::vector<std::uint8_t> video(int channel, bool key, std::uint64_t ts, const std::vector<std::uint8_t> &inf,
                                std::size_t payload = 13)
{
    std::vector<std::uint8_t> out;
    const std::vector<std::uint8_t> data(payload, 0x11);
    rec::append_video_chunk(out, channel, key, ts, inf, data);
    return out;
}

std::vector<std::uint8_t> audio(int channel)
{
    std::vector<std::uint8_t> out;
    const std::vector<std::uint8_t> data(160, 0x55);
    rec::append_audio_chunk(out, channel, data);
    return out;
}

struct ChunkCase {
    const char *label;
    // A plain function pointer, so the lambdas in the table cannot capture anything; they may use
    // only constants and the builders above.
    std::vector<std::uint8_t> (*middle)();
    // The good chunks around the middle one normally give 2, and an accepted middle chunk with an
    // info block makes it 3.
    int records; // track records of the whole file
    int refused; // chunks refused
    int skipped; // bytes passed over in the tag search, or -1 to not check
};

class TrackChunks : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(TrackChunks, RecordsRefusalsAndResynchronisation)
{
    const fs::path base = test_dir();
    std::vector<std::uint8_t> file = rec::build_header({"C", "V", "D"});
    // The first chunk sets the time base that the middle timestamps are judged against, so it must
    // be good and come first.
    const auto first = video(0, true, kBase, info_block(true));
    const auto mid = GetParam().middle();
    // This record is reached only if the reader finds its way back after the middle chunk. A count
    // of 2 with a refused middle therefore proves the resynchronisation, not just the refusal.
    const auto last = video(0, false, kBase + 100'000, info_block(false));
    file.insert(file.end(), first.begin(), first.end());
    file.insert(file.end(), mid.begin(), mid.end());
    file.insert(file.end(), last.begin(), last.end());
    const fs::path path = base / "110601-080000-090000-1000p.h264";
    // The stream is a temporary, destroyed at the end of the statement, so the file is flushed and
    // closed before the tool opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));

    const auto r = run_tool("dvrtool", {"track", path.string(), "--csv", "-"}, base);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // One line more than the records, for the CSV heading. The table goes to standard output and
    // the summary to standard error, so the two can be checked apart.
    EXPECT_EQ(lines_of(r.out).size(), static_cast<std::size_t>(GetParam().records + 1)) << r.out;
    const std::string summary = std::to_string(GetParam().records) + " track records";
    EXPECT_NE(r.err.find(summary), std::string::npos) << r.err;
    // The leading comma and space pin the start of the number; without them "1 chunks refused"
    // would also match "11 chunks refused".
    EXPECT_NE(r.err.find(", " + std::to_string(GetParam().refused) + " chunks refused"), std::string::npos) << r.err;
    if (GetParam().skipped >= 0) {
        EXPECT_NE(r.err.find(", " + std::to_string(GetParam().skipped) + " bytes skipped"), std::string::npos) << r.err;
    }
}

// Audio header: bytes 4-5 the checked length M, 6-7 the length L.
// Video header: bytes 8-11 payload length, 12-13 info length.
INSTANTIATE_TEST_SUITE_P(
    Table, TrackChunks,
    ::testing::Values(
        ChunkCase{"audio", [] { return audio(0); }, 2, 0, 0},
        ChunkCase{"audio_length_7",
                  [] {
                      auto a = audio(0);
                      // Only L changes and M keeps the builder's value, so the refusal can come
                      // from L alone.
                      put16(a, 6, 7);
                      return a;
                  },
                  2, 1, -1},
        ChunkCase{"audio_length_1025",
                  [] {
                      auto a = audio(0);
                      put16(a, 6, 1025);
                      return a;
                  },
                  2, 1, -1},
        ChunkCase{"audio_check_length_7",
                  [] {
                      auto a = audio(0);
                      // The reverse of the two rows above: M is changed while L stays as built.
                      put16(a, 4, 7);
                      return a;
                  },
                  2, 1, -1},
        ChunkCase{"audio_other_channel", [] { return audio(1); }, 2, 1, -1},
        ChunkCase{"garbage", [] { return std::vector<std::uint8_t>(37, 0xee); }, 2, 0, 37},
        ChunkCase{"video_key", [] { return video(0, true, kBase + 40'000, info_block(true)); }, 3, 0, 0},
        ChunkCase{"video_without_info", [] { return video(0, false, kBase + 40'000, {}); }, 2, 0, 0},
        ChunkCase{"video_padding_none", [] { return video(0, false, kBase + 40'000, info_block(false), 16); }, 3, 0, 0},
        ChunkCase{"video_other_channel", [] { return video(2, true, kBase + 40'000, info_block(true)); }, 2, 1, -1},
        ChunkCase{"video_info_101",
                  [] {
                      auto v = video(0, false, kBase + 40'000, info_block(false));
                      // The info block itself remains intact behind the false length, yet the
                      // expected count stays at 2: a refused chunk adds no track record.
                      put16(v, 12, 101);
                      return v;
                  },
                  2, 1, -1},
        ChunkCase{"video_payload_524289",
                  [] {
                      auto v = video(0, false, kBase + 40'000, info_block(false));
                      // One more than 512 * 1024. The real payload is still 13 bytes, so a reader
                      // that believed the field would run past the last good chunk.
                      put32(v, 8, 524289);
                      return v;
                  },
                  2, 1, -1},
        ChunkCase{"video_before_base", [] { return video(0, false, kBase - 1, info_block(false)); }, 2, 1, -1},
        ChunkCase{"video_last_microsecond", [] { return video(0, false, kBase + rec::kMaxSpanUs, info_block(false)); },
                  3, 0, 0},
        ChunkCase{"video_past_the_span", [] { return video(0, false, kBase + rec::kMaxSpanUs + 1, info_block(false)); },
                  2, 1, -1},
        ChunkCase{"video_wrong_month", [] { return video(0, false, kBase + 40'000, info_block(false, 7, 1)); }, 2, 1,
                  -1},
        ChunkCase{"video_wrong_day", [] { return video(0, true, kBase + 40'000, info_block(true, 6, 2)); }, 2, 1, -1},
        // A payload length of 0 ends the file after the chunk's record.
        ChunkCase{"video_empty_payload", [] { return video(0, false, kBase + 40'000, info_block(false), 0); }, 2, 0,
                  0}),
    [](const auto &p) { return std::string(p.param.label); });

} // namespace
