// The session's device and file lists: message sequences, the events that
// hand them over, and the record bytes as a host reads them.
#include "cam_lists.h"

#include <gtest/gtest.h>

#include <climits>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ex_funcs.h"
#include "list_event_reader.h"

using list_test::Event;
using list_test::i32_at;
using list_test::i64_at;
using list_test::text_at;

namespace {

// Feeds messages ("word params") and collects the events.
class Lists {
public:
    // The records are copied inside the hook, while the event runs, and the raw data pointer is
    // kept beside them for comparing addresses. The hook captures "this", so a Lists object must
    // stay where it was built.
    Lists()
        : lists_([this](int32_t code, void* data, int32_t len) {
              events.push_back(list_test::copy_event(code, data, len));
              cells.push_back(data);
          })
    {
    }

    // Each message must be taken by the lists; a word they do not know fails the test here and not
    // later as a missing event.
    void feed(std::initializer_list<std::pair<std::string, std::string>> messages)
    {
        for (const auto& [word, params] : messages)
            EXPECT_TRUE(lists_.HandleMessage(word, params)) << word;
    }
    vh::TCam_Lists& lists() { return lists_; }

    std::vector<Event> events;
    std::vector<void*> cells;

private:
    // Declared last, so that the vectors its hook writes to are built before it and destroyed
    // after it.
    vh::TCam_Lists lists_;
};

// One "setd" sequence is handed over twice. Event 6 has 68-byte records: id at 0, name at 4, state
// at 64. Event 106 has 332-byte records that begin the same way and add the group id at 68 and the
// group name at 72, where its 260 bytes end the record.
TEST(CamLists, DeviceSequenceGivesEvents6And106)
{
    Lists l;
    l.feed({{"setd_b", ""}, {"setd", "i=3,n=Gate%20A,s=1,gid=2,gname=North,"}, {"setd_e", ""}});
    ASSERT_EQ(l.events.size(), 2u);

    const Event& dev = l.events[0];
    EXPECT_EQ(dev.code, 6);
    ASSERT_EQ(dev.count, 1);
    EXPECT_EQ(i32_at(dev, 0, 0), 3);
    EXPECT_EQ(text_at(dev, 0, 4, 60), "Gate A");
    EXPECT_EQ(i32_at(dev, 0, 64), 1);

    const Event& ex = l.events[1];
    EXPECT_EQ(ex.code, 106);
    ASSERT_EQ(ex.count, 1);
    EXPECT_EQ(i32_at(ex, 0, 0), 3);
    EXPECT_EQ(text_at(ex, 0, 4, 60), "Gate A");
    EXPECT_EQ(i32_at(ex, 0, 64), 1);
    EXPECT_EQ(i32_at(ex, 0, 68), 2);
    EXPECT_EQ(text_at(ex, 0, 72, 260), "North");

    // The data of 6 and 106 are cells of the session that hold the lists' addresses.
    EXPECT_EQ(*static_cast<TCamlist**>(l.cells[0]), l.lists().devices().data());
    EXPECT_EQ(*static_cast<TCamlist_Ex**>(l.cells[1]), l.lists().devices_ex().data());
}

TEST(CamLists, FileSequenceStartsWithLiveVideo)
{
    Lists l;
    // The camera id comes with the closing message and not with the items, so it is written into
    // all records at the end, the live-video record in front included.
    l.feed({{"setfl_b", ""}, {"setfl", "f=15,d=2011-4-20,n=rec15,l=300,"}, {"setfl_e", "3"}});
    ASSERT_EQ(l.events.size(), 1u);
    const Event& e = l.events[0];
    EXPECT_EQ(e.code, 7);
    ASSERT_EQ(e.count, 2);
    struct Want {
        int32_t cam;
        std::string d, n;
        int32_t f, len;
    };
    const Want want[] = {{3, "live cam video", "", 0, 0}, {3, "2011-4-20", "rec15", 15, 300}};
    for (size_t r = 0; r < 2; ++r) {
        EXPECT_EQ(i32_at(e, r, 0), want[r].cam) << r;
        EXPECT_EQ(text_at(e, r, 4, 60), want[r].d) << r;
        EXPECT_EQ(text_at(e, r, 64, 80), want[r].n) << r;
        EXPECT_EQ(i32_at(e, r, 144), want[r].f) << r;
        EXPECT_EQ(i32_at(e, r, 148), want[r].len) << r;
    }
    EXPECT_EQ(*static_cast<TMediaList**>(l.cells[0]), l.lists().files().data());
}

// One "setd" parameter text and the field values a host must then read from the record.
struct DeviceCase {
    const char* why;
    std::string params;
    int32_t id;
    std::string name;
    int32_t state, gid;
    std::string gname;
};

// GoogleTest finds this by its name and prints the label for a failing case in place of the raw
// bytes of the struct.
void PrintTo(const DeviceCase& c, std::ostream* os) { *os << c.why; }

// Numbers: 4294967299 is 2^32 + 3 and keeps 3, and -4294967297 is -2^32 - 1 and keeps -1. Texts: a
// 60-byte field holds 59 bytes and a zero. 58 letters and a two-byte UTF-8 character would need
// 60, so the character is dropped whole and not cut in half.
const DeviceCase kDevices[] = {
    {"all fields", "i=3,n=Gate%20A,s=1,gid=2,gname=North,", 3, "Gate A", 1, 2, "North"},
    {"nothing given", "", 0, "", 0, 0, ""},
    {"not whole numbers read 0", "i=3x,s=1.5,gid=0x10,", 0, "", 0, 16, ""},
    {"low 32 bits", "i=4294967299,s=-2,gid=-4294967297,", 3, "", -2, -1, ""},
    {"keys in any case, plus and escaped comma", "I=7,N=a+b%2Cc,", 7, "a b,c", 0, 0, ""},
    {"name of 70 characters keeps 59", "n=" + std::string(70, 'x') + ",", 0, std::string(59, 'x'), 0, 0, ""},
    {"group name of 300 characters keeps 259", "gname=" + std::string(300, 'g') + ",", 0, "", 0, 0,
     std::string(259, 'g')},
    {"%u escapes give UTF-8", "n=%u00E9t%u00E9,", 0, "\xC3\xA9t\xC3\xA9", 0, 0, ""},
    {"cut before a character that does not fit", "n=" + std::string(58, 'a') + "%u00E9,", 0, std::string(58, 'a'), 0, 0,
     ""},
    {"a zero byte ends the text", "n=ab%00cd,", 0, "ab", 0, 0, ""},
};

class DeviceFields : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(DeviceFields, ReadAsTheHostSeesThem)
{
    const DeviceCase& c = GetParam();
    Lists l;
    l.feed({{"setd_b", ""}, {"setd", c.params}, {"setd_e", ""}});
    ASSERT_EQ(l.events.size(), 2u);
    const Event& ex = l.events[1];
    ASSERT_EQ(ex.count, 1);
    EXPECT_EQ(i32_at(ex, 0, 0), c.id) << c.why;
    EXPECT_EQ(text_at(ex, 0, 4, 60), c.name) << c.why;
    EXPECT_EQ(i32_at(ex, 0, 64), c.state) << c.why;
    EXPECT_EQ(i32_at(ex, 0, 68), c.gid) << c.why;
    EXPECT_EQ(text_at(ex, 0, 72, 260), c.gname) << c.why;
    // The shorter record of event 6 must show the same name, cut at the same place.
    EXPECT_EQ(text_at(l.events[0], 0, 4, 60), c.name) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, DeviceFields, ::testing::ValuesIn(kDevices));

// "close" is the parameter text of the "setfl_e" message, which is read as the camera id.
struct FileCase {
    const char* why;
    std::string params, close;
    int32_t cam, f;
    std::string d, n;
    int32_t len;
};

void PrintTo(const FileCase& c, std::ostream* os) { *os << c.why; }

// The camera id is the whole closing text read as one number: leading blanks, a sign and
// hexadecimal are taken (0x1F is 31), but "3," has a character left over and gives 0. Texts are
// cut to one byte less than their field: 59 of 60 and 79 of 80.
const FileCase kFiles[] = {
    {"all fields", "f=15,d=2011-4-20,n=rec15,l=300,", "3", 3, 15, "2011-4-20", "rec15", 300},
    {"URL-decoded texts", "f=1,d=a%20b,n=c+d,", "3", 3, 1, "a b", "c d", 0},
    {"long texts cut", "d=" + std::string(100, 'd') + ",n=" + std::string(100, 'n') + ",", "3", 3, 0,
     std::string(59, 'd'), std::string(79, 'n'), 0},
    {"not whole numbers", "f=abc,l=1e3,", "3", 3, 0, "", "", 0},
    {"camera id with leading blanks", "", " 12", 12, 0, "", "", 0},
    {"camera id in hexadecimal", "", "0x1F", 31, 0, "", "", 0},
    {"negative camera id", "", "-5", -5, 0, "", "", 0},
    {"a closing comma is not a whole number", "", "3,", 0, 0, "", "", 0},
    {"no camera id", "", "", 0, 0, "", "", 0},
};

class FileFields : public ::testing::TestWithParam<FileCase> {};

TEST_P(FileFields, ReadAsTheHostSeesThem)
{
    const FileCase& c = GetParam();
    Lists l;
    l.feed({{"setfl_b", ""}, {"setfl", c.params}, {"setfl_e", c.close}});
    ASSERT_EQ(l.events.size(), 1u);
    const Event& e = l.events[0];
    ASSERT_EQ(e.count, 2);
    // Record 0 is the live-video one, which gets the camera id as well; the item under test is
    // record 1.
    EXPECT_EQ(i32_at(e, 0, 0), c.cam) << c.why;
    EXPECT_EQ(i32_at(e, 1, 0), c.cam) << c.why;
    EXPECT_EQ(i32_at(e, 1, 144), c.f) << c.why;
    EXPECT_EQ(text_at(e, 1, 4, 60), c.d) << c.why;
    EXPECT_EQ(text_at(e, 1, 64, 80), c.n) << c.why;
    EXPECT_EQ(i32_at(e, 1, 148), c.len) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, FileFields, ::testing::ValuesIn(kFiles));

// Items are collected in devices_ex(), and devices() is filled from it when the sequence ends.
// Halfway through a second sequence a reader of devices() therefore still sees the two old
// records, while devices_ex() has started over with one.
TEST(CamLists, DeviceListProperChangesOnlyAtTheEnd)
{
    Lists l;
    l.feed({{"setd_b", ""}, {"setd", "i=1,"}, {"setd", "i=2,"}, {"setd_e", ""}});
    l.feed({{"setd_b", ""}, {"setd", "i=9,"}});
    EXPECT_EQ(l.lists().devices().size(), 2u);
    EXPECT_EQ(l.lists().devices_ex().size(), 1u);
    l.feed({{"setd_e", ""}});
    ASSERT_EQ(l.lists().devices().size(), 1u);
    EXPECT_EQ(l.lists().devices()[0].cam_id, 9);
}

TEST(CamLists, ItemsWithoutABeginAppend)
{
    Lists l;
    // Each "setd_e" raises two events, so the second one gives events 2 and 3. The end does not
    // empty the list: without a begin, i=2 is added behind i=1.
    l.feed({{"setd", "i=1,"}, {"setd_e", ""}, {"setd", "i=2,"}, {"setd_e", ""}});
    ASSERT_EQ(l.events.size(), 4u);
    EXPECT_EQ(l.events[2].count, 2);
    EXPECT_EQ(i32_at(l.events[2], 1, 0), 2);

    // Files: a setfl before any setfl_b has no live record in front; a later
    // setfl_b starts over with it.
    l.feed({{"setfl", "f=5,"}, {"setfl_e", "1"}, {"setfl", "f=6,"}, {"setfl_e", "1"}});
    // File lists raise one event per end: 4 and 5 here, after the four device events, and 6 for
    // the sequence below.
    EXPECT_EQ(l.events[5].count, 2);
    EXPECT_EQ(i32_at(l.events[5], 0, 144), 5);
    l.feed({{"setfl_b", ""}, {"setfl_e", "1"}});
    ASSERT_EQ(l.events[6].count, 1);
    EXPECT_EQ(text_at(l.events[6], 0, 4, 60), "live cam video");
}

TEST(CamLists, EmptyListsGiveACellAndNoRecords)
{
    Lists l;
    l.feed({{"setd_b", ""}, {"setd_e", ""}});
    ASSERT_EQ(l.events.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        // The pointer is that of the cell and not of the records, so it is set even when there is
        // nothing to read; a host has to go by the count.
        EXPECT_NE(l.cells[i], nullptr);
        EXPECT_EQ(l.events[i].count, 0);
    }
}

TEST(CamLists, WordsMatchWithoutRegardToCaseAndOthersAreLeft)
{
    Lists l;
    vh::TCam_Lists& lists = l.lists();
    EXPECT_TRUE(lists.HandleMessage("SETD_B", ""));
    EXPECT_TRUE(lists.HandleMessage("SetD", "i=4,"));
    EXPECT_TRUE(lists.HandleMessage("Setd_E", ""));
    EXPECT_EQ(l.events.size(), 2u);
    // Longer and shorter forms of known words are refused as well, such as "setdx" and "cli_list".
    // The false result tells the caller that the message is not one for the lists.
    for (const char* other : {"popo", "setdx", "setfl_x", "rlg", "", "cli_list"})
        EXPECT_FALSE(lists.HandleMessage(other, "[]")) << other;
    EXPECT_EQ(l.events.size(), 2u);
}

// The hook is optional: without one the messages are still taken and the lists still filled, and
// just the events are left out.
TEST(CamLists, NoHookNoEvent)
{
    vh::TCam_Lists lists;
    EXPECT_TRUE(lists.HandleMessage("setd", "i=1,"));
    EXPECT_TRUE(lists.HandleMessage("setd_e", ""));
    EXPECT_TRUE(lists.HandleMessage("cli_list_clf", "[{}]"));
    EXPECT_EQ(lists.devices().size(), 1u);
}

// ---- caps ----

std::mutex g_trace_lock;
// Guarded by g_trace_lock.
std::vector<std::string> g_traced;  // texts of category "lists"

// The observer gets no context argument, so the texts go into a global. They are copied, because a
// view need not outlive the call.
void keep_list_trace(std::string_view category, std::string_view text)
{
    if (category != "lists") return;
    std::lock_guard<std::mutex> g(g_trace_lock);
    g_traced.emplace_back(text);
}

struct CapCase {
    const char* why;
    const char* begin;  // the sequence's first word ("" for the JSON list)
    const char* item;   // one record's message: word and parameters
    const char* end;    // the closing message's word
    const char* end_params;
    int32_t event;             // the event that hands the list over
    int32_t first_item_index;  // records before the first item (the live-video record)
};

void PrintTo(const CapCase& c, std::ostream* os) { *os << c.why; }

class ListCap : public ::testing::TestWithParam<CapCase> {
protected:
    void SetUp() override
    {
        // The texts are global and would otherwise carry over from the case before, which would
        // upset the count per round.
        g_traced.clear();
        vh::set_trace_observer(keep_list_trace);
    }
    // Takes the observer off again, so that later tests do not go on adding to g_traced.
    void TearDown() override { vh::set_trace_observer(nullptr); }
};

// A list that is never ended, or far too long, keeps at most the cap; the
// first dropped record of a sequence is reported once, and a new sequence
// starts empty and may report again.
TEST_P(ListCap, KeepsAtMostTheCapAndReportsOncePerSequence)
{
    const CapCase& c = GetParam();
    // Small, so that 3 * 5 = 15 records overrun it by far and the expected trace text can name the
    // number.
    constexpr size_t kCap = 5;
    std::vector<Event> events;
    vh::TCam_Lists lists(
        [&](int32_t code, void* data, int32_t len) { events.push_back(list_test::copy_event(code, data, len)); }, kCap);
    // Split at the first blank: "setd i=9,n=cam," gives the word "setd" and the parameters
    // "i=9,n=cam,".
    const std::string word = c.item;
    const std::string item_word = word.substr(0, word.find(' '));
    const std::string item_params = word.substr(word.find(' ') + 1);
    // The second round shows that a new sequence starts from an empty list and may report once
    // more; a list that went on from the first round would hold no fresh records and stay silent.
    for (int round = 0; round < 2; ++round) {
        if (*c.begin) {
            ASSERT_TRUE(lists.HandleMessage(c.begin, ""));
            for (int i = 0; i < 3 * int(kCap); ++i)
                ASSERT_TRUE(lists.HandleMessage(item_word, item_params));
            ASSERT_TRUE(lists.HandleMessage(c.end, c.end_params));
        } else {
            // The JSON list has no begin or item messages: all 15 records come as one array in a
            // single message.
            std::string json = "[";
            for (int i = 0; i < 3 * int(kCap); ++i)
                json += (i ? "," : "") + item_params;
            ASSERT_TRUE(lists.HandleMessage(c.end, json + "]"));
        }
        // An end can raise more than one event, as "setd_e" does with 6 and 106, so the one under
        // test is picked out by its code.
        const Event* e = nullptr;
        for (const Event& ev : events)
            if (ev.code == c.event) e = &ev;
        ASSERT_NE(e, nullptr) << c.why;
        EXPECT_EQ(e->count, int32_t(kCap)) << c.why;
        // The live-video record counts towards the cap, so a file list of 5 is that record and 4
        // items, and the first item is at index 1. Its number 9 is in the field at 144; the other
        // two kinds have their id at 0.
        EXPECT_EQ(i32_at(*e, size_t(c.first_item_index), c.event == VIDHUB_EV_FILE_LIST ? 144 : 0), 9) << c.why;
        std::lock_guard<std::mutex> g(g_trace_lock);
        // Ten or more records are dropped in each round, yet the trace grows by a single text.
        ASSERT_EQ(g_traced.size(), size_t(round + 1)) << c.why;
        EXPECT_NE(g_traced.back().find("full at 5 records"), std::string::npos) << g_traced.back();
        events.clear();
    }
}

const CapCase kCaps[] = {
    {"devices", "setd_b", "setd i=9,n=cam,", "setd_e", "", VIDHUB_EV_DEVICE_LIST_EX, 0},
    {"files of a camera", "setfl_b", "setfl f=9,d=day,", "setfl_e", "3", VIDHUB_EV_FILE_LIST, 1},
    {"JSON file list", "", "cli_list_clf {\"device_id\":9}", "cli_list_clf", "", VIDHUB_EV_SERVER_FILE_LIST, 0},
};

// GoogleTest takes letters, digits and underscores in these names, so the labels, which contain
// blanks, cannot be used; the index is used instead.
INSTANTIATE_TEST_SUITE_P(Kinds, ListCap, ::testing::ValuesIn(kCaps),
                         [](const ::testing::TestParamInfo<CapCase>& i) { return "kind" + std::to_string(i.index); });

// With the real cap: a server that sends records without ever ending its
// sequence cannot make the client keep more than the cap.
TEST(CamLists, AnEndlessSequenceStopsGrowingAtTheCap)
{
    vh::TCam_Lists lists;
    ASSERT_TRUE(lists.HandleMessage("setd_b", ""));
    for (size_t i = 0; i < vh::kMaxListRecords + 1000; ++i)
        lists.HandleMessage("setd", "i=1,n=a,");
    ASSERT_TRUE(lists.HandleMessage("setfl_b", ""));
    for (size_t i = 0; i < vh::kMaxListRecords + 1000; ++i)
        lists.HandleMessage("setfl", "f=1,");
    ASSERT_TRUE(lists.HandleMessage("setd_e", ""));
    // devices_ex() and files() are bounded while they grow, which for the files is checked without
    // any "setfl_e". devices() is bounded because it is filled from the capped list.
    EXPECT_EQ(lists.devices_ex().size(), vh::kMaxListRecords);
    EXPECT_EQ(lists.devices().size(), vh::kMaxListRecords);
    EXPECT_EQ(lists.files().size(), vh::kMaxListRecords);
    // Both ways of receiving a list, record by record and as one JSON array, share the same limit.
    EXPECT_EQ(vh::kMaxListRecords, vh::kMaxJsonRecords);
}

}  // namespace
