// The server's JSON file list ("cli_list_clf"): one record per array element,
// event 108 with the first record itself, and what odd JSON turns into.
#include "cam_lists.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "list_event_reader.h"

using list_test::Event;

namespace {

// A comparable picture of one TMediaList_Ex. An empty {} in the tables means all numbers 0 and an
// empty name, which is what an element without usable members turns into.
struct Rec {
    int32_t device_id, file_id;
    int64_t complete, leng;
    std::string name;
    bool operator==(const Rec&) const = default;
};

void PrintTo(const Rec& r, std::ostream* os)
{
    *os << "{" << r.device_id << ", " << r.file_id << ", " << r.complete << ", " << r.leng << ", \"" << r.name << "\"}";
}

// The expected return value and records. Where ok is false, recs is empty, as a refused text must
// leave no records behind.
struct JsonCase {
    const char* why;
    std::string text;
    bool ok;
    std::vector<Rec> recs;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.why; }

// Used by the table and by the event test. It has to stay above kJson, which copies it: objects in
// one file are initialised in the order they are defined.
const std::string kTwo =
    R"([{"device_id":3,"video_file_id":15,"video_file_name":"a.mp4","record_file_complete":1,"video_file_leng":300},)"
    R"( {"device_id":4,"video_file_id":16,"video_file_name":"b.mp4","record_file_complete":0,"video_file_leng":12}])";

// The two integer widths overflow differently. The 32-bit ids wrap to their low bits, even beyond
// 64 bits: 18446744073709551621 is 2^64 + 5 and gives 5. The 64-bit members clamp, so
// 9223372036854775808, one above INT64_MAX, gives INT64_MAX. A repeated member is decided by its
// last value even if that is of the wrong kind: 5 followed by "x" gives 0.
const JsonCase kJson[] = {
    {"two objects", kTwo, true, {{3, 15, 1, 300, "a.mp4"}, {4, 16, 0, 12, "b.mp4"}}},
    {"an object is not a list", R"({"device_id":3})", false, {}},
    {"invalid JSON", "not json", false, {}},
    {"unterminated array", R"([{"device_id":3})", false, {}},
    {"trailing bytes", "[1] x", false, {}},
    {"empty text", "", false, {}},
    {"a bare number", "12", false, {}},
    {"empty array", " [ ] ", true, {}},
    {"every element counts", R"([1,"x",null,[2],{}])", true, {{}, {}, {}, {}, {}}},
    {"members absent", R"([{"other":1}])", true, {{}}},
    {"members of other kinds read 0 and empty",
     R"([{"device_id":1.5,"video_file_id":"12","record_file_complete":true,"video_file_leng":null,)"
     R"("video_file_name":7}])",
     true,
     {{}}},
    {"a float with a whole value is not an integer", R"([{"device_id":1e3,"video_file_leng":2.0}])", true, {{}}},
    {"ids take the low 32 bits", R"([{"device_id":4294967297,"video_file_id":-1}])", true, {{1, -1, 0, 0, ""}}},
    {"low 32 bits beyond 64 bits",
     R"([{"device_id":18446744073709551621,"video_file_id":-4294967297}])",
     true,
     {{5, -1, 0, 0, ""}}},
    {"64-bit members clamp",
     R"([{"record_file_complete":9223372036854775808,"video_file_leng":-9223372036854775809}])",
     true,
     {{0, 0, INT64_MAX, INT64_MIN, ""}}},
    {"64-bit members clamp beyond 64 bits",
     R"([{"record_file_complete":18446744073709551615,"video_file_leng":100000000000000000000000}])",
     true,
     {{0, 0, INT64_MAX, INT64_MAX, ""}}},
    {"64-bit members in range",
     R"([{"record_file_complete":-7,"video_file_leng":9223372036854775807}])",
     true,
     {{0, 0, -7, INT64_MAX, ""}}},
    {"the last of a repeated member counts",
     R"([{"device_id":1,"device_id":2,"video_file_id":5,"video_file_id":"x"}])",
     true,
     {{2, 0, 0, 0, ""}}},
    {"nested values are not members",
     R"([{"device_id":{"x":1},"video_file_id":[1,2],"a":{"device_id":5}}])",
     true,
     {{}}},
    {"long name keeps 79",
     R"([{"video_file_name":")" + std::string(100, 'n') + R"("}])",
     true,
     {{0, 0, 0, 0, std::string(79, 'n')}}},
    {"escapes in names", R"([{"video_file_name":"caf\u00e9 \"1\""}])", true, {{0, 0, 0, 0, "caf\xC3\xA9 \"1\""}}},
    {"a zero in a name ends it", R"([{"video_file_name":"a\u0000b"}])", true, {{0, 0, 0, 0, "a"}}},
    {"names are not URL-decoded", R"([{"video_file_name":"a%20b"}])", true, {{0, 0, 0, 0, "a%20b"}}},
};

// Turns the records into comparable ones and checks on the way that both name fields hold the same
// text, so that Rec needs only one name. The check must be an EXPECT, since ASSERT macros cannot
// be used in a function that returns a value.
std::vector<Rec> recs_of(const std::vector<TMediaList_Ex>& list)
{
    std::vector<Rec> out;
    for (const TMediaList_Ex& r : list) {
        EXPECT_EQ(std::strcmp(r.file_name, r.file_name2), 0);
        out.push_back({r.device_id, r.file_id, r.record_complete, r.file_length, r.file_name});
    }
    return out;
}

class JsonList : public ::testing::TestWithParam<JsonCase> {};

// The list starts with three zeroed records, so anything left over would show in the comparison,
// for refused texts as well as accepted ones.
TEST_P(JsonList, Records)
{
    const JsonCase& c = GetParam();
    std::vector<TMediaList_Ex> list(3);  // replaced, whatever it held
    EXPECT_EQ(vh::parse_json_file_list(c.text, list), c.ok) << c.why;
    EXPECT_EQ(recs_of(list), c.recs) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonList, ::testing::ValuesIn(kJson));

// Unlike the events of the other lists, data here points straight at the first record.
TEST(JsonListEvent, TwoObjectsAsTheHostReadsThem)
{
    std::vector<Event> events;
    vh::TCam_Lists lists(
        [&](int32_t code, void* data, int32_t len) { events.push_back(list_test::copy_event(code, data, len)); });
    ASSERT_TRUE(lists.HandleMessage("cli_list_clf", kTwo));
    ASSERT_EQ(events.size(), 1u);
    const Event& e = events[0];
    EXPECT_EQ(e.code, 108);
    EXPECT_FALSE(e.data_null);
    ASSERT_EQ(e.count, 2);
    using namespace list_test;
    // Expected values per record. The layout checked below is the device id at 0, two 80-byte
    // names at 8 and 88, the file id at 168 and the 64-bit members at 176 and 184. The gaps at 4
    // and 172 and the 16 bytes from 192 must be zero.
    const int32_t dev[] = {3, 4}, file[] = {15, 16};
    const int64_t done[] = {1, 0}, leng[] = {300, 12};
    const char* name[] = {"a.mp4", "b.mp4"};
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(i32_at(e, r, 0), dev[r]);
        EXPECT_TRUE(all_zero(e, r, 4, 4));
        EXPECT_EQ(text_at(e, r, 8, 80), name[r]);
        EXPECT_EQ(text_at(e, r, 88, 80), name[r]);
        EXPECT_EQ(i32_at(e, r, 168), file[r]);
        EXPECT_TRUE(all_zero(e, r, 172, 4));
        EXPECT_EQ(i64_at(e, r, 176), done[r]);
        EXPECT_EQ(i64_at(e, r, 184), leng[r]);
        EXPECT_TRUE(all_zero(e, r, 192, 16));
    }
}

// A refused text and a valid empty array look the same to the host: the message counts as handled,
// and one event comes with null data and count 0.
TEST(JsonListEvent, NotAListOrEmptyGivesNoneAndZero)
{
    std::vector<Event> events;
    vh::TCam_Lists lists(
        [&](int32_t code, void* data, int32_t len) { events.push_back(list_test::copy_event(code, data, len)); });
    const char* texts[] = {R"({"device_id":3})", "{invalid", "[]", ""};
    for (const char* t : texts) {
        // Each text is judged alone, so the count of 1 below means one event for this text.
        events.clear();
        ASSERT_TRUE(lists.HandleMessage("cli_list_clf", t));
        ASSERT_EQ(events.size(), 1u) << t;
        EXPECT_EQ(events[0].code, 108) << t;
        EXPECT_TRUE(events[0].data_null) << t;
        EXPECT_EQ(events[0].count, 0) << t;
    }
}

// A parser that recursed once per bracket could run out of stack at this depth.
TEST(JsonList, DeepNestingCostsNoStack)
{
    const size_t depth = 200000;
    std::vector<TMediaList_Ex> list;
    // The outermost array has a single element, the rest of the nesting, hence one record.
    EXPECT_TRUE(vh::parse_json_file_list(std::string(depth, '[') + std::string(depth, ']'), list));
    EXPECT_EQ(list.size(), 1u);
    EXPECT_FALSE(vh::parse_json_file_list(std::string(depth, '['), list));
    EXPECT_TRUE(list.empty());
    // The deep value sits inside a member: device_id reads 0 because an array is not an integer,
    // and the member after it must still be found.
    EXPECT_TRUE(vh::parse_json_file_list(
        R"([{"device_id":)" + std::string(depth, '[') + std::string(depth, ']') + R"(,"video_file_id":4}])", list));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].device_id, 0);
    EXPECT_EQ(list[0].file_id, 4);
}

TEST(JsonList, RecordCountIsBounded)
{
    std::vector<TMediaList_Ex> list;
    // The bound counts elements, not objects: the bare 2 takes the second place as a zeroed
    // record, and the objects with ids 3 and 4 are dropped. Reaching the bound is not a failure.
    EXPECT_TRUE(vh::parse_json_file_list(R"([{"device_id":1},2,{"device_id":3},{"device_id":4}])", list, 2));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].device_id, 1);
    EXPECT_EQ(list[1].device_id, 0);
    // Elements past the bound are still checked: a malformed tail makes the whole text invalid.
    EXPECT_FALSE(vh::parse_json_file_list(R"([1,2,3,{"device_id":}])", list, 2));
    EXPECT_TRUE(list.empty());
    EXPECT_GE(vh::kMaxJsonRecords, 10000u);  // well above what a list line of 1 MiB holds
}

// A text and what an 8-byte field should hold of it. For "abcdef" plus a two-byte character, a cut
// at 7 would split the character, so only 6 bytes stay. In the 8-bit case E9 announces three bytes
// but only one follows, so there is no character to keep whole and the cut falls at 7.
struct FitCase {
    const char* why;
    std::string text, expected;
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.why; }

// An 8-byte field holds at most 7 bytes.
const FitCase kFit[] = {
    {"short", "abc", "abc"},
    {"exact", "abcdefg", "abcdefg"},
    {"cut", "abcdefgh", "abcdefg"},
    {"two-byte character across the cut", "abcdef\xC3\xA9", "abcdef"},
    {"three-byte character across the cut", "abcde\xE2\x82\xAC", "abcde"},
    {"four-byte character across the cut", "abcd\xF0\x9F\x98\x80", "abcd"},
    {"character that ends at the cut", "abcde\xC3\xA9x", "abcde\xC3\xA9"},
    {"8-bit text that is not UTF-8", "abcdef\xE9\xA9", "abcdef\xE9"},
    {"stray continuation byte", "abcdefg\xA9", "abcdefg"},
    {"zero byte", std::string("a\0bc", 4), "a"},
    {"empty", "", ""},
};

class FitText : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitText, CutAndZeroFilled)
{
    const FitCase& c = GetParam();
    // One byte longer than the size given to fit_text and filled with 'Z', so that missing zeros
    // inside the field and a write behind it both become visible.
    char field[9];
    std::memset(field, 'Z', sizeof field);
    vh::fit_text(field, 8, c.text);
    EXPECT_EQ(std::string(field), c.expected) << c.why;
    // The whole rest of the field must be zero, not just one closing byte: after "abcde" that is
    // bytes 5 to 7.
    for (size_t i = c.expected.size(); i < 8; ++i)
        EXPECT_EQ(field[i], 0) << c.why << " byte " << i;
    EXPECT_EQ(field[8], 'Z') << c.why;  // nothing written past the field
}

INSTANTIATE_TEST_SUITE_P(Cases, FitText, ::testing::ValuesIn(kFit));

}  // namespace
