// The two download deliveries of the simulator. A recorded file (delivery
// mode 1) goes out as its bytes in type-0 media frames with the progress in
// header byte 5, 100 on the last one. A named file (mode 2) goes out as
// type-13 frames, each one named-file block:
//
//   offset 0   1 byte   status, 0 = data
//          1  32 bytes  file name, zero-padded (cut to 32 bytes)
//         33   6 bytes  total file size, 48-bit little-endian
//         39   6 bytes  offset of this block in the file, 48-bit little-endian
//         45   5 bytes  0
//         50   2 bytes  block length n, little-endian
//         52   n bytes  data (at most kNamedBlockData)
//
// Blocks may go out of order (shuffle); the block that ends the file always
// goes last, since the client takes the download as complete when a block
// reaches the total size. An empty file is one block of length 0.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace mediasim {

inline constexpr size_t kRecordedPiece = 60000; // file bytes per mode-1 frame
inline constexpr size_t kNamedBlockData = 4096; // file bytes per named-file block
inline constexpr size_t kNamedBlockHead = 52;
inline constexpr size_t kNamedNameSize = 32;
inline constexpr int kNamedFileType = 13;
inline constexpr size_t kReadAhead = 1 << 20;

// The payload of one named-file block.
std::vector<uint8_t> build_named_block(const std::string &name, uint64_t total, uint64_t offset, const uint8_t *data,
                                       size_t n);

// Sends a file's bytes, from its start, as media frames. Pieces sent in the
// file's order are read ahead kReadAhead bytes at a time, so a file of small
// named blocks costs one read per MiB, not two system calls per block.
class FileSender {
public:
    enum class Kind { recorded, named };

    FileSender() = default;
    ~FileSender();
    FileSender(const FileSender &) = delete;
    FileSender &operator=(const FileSender &) = delete;

    // Opens the file; for a named file `shuffle` sends its blocks out of order.
    // False with `error` set when the file cannot be read.
    bool Open(const std::filesystem::path &path, Kind kind, bool shuffle, std::string &error);
    // Appends whole frames to `out` until it holds `want` bytes or the file is sent.
    void Fill(std::string &out, size_t want);
    bool done() const { return done_; }
    uint64_t size() const { return size_; }

private:
    void AppendPiece(std::string &out, uint64_t offset, const uint8_t *data, size_t n, int progress);
    // The n bytes at `offset`, from the read-ahead window (filled anew when
    // they lie outside it); nullptr when the file gives fewer.
    const uint8_t *Piece(uint64_t offset, size_t n);

    std::FILE *file_ = nullptr;
    bool shuffled_ = false;
    Kind kind_ = Kind::recorded;
    std::string name_;
    uint64_t size_ = 0;
    std::vector<uint32_t> order_; // block numbers in sending order
    size_t next_ = 0;             // place in order_
    bool done_ = false;
    std::vector<uint8_t> buf_; // the read-ahead window: file bytes from buf_at_ on
    uint64_t buf_at_ = 0;
    size_t buf_len_ = 0;
};

} // namespace mediasim
