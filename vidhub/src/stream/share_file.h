// A file that other processes may read and write while the core has it open
// (uploads read snapshots through it, downloads write into it).
//
// Opened for reading, the file must exist and is read-only. Opened for
// writing, it is created empty when missing and otherwise kept as it is: the
// position starts at 0 and nothing is cut off. A writer that replaces the
// whole content calls Truncate() first so that no tail of an older, longer
// file survives.
//
// Not thread-safe: one thread uses a file at a time.
#ifndef VIDHUB_STREAM_SHARE_FILE_H
#define VIDHUB_STREAM_SHARE_FILE_H

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace vh {

// Lower-case hexadecimal MD5 digest (RFC 1321) of the bytes of `text`.
std::string md5_hex(std::string_view text);

class TShareFile {
public:
    // nullptr when the file cannot be opened.
    static std::unique_ptr<TShareFile> OpenForReading(const std::string& path);
    static std::unique_ptr<TShareFile> OpenForWriting(const std::string& path);
    ~TShareFile();
    TShareFile(const TShareFile&) = delete;
    TShareFile& operator=(const TShareFile&) = delete;

    // Bytes read at the position (fewer at the end, 0 on error).
    int64_t Read(void* buf, int64_t n);
    // Bytes written at the position, which moves past them; short or 0 on error
    // (a disk that is full, a read-only file).
    int64_t Write(const void* buf, int64_t n);
    // Absolute position; positions past the end are allowed (a later write
    // fills the gap with zeros). False for a negative position.
    bool Seek(int64_t pos);
    int64_t Position() const { return pos_; }
    // The size now.
    int64_t Size() const;
    // Cuts the file to 0 bytes and moves to position 0; false when the file
    // is not open for writing or the cut failed.
    bool Truncate();

    int64_t SizeAtOpen() const { return size_at_open_; }
    bool WriteMode() const { return write_mode_; }
    const std::string& Path() const { return path_; }
    // md5_hex of the path: a name for the file that any process can derive.
    const std::string& PathDigest() const { return path_digest_; }

private:
    TShareFile(int fd, bool write_mode, std::string path);

    int fd_;
    int64_t pos_ = 0;
    int64_t size_at_open_ = 0;
    bool write_mode_;
    std::string path_;
    std::string path_digest_;
};

}  // namespace vh

#endif
