/*
 * Reads and writes a file through pread and pwrite at pos_, a position the object keeps itself, so
 * the descriptor's own offset plays no part. The two factories create an object only around a
 * descriptor that opened, and the object then owns it until its destructor closes it. The path's
 * digest and the size at opening are fixed in the constructor, while Size() asks the system again
 * at every call.
 */
#include "share_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cerrno>

namespace vh {

std::string md5_hex(std::string_view text)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    const bool ok = EVP_Digest(text.data(), text.size(), digest, &len, EVP_md5(), nullptr) == 1;
    // OpenSSL keeps state for each thread that uses it. The core's pooled
    // threads outlive OpenSSL's own clean-up at exit, which would strand that
    // state, so it is given back now; the next use sets it up again.
    OPENSSL_thread_stop();
    if (!ok)
        return {};
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 0x3A gives '3', then 'a'.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 0x0F];
    }
    return out;
}

// The digest is taken from the member path_, since the parameter has been moved from by then. This
// relies on path_ being declared before path_digest_.
TShareFile::TShareFile(int fd, bool write_mode, std::string path)
    : fd_(fd), write_mode_(write_mode), path_(std::move(path)), path_digest_(md5_hex(path_))
{
    size_at_open_ = Size();
}

TShareFile::~TShareFile()
{
    ::close(fd_);
}

std::unique_ptr<TShareFile> TShareFile::OpenForReading(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    // open() with O_RDONLY succeeds on a directory, so that case is sorted out here.
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<TShareFile>(new TShareFile(fd, false, path));
}

std::unique_ptr<TShareFile> TShareFile::OpenForWriting(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return nullptr;
    return std::unique_ptr<TShareFile>(new TShareFile(fd, true, path));
}

int64_t TShareFile::Read(void* buf, int64_t n)
{
    int64_t done = 0;
    // One call may transfer less than asked: for n = 100 a first 60 bytes leave 40 for the next
    // round. An error after those 60 still returns 60.
    while (done < n) {
        const ssize_t r = ::pread(fd_, static_cast<char*>(buf) + done, static_cast<size_t>(n - done), pos_);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += r;
        pos_ += r;
    }
    return done;
}

int64_t TShareFile::Write(const void* buf, int64_t n)
{
    if (!write_mode_)
        return 0;
    int64_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(fd_, static_cast<const char*>(buf) + done, static_cast<size_t>(n - done), pos_);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += r;
        pos_ += r;
    }
    return done;
}

bool TShareFile::Seek(int64_t pos)
{
    if (pos < 0)
        return false;
    pos_ = pos;
    return true;
}

int64_t TShareFile::Size() const
{
    struct stat st {};
    return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
}

bool TShareFile::Truncate()
{
    if (!write_mode_ || ::ftruncate(fd_, 0) != 0)
        return false;
    // ftruncate leaves pos_ alone; without this the next write would start at the old position,
    // behind a gap of zeros.
    pos_ = 0;
    return true;
}

}  // namespace vh
