/*
 * Reads a regular file through one buffer over a POSIX descriptor. The reader's position is
 * buf_start_ + pos_, while the descriptor itself stands at buf_start_ + len_; refill(),
 * read_slow() and seek() all keep these two in step. Small reads are served inline from the
 * buffer, and the functions here take over when it runs out or the position leaves it.
 */
#include "rec_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dvr::feed {

bool RecFile::open(const std::string &path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    return fd >= 0 && adopt(fd);
}

bool RecFile::adopt(int fd)
{
    close();
    struct stat st {};
    // Ownership starts with the call, so a descriptor refused here (a pipe, a directory, a device)
    // is closed as well.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    if (!buf_)
        buf_ = std::make_unique<std::uint8_t[]>(kBufferSize);
    fd_ = fd;
    size_ = static_cast<std::uint64_t>(st.st_size);
    pos_ = len_ = 0;
    buf_start_ = 0;
    // An adopted descriptor may stand anywhere, and buf_start_ = 0 holds only once it is rewound.
    if (::lseek(fd_, 0, SEEK_SET) != 0) {
        close();
        return false;
    }
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return true;
}

void RecFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    pos_ = len_ = 0;
    buf_start_ = 0;
    size_ = 0;
}

bool RecFile::refill()
{
    if (fd_ < 0)
        return false;
    buf_start_ += len_;
    pos_ = len_ = 0;
    for (;;) {
        const ssize_t r = ::read(fd_, buf_.get(), kBufferSize);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        len_ = static_cast<std::size_t>(r);
        return true;
    }
}

std::size_t RecFile::read_slow(void *dst, std::size_t n)
{
    auto *out = static_cast<std::uint8_t *>(dst);
    std::size_t done = 0;
    while (done < n) {
        if (pos_ == len_) {
            // Large reads bypass the buffer.
            if (n - done >= kBufferSize && fd_ >= 0) {
                buf_start_ += len_;
                pos_ = len_ = 0;
                const ssize_t r = ::read(fd_, out + done, n - done);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    break;
                done += static_cast<std::size_t>(r);
                buf_start_ += static_cast<std::uint64_t>(r);
                continue;
            }
            if (!refill())
                break;
        }
        const std::size_t take = std::min(n - done, len_ - pos_);
        std::memcpy(out + done, buf_.get() + pos_, take);
        pos_ += take;
        done += take;
    }
    return done;
}

bool RecFile::seek(std::uint64_t offset)
{
    if (fd_ < 0)
        return false;
    // The end of the buffer counts as inside: the descriptor already stands at that offset, so the
    // next read refills from there without an lseek.
    if (offset >= buf_start_ && offset <= buf_start_ + len_) {
        pos_ = static_cast<std::size_t>(offset - buf_start_);
        return true;
    }
    if (offset > static_cast<std::uint64_t>(INT64_MAX) || ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        return false;
    buf_start_ = offset;
    pos_ = len_ = 0;
    return true;
}

} // namespace dvr::feed
