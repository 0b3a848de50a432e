// Byte queues: layout after each operation (compaction, growth, clear shrink),
// find and read-until, and the pool's reuse rules.
#include "ext_mem.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <deque>
#include <random>
#include <string>
#include <vector>

using vh::Tfifo_Mem_stream;
using vh::TMem_Stream_Pool;

namespace {

// One operation of a scripted sequence: W write n bytes, C consume n,
// S SetSize(n), X clear.
struct Op {
    char op;
    // 64 bits wide, so that a script can ask for sizes beyond the int32 range of the queue itself.
    int64_t n;
};

struct LayoutCase {
    // This becomes part of the test's name, so it has to be unique and made of letters, digits and
    // underscores.
    const char* name;
    int32_t capacity;
    std::vector<Op> ops;
    // The state expected after the last operation. head and tail are offsets into the buffer, and
    // count is the distance between them.
    int32_t head, tail, count, cap;
};

void apply(Tfifo_Mem_stream& s, const Op& o, uint8_t& next)
{
    switch (o.op) {
    case 'W': {
        // For a negative size the block stays empty, but the size is passed on as it is, so that
        // Write itself has to refuse it.
        std::vector<uint8_t> b(o.n > 0 ? static_cast<size_t>(o.n) : 0);
        for (auto& c : b)
            c = next++;
        s.Write(b.data(), o.n);
        break;
    }
    case 'C': s.consume(o.n); break;
    case 'S': s.SetSize(o.n); break;
    case 'X': s.clear(); break;
    }
}

// A write goes behind the tail if it fits. If not, the live bytes move to the front: after 10
// written and 8 consumed, 2 + 10 fit into 16, leaving tail 12. If that is still too little, the
// buffer grows to the bytes needed plus 65536, as in 10 + 10 + 65536. An emptying consume acts
// like clear, which resets both offsets and cuts a capacity above 4096000 down to 655360.
// SetSize(0) drops the bytes but leaves the head at 3.
const LayoutCase kLayout[] = {
    {"fits_behind_tail", 16, {{'W', 4}, {'C', 2}, {'W', 4}}, 2, 8, 6, 16},
    {"compaction", 16, {{'W', 10}, {'C', 8}, {'W', 10}}, 0, 12, 12, 16},
    {"compaction_to_exact_fit", 16, {{'W', 10}, {'C', 4}, {'W', 10}}, 0, 16, 16, 16},
    {"growth_adds_slack", 16, {{'W', 10}, {'W', 10}}, 0, 20, 20, 10 + 10 + 65536},
    {"growth_moves_to_front", 16, {{'W', 10}, {'C', 5}, {'W', 12}}, 0, 17, 17, 5 + 12 + 65536},
    {"growth_from_zero_capacity", 0, {{'W', 3}}, 0, 3, 3, 3 + 65536},
    {"negative_capacity_is_zero", -5, {{'W', 1}}, 0, 1, 1, 1 + 65536},
    {"consume_more_than_count_clears", 16, {{'W', 5}, {'C', 2}, {'C', 100}}, 0, 0, 0, 16},
    {"consume_all_clears", 16, {{'W', 5}, {'C', 3}, {'C', 2}}, 0, 0, 0, 16},
    {"setsize_zero_keeps_head", 16, {{'W', 10}, {'C', 3}, {'S', 0}}, 3, 3, 0, 16},
    {"setsize_shrink_moves_tail", 16, {{'W', 10}, {'S', 4}}, 0, 4, 4, 16},
    {"setsize_grow_in_place", 16, {{'W', 4}, {'S', 10}}, 0, 10, 10, 16},
    {"setsize_grow_beyond_capacity", 16, {{'W', 4}, {'S', 20}}, 0, 20, 20, 20 + 65536},
    {"clear_keeps_small_buffer", 16, {{'W', 10}, {'X', 0}}, 0, 0, 0, 16},
    {"clear_keeps_exactly_4096000", 4096000, {{'W', 10}, {'X', 0}}, 0, 0, 0, 4096000},
    {"clear_shrinks_above_4096000", 4096001, {{'W', 10}, {'X', 0}}, 0, 0, 0, 655360},
    {"consume_all_shrinks_5000000", 5000000, {{'W', 7}, {'C', 7}}, 0, 0, 0, 655360},
    {"negative_requests_ignored", 16, {{'W', 4}, {'W', -1}, {'C', -3}, {'S', -2}}, 0, 4, 4, 16},
    {"oversized_write_refused", 16, {{'W', 1}, {'S', int64_t(INT32_MAX) + 5}}, 0, 1, 1, 16},
};

class FifoLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FifoLayout, HeadTailCountCapacity)
{
    const LayoutCase& c = GetParam();
    Tfifo_Mem_stream s(c.capacity);
    uint8_t next = 0;
    for (const Op& o : c.ops)
        apply(s, o, next);
    EXPECT_EQ(s.head(), c.head);
    EXPECT_EQ(s.tail(), c.tail);
    EXPECT_EQ(s.data_size(), c.count);
    EXPECT_EQ(s.GetSize(), c.count);
    EXPECT_EQ(s.capacity(), c.cap);
}

// The lambda names each test after its case, so a failure shows the case and not just an index.
INSTANTIATE_TEST_SUITE_P(Cases, FifoLayout, ::testing::ValuesIn(kLayout),
                         [](const auto& info) { return std::string(info.param.name); });

std::string contents(const Tfifo_Mem_stream& s)
{
    // data() points at the head, not at the start of the buffer. The length is passed along
    // because the bytes may hold zeros and have no terminator.
    return std::string(reinterpret_cast<const char*>(s.data()), static_cast<size_t>(s.data_size()));
}

TEST(Fifo, CompactionAndGrowthKeepTheBytesInOrder)
{
    Tfifo_Mem_stream s(16);
    ASSERT_EQ(s.Write("0123456789", 10), 10);
    s.consume(8);
    // Two live bytes and ten new ones make 12, which fits into 16 once the consumed eight are
    // reclaimed.
    ASSERT_EQ(s.Write("abcdefghij", 10), 10);  // compaction
    EXPECT_EQ(contents(s), "89abcdefghij");
    // 12 + 10 = 22 is more than 16, so the bytes have to be carried over into a larger buffer.
    ASSERT_EQ(s.Write("KLMNOPQRST", 10), 10);  // growth
    EXPECT_EQ(contents(s), "89abcdefghijKLMNOPQRST");
}

TEST(Fifo, ReadCopiesWithoutRemoving)
{
    Tfifo_Mem_stream s(8);
    char out[16] = {};
    EXPECT_EQ(s.Read(out, 4), 0);  // empty
    s.Write("hello", 5);
    EXPECT_EQ(s.Read(out, 3), 3);
    EXPECT_EQ(std::string(out, 3), "hel");
    EXPECT_EQ(s.Read(out, 100), 5);  // n above count reads count
    EXPECT_EQ(std::string(out, 5), "hello");
    // None of the reads took anything away; only consume, clear, SetSize and read_until shorten
    // the queue.
    EXPECT_EQ(s.GetSize(), 5);
    EXPECT_EQ(s.Read(out, -1), 0);
    EXPECT_EQ(s.Read(nullptr, 3), 0);
}

TEST(Fifo, WriteRefusalsStoreNothing)
{
    Tfifo_Mem_stream s(16);
    s.Write("abc", 3);
    EXPECT_EQ(s.Write(nullptr, 4), 0);
    EXPECT_EQ(s.Write("x", 0), 0);
    EXPECT_EQ(s.Write("x", -7), 0);
    // The source holds a single character, so the size must be refused before any byte is copied.
    EXPECT_EQ(s.Write("x", int64_t(INT32_MAX)), 0);  // count + n past int32
    // 3 + INT64_MAX overflows even 64 bits, so the limit can't be tested by simply adding the two.
    EXPECT_EQ(s.Write("x", INT64_MAX), 0);
    EXPECT_EQ(contents(s), "abc");
    // A refused write must not have grown the buffer either.
    EXPECT_EQ(s.capacity(), 16);
}

TEST(Fifo, WriteBytesAppendsAll)
{
    // Capacity 2 is less than the five bytes below, so this path has to grow the buffer as Write
    // does.
    Tfifo_Mem_stream s(2);
    s.write_bytes({1, 2, 3, 4, 5});
    s.write_bytes({});
    ASSERT_EQ(s.data_size(), 5);
    EXPECT_EQ(s.data()[0], 1);
    EXPECT_EQ(s.data()[4], 5);
}

struct FindCase {
    std::string queued;
    int32_t consumed;  // bytes consumed after queueing (moves the head)
    std::string text;
    // Like the result, this offset is counted from the head and not from the start of the buffer.
    int32_t from;
    int32_t expect;
};

class FifoFind : public ::testing::TestWithParam<FindCase> {};

TEST_P(FifoFind, OffsetFromHead)
{
    const FindCase& c = GetParam();
    Tfifo_Mem_stream s(64);
    s.Write(c.queued.data(), static_cast<int64_t>(c.queued.size()));
    s.consume(c.consumed);
    EXPECT_EQ(s.find(c.text, c.from), c.expect);
}

// A match must lie whole within the queued bytes, so "ab" is not found in "xa". With "zz" consumed
// from "zzab\r\nx" the line end is at 2, although it sits at 4 in the buffer. A from that is
// negative, or at or past the count, gives -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, FifoFind,
    ::testing::Values(FindCase{"abc\ndef", 0, "\n", 0, 3}, FindCase{"xa", 0, "ab", 0, -1},  // partial match at the end
                      FindCase{"", 0, "a", 0, -1},                                          // empty stream
                      FindCase{"abc", 0, "", 0, -1},                                        // empty text
                      FindCase{"abcabc", 0, "abc", 1, 3},                                   // at or after from
                      FindCase{"abcabc", 0, "abc", 3, 3}, FindCase{"abcabc", 0, "abc", 6, -1},     // from == count
                      FindCase{"abcabc", 0, "abc", 99, -1}, FindCase{"abcabc", 0, "abc", -1, -1},  // negative from
                      FindCase{"zzab\r\nx", 2, "\r\n", 0, 2},                         // relative to the head
                      FindCase{"aab", 0, "ab", 0, 1}, FindCase{"ab", 0, "ab", 0, 0},  // match ends at the tail
                      FindCase{"ab", 0, "abc", 0, -1}));                              // text longer than queue

struct UntilCase {
    std::string queued;
    std::string delim;
    // Where the search for the delimiter begins. The bytes before it still belong to the output.
    int32_t from;
    std::string out;
    std::string left;
};

class FifoReadUntil : public ::testing::TestWithParam<UntilCase> {};

TEST_P(FifoReadUntil, OutAndRemainder)
{
    const UntilCase& c = GetParam();
    Tfifo_Mem_stream s(64);
    s.Write(c.queued.data(), static_cast<int64_t>(c.queued.size()));
    // The old text must be gone even when the stream is empty, so out is replaced and not appended
    // to.
    std::string out = "stale";
    s.read_until(c.delim, c.from, out);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(contents(s), c.left);
}

// The delimiter is taken off the queue but not handed out. In "x,y,z" with from 2, the comma at 1
// is skipped and the one at 3 ends the piece, so "x,y" comes out and "z" stays. Without a match
// all bytes are handed out and the queue is left empty, so the caller can't tell an unfinished
// piece from a finished one.
INSTANTIATE_TEST_SUITE_P(Cases, FifoReadUntil,
                         ::testing::Values(UntilCase{"abc\ndef", "\n", 0, "abc", "def"},
                                           UntilCase{"abc", ",", 0, "abc", ""},  // no delimiter: all, cleared
                                           UntilCase{"", ",", 0, "", ""},        // empty stream
                                           UntilCase{"a\r\nb\r\n", "\r\n", 0, "a", "b\r\n"},
                                           UntilCase{"x,y,z", ",", 2, "x,y", "z"},  // from skips the first comma
                                           UntilCase{",rest", ",", 0, "", "rest"},
                                           UntilCase{"abc", "", 0, "abc", ""}));  // empty delimiter never matches

// Random operations against a plain deque: the queued bytes always match.
TEST(Fifo, MatchesReferenceQueueUnderRandomOperations)
{
    // A fixed seed gives the same sequence on each run, so a failing step can be reproduced.
    std::mt19937 rng(12345);
    Tfifo_Mem_stream s(32);
    std::deque<uint8_t> model;
    uint8_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        // Of ten values five write, four consume and one clears.
        int kind = static_cast<int>(rng() % 10);
        if (kind < 5) {
            int n = static_cast<int>(rng() % 300);
            std::vector<uint8_t> b(n);
            for (auto& c : b) {
                c = next++;
                model.push_back(c);
            }
            ASSERT_EQ(s.Write(b.data(), n), n);
        } else if (kind < 9) {
            // The amount may exceed what is queued. The stream then simply ends up empty, and the
            // loop on the model stops early to match.
            int n = static_cast<int>(rng() % 320);
            s.consume(n);
            for (int i = 0; i < n && !model.empty(); ++i)
                model.pop_front();
        } else {
            s.clear();
            model.clear();
        }
        ASSERT_EQ(s.data_size(), static_cast<int32_t>(model.size()));
        // The layout rules that hold after each operation: the count is the distance from head to
        // tail, and the tail stays within the capacity.
        ASSERT_EQ(s.tail() - s.head(), s.data_size());
        ASSERT_LE(s.tail(), s.capacity());
        // The sizes were found equal above, so the comparison can't run past the queued bytes.
        ASSERT_TRUE(std::equal(model.begin(), model.end(), s.data()));
    }
}

TEST(Pool, LastReturnedComesBackFirstAndCleared)
{
    TMem_Stream_Pool pool;
    Tfifo_Mem_stream* a = pool.get(64);
    Tfifo_Mem_stream* b = pool.get(64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->capacity(), 64);
    a->Write("aaaa", 4);
    b->Write("bbbb", 4);
    // Spares work as a stack: a goes in first and b on top of it, so b comes out first.
    pool.put(a);
    pool.put(b);
    pool.put(nullptr);  // ignored
    EXPECT_EQ(pool.spare_count(), 2u);
    Tfifo_Mem_stream* c = pool.get(64);
    EXPECT_EQ(c, b);
    // b went back with four bytes in it, so the pool has emptied it on the way.
    EXPECT_EQ(c->data_size(), 0);
    Tfifo_Mem_stream* d = pool.get(64);
    EXPECT_EQ(d, a);
    // get() lends a stream and put() hands it back to the pool, which then owns it again. The
    // pointers must not be used after this.
    pool.put(c);
    pool.put(d);
}

TEST(Pool, ReusedStreamKeepsItsCapacity)
{
    TMem_Stream_Pool pool;
    // 1048576 bytes lie below the 4096000 limit, so clearing the stream on its return keeps the
    // buffer.
    Tfifo_Mem_stream* big = pool.get(1 << 20);
    big->Write("x", 1);
    pool.put(big);
    // The size asked for matters only for a new stream. A spare is handed out as it is, so callers
    // may get more capacity than they wanted.
    Tfifo_Mem_stream* again = pool.get(65536);
    EXPECT_EQ(again, big);
    EXPECT_EQ(again->capacity(), 1 << 20);
    pool.put(again);
}

TEST(Pool, DestroyedPoolGivesNothingAndFreesReturns)
{
    TMem_Stream_Pool pool;
    // This one is still on loan when the pool is destroyed, while the next line leaves a spare
    // inside, so both ways of freeing are covered.
    Tfifo_Mem_stream* lent = pool.get(16);
    pool.put(pool.get(16));
    pool.destroy();
    EXPECT_FALSE(pool.active());
    EXPECT_EQ(pool.spare_count(), 0u);
    // A destroyed pool doesn't make new streams, so its callers have to expect a null pointer.
    EXPECT_EQ(pool.get(16), nullptr);
    pool.put(lent);  // freed, not kept (the leak checker would complain)
    EXPECT_EQ(pool.spare_count(), 0u);
}

TEST(Pool, ProcessWidePoolReusesAndFallsBack)
{
    // The library's load work created the process-wide pool.
    Tfifo_Mem_stream* s = vh::mem_stream_acquire(65536);
    ASSERT_NE(s, nullptr);
    s->Write("abc", 3);
    vh::mem_stream_release(s);
    Tfifo_Mem_stream* t = vh::mem_stream_acquire(65536);
    // The last stream returned comes back first here as well, so the same object turns up again,
    // emptied.
    EXPECT_EQ(t, s);
    EXPECT_EQ(t->data_size(), 0);
    vh::mem_stream_release(t);
    vh::mem_stream_release(nullptr);

    // Without a pool: fresh streams, released ones are freed.
    vh::mem_pool_done();
    Tfifo_Mem_stream* u = vh::mem_stream_acquire(128);
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->capacity(), 128);
    // With no pool to take it back, the release frees the stream, so u must not be used any more.
    vh::mem_stream_release(u);
    vh::mem_pool_init();  // restore for the rest of the program
}

}  // namespace
