// Byte queues and their pool.
#include "ext_mem.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace vh {

Tfifo_Mem_stream::Tfifo_Mem_stream(int32_t capacity)
{
    if (capacity > 0) {
        buf_.reset(new (std::nothrow) uint8_t[capacity]());
        // Set only after the allocation succeeded, so capacity_ never claims bytes that buf_
        // lacks. A stream left at 0 gets its buffer from regrow() on the first append.
        if (buf_)
            capacity_ = capacity;
    }
}

bool Tfifo_Mem_stream::regrow(int64_t new_cap)
{
    if (new_cap < count_ || new_cap > INT32_MAX)
        return false;
    std::unique_ptr<uint8_t[]> nb(new (std::nothrow) uint8_t[new_cap > 0 ? new_cap : 1]());
    if (!nb)
        return false;
    // With nothing queued buf_ may still be null, so the copy is skipped.
    if (count_ > 0)
        std::memcpy(nb.get(), buf_.get() + head_, count_);
    buf_ = std::move(nb);
    capacity_ = static_cast<int32_t>(new_cap);
    head_ = 0;
    tail_ = count_;
    return true;
}

int32_t Tfifo_Mem_stream::append(const void* src, int64_t n)
{
    // Written as a subtraction so that the sum cannot overflow. Past this test count_ + n fits in
    // int32, which makes the narrowing casts below lossless.
    if (n <= 0 || n > static_cast<int64_t>(INT32_MAX) - count_)
        return 0;
    // Three cases, cheapest first. With capacity 100, head 60 and tail 90, 30 bytes are queued: 10
    // more fit behind the tail; 50 more fit once the 30 move to offset 0; 80 more need 110, so a
    // buffer of 110 + 65536 = 65646 bytes is allocated.
    if (static_cast<int64_t>(tail_) + n <= capacity_) {
        // Fits behind the tail.
    } else if (capacity_ < count_ + n) {
        // Grow with 64 KiB of slack; the queued bytes land at offset 0.
        int64_t want = std::min<int64_t>(count_ + n + kGrowSlack, INT32_MAX);
        if (!regrow(want))
            return 0;
    } else if (head_ != 0) {
        // Fits after compaction.
        std::memmove(buf_.get(), buf_.get() + head_, count_);
        head_ = 0;
        tail_ = count_;
    }
    // By now the old buffer may be freed or its bytes moved, so src must not point into this
    // queue's own data().
    if (src)
        std::memcpy(buf_.get() + tail_, src, static_cast<size_t>(n));
    tail_ += static_cast<int32_t>(n);
    count_ += static_cast<int32_t>(n);
    return static_cast<int32_t>(n);
}

int32_t Tfifo_Mem_stream::Write(const void* src, int64_t n)
{
    if (!src)
        return 0;
    return append(src, n);
}

void Tfifo_Mem_stream::SetSize(int64_t n)
{
    if (n < 0)
        return;
    // Only the tail moves: SetSize(0) leaves head_ where it is and keeps a big buffer, unlike
    // clear().
    if (n <= count_) {
        count_ = static_cast<int32_t>(n);
        tail_ = head_ + count_;
        return;
    }
    // The result is dropped, so a refused growth shows only in an unchanged GetSize().
    append(nullptr, n - count_);
}

int32_t Tfifo_Mem_stream::Read(void* dst, int64_t n) const
{
    if (!dst || n <= 0 || count_ == 0)
        return 0;
    int32_t m = static_cast<int32_t>(std::min<int64_t>(n, count_));
    std::memcpy(dst, buf_.get() + head_, m);
    return m;
}

void Tfifo_Mem_stream::consume(int64_t n)
{
    if (n <= 0)
        return;
    // Taking everything goes through clear(), which also resets the head and may shrink the
    // buffer. A partial take just advances head_ and copies nothing.
    if (n >= count_) {
        clear();
        return;
    }
    head_ += static_cast<int32_t>(n);
    count_ -= static_cast<int32_t>(n);
}

void Tfifo_Mem_stream::clear()
{
    head_ = tail_ = count_ = 0;
    if (capacity_ > kShrinkAbove) {
        std::unique_ptr<uint8_t[]> nb(new (std::nothrow) uint8_t[kShrinkTo]());
        if (nb) {  // short of memory: keep the big buffer
            buf_ = std::move(nb);
            capacity_ = kShrinkTo;
        }
    }
}

int32_t Tfifo_Mem_stream::find(std::string_view text, int32_t from) const
{
    if (count_ == 0 || text.empty() || from < 0 || from >= count_)
        return -1;
    const uint8_t* q = buf_.get() + head_;
    const auto first = static_cast<uint8_t>(text[0]);
    const int64_t len = static_cast<int64_t>(text.size());
    // A match cut off by the end of the queue is not reported: "ab\r" searched for "\r\n" gives
    // -1.
    for (int64_t i = from; i + len <= count_; ++i) {
        if (q[i] == first && std::memcmp(q + i, text.data(), text.size()) == 0)
            return static_cast<int32_t>(i);
    }
    return -1;
}

void Tfifo_Mem_stream::read_until(std::string_view delim, int32_t from, std::string& out)
{
    // With "a=1;b=2" queued, delimiter ";" and from 0, p is 3: out becomes "a=1", 4 bytes are
    // consumed and "b=2" stays. from limits only the search; out still starts at the head.
    int32_t p = find(delim, from);
    if (p >= 0) {
        out.assign(reinterpret_cast<const char*>(data()), static_cast<size_t>(p));
        consume(static_cast<int64_t>(p) + static_cast<int64_t>(delim.size()));
        return;
    }
    out.assign(reinterpret_cast<const char*>(data()), static_cast<size_t>(count_));
    clear();
}

void Tfifo_Mem_stream::write_bytes(const std::vector<uint8_t>& bytes)
{
    if (!bytes.empty())
        Write(bytes.data(), static_cast<int64_t>(bytes.size()));
}

// ---------------------------------------------------------------------------

Tfifo_Mem_stream* TMem_Stream_Pool::get(int32_t capacity)
{
    std::unique_ptr<Tfifo_Mem_stream> s;
    {
        std::lock_guard<std::mutex> lk(spare_lock_);
        if (!active_)
            return nullptr;
        if (!spare_.empty()) {
            s = std::move(spare_.back());
            spare_.pop_back();
        }
    }
    if (!s)
        s = std::make_unique<Tfifo_Mem_stream>(capacity);
    // put() stores streams as they come, so leftover bytes are dropped here, before the next user
    // sees them.
    s->clear();
    return s.release();
}

void TMem_Stream_Pool::put(Tfifo_Mem_stream* stream)
{
    if (!stream)
        return;
    // Declared before the lock guard and so destroyed after it: a stream the pool no longer takes
    // is freed with spare_lock_ already released.
    std::unique_ptr<Tfifo_Mem_stream> s(stream);
    std::lock_guard<std::mutex> lk(spare_lock_);
    if (active_)
        spare_.push_back(std::move(s));
    // else: the pool is gone; the stream is freed on leaving.
}

void TMem_Stream_Pool::destroy()
{
    // The spare streams are swapped out under the lock and freed after it, when this vector leaves
    // scope. A second call finds nothing to free.
    std::vector<std::unique_ptr<Tfifo_Mem_stream>> doomed;
    {
        std::lock_guard<std::mutex> lk(spare_lock_);
        active_ = false;
        doomed.swap(spare_);
    }
}

bool TMem_Stream_Pool::active()
{
    std::lock_guard<std::mutex> lk(spare_lock_);
    return active_;
}

size_t TMem_Stream_Pool::spare_count()
{
    std::lock_guard<std::mutex> lk(spare_lock_);
    return spare_.size();
}

// ---------------------------------------------------------------------------

namespace {
std::mutex g_pool_ptr_lock;  // guards g_pool: release may race with unload
TMem_Stream_Pool* g_pool = nullptr;
}  // namespace

void mem_pool_init()
{
    std::lock_guard<std::mutex> lk(g_pool_ptr_lock);
    if (!g_pool)
        g_pool = new TMem_Stream_Pool;
}

void mem_pool_done()
{
    // The pointer is cleared under the lock, so no later acquire or release can reach the pool
    // being deleted. Streams still lent out stay with their holders.
    TMem_Stream_Pool* p;
    {
        std::lock_guard<std::mutex> lk(g_pool_ptr_lock);
        p = g_pool;
        g_pool = nullptr;
    }
    delete p;
}

Tfifo_Mem_stream* mem_stream_acquire(int32_t capacity)
{
    {
        // Held across get() so that mem_pool_done() cannot delete the pool in mid-call. The order
        // is this lock first, then the pool's spare_lock_.
        std::lock_guard<std::mutex> lk(g_pool_ptr_lock);
        if (g_pool) {
            if (Tfifo_Mem_stream* s = g_pool->get(capacity))
                return s;
        }
    }
    return new Tfifo_Mem_stream(capacity);
}

void mem_stream_release(Tfifo_Mem_stream* stream)
{
    if (!stream)
        return;
    {
        std::lock_guard<std::mutex> lk(g_pool_ptr_lock);
        if (g_pool) {
            g_pool->put(stream);
            return;
        }
    }
    delete stream;
}

}  // namespace vh
