// Byte queues of the core: every decoder input, writer buffer, connection
// send/receive queue and audio buffer is a Tfifo_Mem_stream.
//
// The queued bytes always lie contiguously at data(), so a consumer hands one
// pointer to a parser or decoder without copying. The buffer is never a ring:
// space in front of the head is reclaimed only by compaction (moving the
// queued bytes to offset 0 when the tail reaches the end) or by clear().
#ifndef VIDHUB_EXT_MEM_H
#define VIDHUB_EXT_MEM_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// A first-in first-out byte buffer. Not thread-safe: a user that shares a
// stream between threads wraps every call in its own lock.
//
// Sizes are int32 as on the wire; requests that are negative or would push
// the buffer past INT32_MAX are refused (nothing stored, 0 returned) instead
// of wrapping.
class Tfifo_Mem_stream {
public:
    static constexpr int32_t kGrowSlack = 65536;      // slack added on growth
    static constexpr int32_t kShrinkAbove = 4096000;  // clear() cuts buffers above this ...
    static constexpr int32_t kShrinkTo = 655360;      // ... back to this many bytes

    // A buffer of `capacity` bytes (negative counts as 0); empty queue. When
    // the allocation fails the stream starts with capacity 0.
    explicit Tfifo_Mem_stream(int32_t capacity);
    ~Tfifo_Mem_stream() = default;
    Tfifo_Mem_stream(const Tfifo_Mem_stream&) = delete;
    Tfifo_Mem_stream& operator=(const Tfifo_Mem_stream&) = delete;

    // Number of queued bytes.
    int64_t GetSize() const { return count_; }
    // Makes the count n by moving the tail: shrinking drops bytes from the
    // back; growing appends n - count bytes without writing them (they hold
    // whatever the buffer held, zero in fresh memory). Negative n is ignored.
    void SetSize(int64_t n);
    // Copies min(count, n) bytes from the front into dst; does NOT remove them.
    int32_t Read(void* dst, int64_t n) const;
    // Appends n bytes; returns n, or 0 when n is negative, too large, or the
    // buffer cannot grow (then nothing is stored).
    int32_t Write(const void* src, int64_t n);
    // Removes min(count, n) bytes from the front; removing all is clear().
    void consume(int64_t n);
    // Empties the queue (head = tail = 0); a buffer above 4,096,000 bytes is
    // cut back to 655,360 bytes so that a burst does not pin memory.
    void clear();

    // Address of the first queued byte; valid until the next write or clear.
    uint8_t* data() { return buf_.get() + head_; }
    const uint8_t* data() const { return buf_.get() + head_; }
    int32_t data_size() const { return count_; }

    // Offset (from the head) of the first complete occurrence of `text` at or
    // after `from`; -1 when the queue or text is empty, from is outside
    // [0, count), or no complete occurrence exists.
    int32_t find(std::string_view text, int32_t from) const;
    // With p = find(delim, from) >= 0: out = the first p bytes, then p plus the
    // delimiter's length are consumed. Otherwise out = everything queued (empty
    // when nothing is) and the stream is cleared.
    void read_until(std::string_view delim, int32_t from, std::string& out);
    // Appends all bytes of the array.
    void write_bytes(const std::vector<uint8_t>& bytes);

    int32_t capacity() const { return capacity_; }
    int32_t head() const { return head_; }
    int32_t tail() const { return tail_; }

private:
    // The append algorithm; src == nullptr appends without copying (SetSize).
    int32_t append(const void* src, int64_t n);
    // Replaces the buffer by one of new_cap bytes holding the queued bytes at
    // offset 0. False when memory is short (the stream is unchanged).
    bool regrow(int64_t new_cap);

    std::unique_ptr<uint8_t[]> buf_;
    int32_t capacity_ = 0;
    int32_t head_ = 0;   // offset of the first queued byte
    int32_t tail_ = 0;   // offset just behind the last queued byte
    int32_t count_ = 0;  // always tail_ - head_
};

// Spare streams kept for reuse (last in, first out). The pool owns only the
// spare streams, not the ones lent out. get() and put() may be called from
// any thread.
class TMem_Stream_Pool {
public:
    TMem_Stream_Pool() = default;
    ~TMem_Stream_Pool() { destroy(); }
    TMem_Stream_Pool(const TMem_Stream_Pool&) = delete;
    TMem_Stream_Pool& operator=(const TMem_Stream_Pool&) = delete;

    // A cleared stream: the one returned last, or a new one of `capacity`
    // bytes when none is spare. A reused stream keeps its own capacity.
    // nullptr once the pool has been destroyed.
    Tfifo_Mem_stream* get(int32_t capacity);
    // Keeps the stream for reuse; nullptr is ignored. A stream returned after
    // destroy() is freed, so nothing leaks during unload.
    void put(Tfifo_Mem_stream* stream);
    // Frees every spare stream and deactivates the pool.
    void destroy();

    size_t spare_count();
    bool active();

private:
    std::mutex spare_lock_;  // guards spare_ and the active_ transition
    std::vector<std::unique_ptr<Tfifo_Mem_stream>> spare_;
    bool active_ = true;
};

// The process-wide pool, created at library load and destroyed at unload.
void mem_pool_init();
void mem_pool_done();
// A stream from the process-wide pool, or a new stream when there is none.
Tfifo_Mem_stream* mem_stream_acquire(int32_t capacity);
// Back to the process-wide pool, or freed when there is none. nullptr ignored.
void mem_stream_release(Tfifo_Mem_stream* stream);

}  // namespace vh

#endif
