// A read-only file with its own read buffer: the recording reader moves over
// the file in small reads, skips and short seeks, so every call must be cheap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

namespace dvr::feed {

class RecFile {
public:
    // Large enough that a refill costs little next to the chunks it serves.
    static constexpr std::size_t kBufferSize = 512 * 1024;

    RecFile() = default;
    ~RecFile() { close(); }
    RecFile(const RecFile &) = delete;
    RecFile &operator=(const RecFile &) = delete;

    bool open(const std::string &path);
    // Takes ownership of an open descriptor (tests and fuzzers use memory files).
    bool adopt(int fd);
    void close();
    bool is_open() const { return fd_ >= 0; }

    // Reads up to n bytes; fewer at the end of the file or on a read error.
    std::size_t read(void *dst, std::size_t n)
    {
        if (n <= len_ - pos_) { // the common case: a header from the buffer
            std::memcpy(dst, buf_.get() + pos_, n);
            pos_ += n;
            return n;
        }
        return read_slow(dst, n);
    }
    bool read_exact(void *dst, std::size_t n) { return read(dst, n) == n; }
    // The next byte, or -1 at the end of the file.
    int read_byte()
    {
        if (pos_ == len_ && !refill())
            return -1;
        return buf_[pos_++];
    }
    // The next n bytes in place, consumed, when the buffer holds them all;
    // null otherwise (nothing consumed). Valid until the next call.
    const std::uint8_t *peek(std::size_t n)
    {
        if (n > len_ - pos_)
            return nullptr;
        const std::uint8_t *p = buf_.get() + pos_;
        pos_ += n;
        return p;
    }
    // Hints that the byte `ahead` bytes on will be read soon (the next chunk's header).
    void prefetch(std::uint64_t ahead) const
    {
        if (ahead < len_ - pos_)
            __builtin_prefetch(buf_.get() + pos_ + ahead);
    }
    // Moves forward by n bytes (may go past the end; the next read then ends).
    void skip(std::uint64_t n)
    {
        if (n <= len_ - pos_)
            pos_ += static_cast<std::size_t>(n);
        else
            seek(tell() + n);
    }
    // Absolute position; false when the position cannot be set.
    bool seek(std::uint64_t offset);
    std::uint64_t tell() const { return buf_start_ + pos_; }
    // Size when the file was opened.
    std::uint64_t size() const { return size_; }

private:
    bool refill();
    std::size_t read_slow(void *dst, std::size_t n);

    int fd_ = -1;
    std::unique_ptr<std::uint8_t[]> buf_;
    std::size_t pos_ = 0, len_ = 0; // read position and valid bytes in buf_
    std::uint64_t buf_start_ = 0;   // file offset of buf_[0]
    std::uint64_t size_ = 0;
};

} // namespace dvr::feed
