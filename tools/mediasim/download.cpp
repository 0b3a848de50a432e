// File downloads: recorded files as media frames, named files as blocks.
#include "download.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>

#include "media_frame.h"

namespace mediasim {

namespace {

// The length field at 50 takes two bytes, so the data starts at 52, which is kNamedBlockHead.
// These values must change together.
constexpr size_t kStatusOffset = 0, kNameOffset = 1, kTotalOffset = 33, kBlockOffset = 39, kLengthOffset = 50;
constexpr int kRecordedType = 0;

} // namespace

std::vector<uint8_t> build_named_block(const std::string &name, uint64_t total, uint64_t offset, const uint8_t *data,
                                       size_t n)
{
    n = std::min(n, kNamedBlockData);
    // The zero fill supplies the padding after a short name and the five unused bytes before the
    // length.
    std::vector<uint8_t> b(kNamedBlockHead + n, 0);
    b[kStatusOffset] = 0;
    std::memcpy(b.data() + kNameOffset, name.data(), std::min(name.size(), kNamedNameSize));
    vh::WriteUInt48(b.data() + kTotalOffset, total);
    vh::WriteUInt48(b.data() + kBlockOffset, offset);
    // Low byte first: a full block of 4096 bytes (0x1000) is written as 0x00, 0x10.
    b[kLengthOffset] = static_cast<uint8_t>(n & 0xFF);
    b[kLengthOffset + 1] = static_cast<uint8_t>(n >> 8);
    if (n > 0)
        std::memcpy(b.data() + kNamedBlockHead, data, n);
    return b;
}

FileSender::~FileSender()
{
    if (file_)
        std::fclose(file_);
}

// Expects a fresh sender, since next_ and done_ are not reset here. After a failure the destructor
// still closes whatever was opened.
bool FileSender::Open(const std::filesystem::path &path, Kind kind, bool shuffle, std::string &error)
{
    file_ = std::fopen(path.c_str(), "rb");
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (!file_ || ec) {
        error = "cannot read " + path.string();
        return false;
    }
    kind_ = kind;
    name_ = path.filename().string();
    size_ = size;
    const uint64_t piece = kind == Kind::recorded ? kRecordedPiece : kNamedBlockData;
    // Rounds up: 150,000 recorded bytes make (150,000 + 59,999) / 60,000 = 3 pieces. The minimum
    // of 1 lets an empty file still send a frame that reports 100.
    const uint64_t count = std::max<uint64_t>(1, (size_ + piece - 1) / piece);
    order_.resize(count);
    std::iota(order_.begin(), order_.end(), 0u);
    // The last block stays in place, so with two blocks there is nothing to swap.
    if (shuffle && count > 2) {
        // Every block but the one that ends the file changes place.
        static std::mt19937 gen{std::random_device{}()};
        std::shuffle(order_.begin(), order_.end() - 1, gen);
    }
    shuffled_ = shuffle && count > 2;
    buf_.resize(shuffled_ ? piece : std::max<uint64_t>(piece, kReadAhead));
    return true;
}

// The returned pointer aims into buf_ and holds only until the next call, which may refill the
// window.
const uint8_t *FileSender::Piece(uint64_t offset, size_t n)
{
    // In order, a window of 1,048,576 bytes holds 17 recorded pieces. The 18th would end at
    // 1,080,000, so the window is refilled from its start at 1,020,000.
    if (offset < buf_at_ || offset + n > buf_at_ + buf_len_) {
        // Out of order, only the piece itself is worth reading.
        const size_t want = shuffled_ ? n : buf_.size();
        const ssize_t got = ::pread(fileno(file_), buf_.data(), want, static_cast<off_t>(offset));
        buf_at_ = offset;
        buf_len_ = got > 0 ? static_cast<size_t>(got) : 0;
        // A read shorter than the window is normal near the end of the file; only one shorter than
        // the piece is a failure.
        if (buf_len_ < n)
            return nullptr;
    }
    return buf_.data() + (offset - buf_at_);
}

void FileSender::Fill(std::string &out, size_t want)
{
    const size_t piece = kind_ == Kind::recorded ? kRecordedPiece : kNamedBlockData;
    // Frames are never split, so out may pass want by part of a frame. Bytes already in out count
    // towards want.
    while (!done_ && out.size() < want) {
        const uint64_t offset = static_cast<uint64_t>(order_[next_]) * piece;
        // The last piece takes the rest: for 150,000 bytes, piece 2 starts at 120,000 and has
        // 30,000. The inner min keeps the unsigned subtraction from wrapping.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, size_ - std::min(offset, size_)));
        const size_t sent = next_ + 1;
        // Counts pieces sent, not file position, so it never falls when blocks are shuffled. Three
        // pieces report 33, 66 and 100.
        const int progress = sent == order_.size()
                                 ? 100
                                 : static_cast<int>(std::min<uint64_t>(99, 100 * sent / order_.size()));
        // For an empty file buf_ serves as a non-null pointer, because null means a failed read
        // here.
        const uint8_t *data = n > 0 ? Piece(offset, n) : buf_.data();
        if (!data) {
            done_ = true; // the file shrank or became unreadable: the transfer stops short
            return;
        }
        AppendPiece(out, offset, data, n, progress);
        if (++next_ == order_.size())
            done_ = true;
    }
}

void FileSender::AppendPiece(std::string &out, uint64_t offset, const uint8_t *data, size_t n, int progress)
{
    std::vector<uint8_t> frame;
    if (kind_ == Kind::recorded) {
        frame = vh::BuildMediaFrame(kRecordedType, 0, progress, data, n);
    } else {
        const std::vector<uint8_t> block = build_named_block(name_, size_, offset, data, n);
        frame = vh::BuildMediaFrame(kNamedFileType, 0, progress, block.data(), block.size());
    }
    out.append(reinterpret_cast<const char *>(frame.data()), frame.size());
}

} // namespace mediasim
