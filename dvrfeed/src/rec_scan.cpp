#include "rec_scan.h"

#include "rec_format.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace dvr::feed {

namespace fs = std::filesystem;

namespace {

// An open descriptor that closes itself.
struct Fd {
    int fd = -1;
    explicit Fd(const std::string &path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~Fd()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
};

std::size_t pread_full(int fd, void *dst, std::size_t n, std::uint64_t offset)
{
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, static_cast<char *>(dst) + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            break;
        done += static_cast<std::size_t>(r);
    }
    return done;
}

// Finds the occurrences of a pattern in a file, in order, reading it in
// windows of bounded size (the pattern may straddle two windows).
class PatternScanner {
public:
    static constexpr std::size_t kWindow = 1 << 20;

    PatternScanner(int fd, std::string_view pattern, std::uint64_t from, std::uint64_t limit)
        : fd_(fd), pattern_(pattern), buf_(kWindow + pattern.size()), next_(from), limit_(limit)
    {
    }

    // Offset of the next occurrence lying wholly before the limit; false when
    // there is none. `read_error` tells a short file from the end of the data.
    bool next(std::uint64_t &offset)
    {
        const std::size_t m = pattern_.size();
        for (;;) {
            if (next_ >= base_ && next_ + m <= base_ + len_) {
                const std::size_t rel = static_cast<std::size_t>(next_ - base_);
                const void *hit = memmem(buf_.data() + rel, len_ - rel, pattern_.data(), m);
                if (hit) {
                    offset = base_ + static_cast<std::size_t>(static_cast<const std::uint8_t *>(hit) - buf_.data());
                    next_ = offset + 1;
                    return true;
                }
                next_ = base_ + len_ - (m - 1); // the pattern may begin in the last m - 1 bytes
            }
            if (base_ + len_ >= limit_ || eof_)
                return false;
            // Reload from next_ (keeping any bytes already read).
            const std::uint64_t start = std::max(next_, base_);
            const std::size_t keep = start < base_ + len_ ? static_cast<std::size_t>(base_ + len_ - start) : 0;
            if (keep)
                std::memmove(buf_.data(), buf_.data() + (start - base_), keep);
            base_ = keep ? start : next_;
            len_ = keep;
            const std::uint64_t want = std::min<std::uint64_t>(buf_.size() - len_, limit_ - (base_ + len_));
            const std::size_t got = pread_full(fd_, buf_.data() + len_, static_cast<std::size_t>(want), base_ + len_);
            if (got < want)
                eof_ = true;
            len_ += got;
            if (got == 0)
                return false;
        }
    }
    std::uint64_t end_of_data() const { return base_ + len_; }
    bool hit_eof() const { return eof_; }

private:
    int fd_;
    std::string_view pattern_;
    std::vector<std::uint8_t> buf_;
    std::uint64_t base_ = 0; // file offset of buf_[0]
    std::size_t len_ = 0;
    std::uint64_t next_;  // where the search goes on
    std::uint64_t limit_; // the scan reads nothing at or past this offset
    bool eof_ = false;
};

// What the write check compares between its two looks at a file.
struct Look {
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
    bool operator==(const Look &) const = default;
};

std::optional<Look> look_at(const std::string &path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto since_epoch = std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec);
    return Look{static_cast<std::uint64_t>(st.st_size),
                std::chrono::system_clock::time_point(
                    std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch))};
}

} // namespace

std::string join_path(const std::string &folder, const std::string &name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

std::vector<std::string> list_set(const std::string &folder, const std::string &date_prefix,
                                  const std::string &extension, int channel)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder.empty() ? fs::path("/") : fs::path(folder), ec);
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        if (!it->is_regular_file(type_ec))
            continue;
        std::string name = it->path().filename().string();
        if (rec::name_in_set(name, date_prefix, extension, channel))
            names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool end_is_suspect(const std::string &name) { return rec::end_field_suspect(name); }

std::optional<int> recorded_span(const std::string &path, int channel, int month, int day)
{
    constexpr std::uint64_t kStride = 65536;
    const Fd file(path);
    struct stat st {};
    if (file.fd < 0 || ::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(st.st_size);

    // A video chunk within the first 64 KiB.
    {
        std::vector<std::uint8_t> head(kStride);
        const std::size_t got = pread_full(file.fd, head.data(), head.size(), 0);
        if (got == 0 || !memmem(head.data(), got, rec::kVideoTag.data(), rec::kVideoTag.size()))
            return std::nullopt;
    }

    // The first video chunk after the 176-byte header, searched in blocks of
    // 64 KiB, 128 KiB, ... from offset 176, as long as the file holds the block.
    std::uint64_t block = kStride;
    if (size < rec::kHeaderSize + block)
        return std::nullopt;
    while (rec::kHeaderSize + block * 2 <= size)
        block *= 2;
    std::uint64_t first_tag = 0;
    {
        PatternScanner scan(file.fd, rec::kVideoTag, rec::kHeaderSize, rec::kHeaderSize + block);
        if (!scan.next(first_tag))
            return std::nullopt;
    }
    std::uint8_t header[rec::kVideoHeaderSize];
    if (pread_full(file.fd, header, sizeof header, first_tag - 2) != sizeof header)
        return std::nullopt;
    const std::uint64_t first = rec::parse_video_header(header).timestamp;

    // The last acceptable key frame among the first "0dcH264" found at or after
    // each 64 KiB boundary k * 65,536 with 24 + k * 65,536 <= size: an
    // occurrence counts when the one before it lies below the highest such
    // boundary at or before it.
    if (size < rec::kVideoHeaderSize)
        return std::nullopt;
    const std::uint64_t k_max = (size - rec::kVideoHeaderSize) / kStride;
    constexpr std::size_t kNeed = rec::kVideoHeaderSize + rec::kKeyInfoSize; // header and a key frame's info
    PatternScanner scan(file.fd, rec::kKeyVideoTag, 0, size);
    bool have_prev = false, have_last = false;
    std::uint64_t prev = 0, last = 0, o = 0;
    while (scan.next(o)) {
        const std::uint64_t k = std::min(o / kStride, k_max);
        const bool candidate = !have_prev || prev < k * kStride;
        have_prev = true;
        prev = o;
        if (!candidate || o == 0)
            continue;
        std::uint8_t c[kNeed];
        if (pread_full(file.fd, c, kNeed, o - 1) != kNeed)
            continue; // its info bytes lie past the data: not provable
        const rec::VideoHeader v = rec::parse_video_header(c);
        const rec::Info info = rec::parse_info(c + rec::kVideoHeaderSize, rec::kKeyInfoSize, true);
        if (rec::video_header_valid(v, channel, first) && rec::info_date_fits(info, month, day)) {
            last = v.timestamp;
            have_last = true;
        }
    }
    // The file shrank under the scan: its end is not proven.
    if (scan.end_of_data() != size)
        return std::nullopt;
    if (!have_last)
        return std::nullopt;
    const std::uint64_t span = (last - first) / 1'000'000;
    if (span > 10800)
        return std::nullopt;
    return static_cast<int>(span);
}

std::optional<std::string> repair_name(const std::string &folder, const std::string &name, int month, int day)
{
    if (name.size() < rec::kMinNameLength)
        return std::nullopt;
    const int channel = rec::channel_index(name[rec::kChannelPos]);
    if (channel < 0)
        return std::nullopt;
    const std::string path = join_path(folder, name);
    const std::optional<int> span = recorded_span(path, channel, month, day);
    if (!span)
        return std::nullopt;
    const int end = rec::hms_seconds(name.c_str() + rec::kStartPos) + *span;
    if (end / 3600 > 99) // the hour must fit its two characters
        return std::nullopt;
    char field[16];
    std::snprintf(field, sizeof field, "%02d%02d%02d", end / 3600, end % 3600 / 60, end % 60);
    std::string renamed = name;
    renamed.replace(rec::kEndPos, 6, field, 6);
    if (renamed == name)
        return std::nullopt;
    const std::string target = join_path(folder, renamed);
    // Never replace a file that already carries the new name.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno != EINVAL && errno != ENOSYS)
            return std::nullopt;
        std::error_code ec;
        if (fs::exists(target, ec) || ec)
            return std::nullopt;
        fs::rename(path, target, ec);
        if (ec)
            return std::nullopt;
    }
    return renamed;
}

int channel_scan(playback_state &s, const WriteWatch &watch)
{
    const std::vector<std::string> names = list_set(s.folder, s.date_prefix, s.extension);
    if (names.empty())
        return -1;
    std::vector<std::pair<std::string, Look>> suspects;
    for (const std::string &name : names) {
        if (name.size() < rec::kMinNameLength)
            continue;
        const int ci = rec::channel_index(name[rec::kChannelPos]);
        if (ci >= 0)
            s.channels[ci].present = true;
        if (end_is_suspect(name))
            if (const std::optional<Look> first = look_at(join_path(s.folder, name)))
                suspects.emplace_back(name, *first);
    }
    if (!suspects.empty()) {
        if (watch.wait)
            watch.wait(watch.settle);
        else
            std::this_thread::sleep_for(watch.settle);
        const auto now = watch.now();
        for (const auto &[name, first] : suspects) {
            const std::optional<Look> second = look_at(join_path(s.folder, name));
            if (!second || !(*second == first))
                continue; // growing, shrinking or gone: a writer holds it
            const auto age = now - second->modified;
            if (age < watch.recent && age > -watch.recent)
                continue; // written moments ago: the writer may not be done
            repair_name(s.folder, name, s.month, s.day);
        }
    }
    int present = 0;
    for (const Channel &ch : s.channels)
        present += ch.present;
    return present;
}

void next_file_start(playback_state &s)
{
    const int now = s.clock.seconds();
    int best = -1;
    for (const std::string &name : list_set(s.folder, s.date_prefix, s.extension)) {
        if (name.size() < rec::kMinNameLength)
            continue;
        const int start = rec::hms_seconds(name.c_str() + rec::kStartPos);
        if (start > now && (best < 0 || start < best))
            best = start;
    }
    s.clock = Hms::from_seconds(best < 0 ? 0 : best);
}

} // namespace dvr::feed
