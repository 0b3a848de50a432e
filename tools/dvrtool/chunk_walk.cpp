/*
 * Steps through a recording's chunks by their tags and works out from them where its video really
 * ends. open() fixes the base timestamp and the channel and date that chunks are checked against,
 * and has to succeed before next() can deliver anything. next() takes headers through read() and
 * passes payloads with skip(); both draw on one read-ahead buffer and keep pos_ as the walk's
 * place in the file. recorded_end() runs a whole walk for the latest video timestamp, and
 * covered_end() resorts to it only for a suspect end.
 */
#include "chunk_walk.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "rec_set.h"

namespace rec = dvr::rec;

namespace dvrtool {

namespace {
constexpr std::size_t kBufferSize = 256 * 1024;
} // namespace

bool ChunkWalker::open(const std::filesystem::path &path, int channel, int month, int day)
{
    std::error_code ec;
    size_ = std::filesystem::file_size(path, ec);
    if (ec || !first_video_timestamp(path, base_))
        return false;
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_)
        return false;
    // buffer_ already reads in large pieces, so stdio's own buffer would only add a copy. setvbuf
    // has to come before the first read.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    buffer_.resize(kBufferSize);
    at_ = have_ = 0;
    channel_ = channel;
    month_ = month;
    day_ = day;
    // The file header is not a chunk, but the library's reader starts at 0 and
    // finds the first tag behind it; so does the walk.
    pos_ = 0;
    skipped_ = 0;
    done_ = false;
    return true;
}

bool ChunkWalker::refill()
{
    at_ = 0;
    have_ = std::fread(buffer_.data(), 1, buffer_.size(), file_.get());
    return have_ > 0;
}

bool ChunkWalker::read(std::uint8_t *p, std::size_t n)
{
    std::size_t got = 0;
    // Loops because a request may straddle the end of the buffer. On a short read pos_ still
    // advances by what was got.
    while (got < n && (at_ < have_ || refill())) {
        const std::size_t take = std::min(n - got, have_ - at_);
        std::memcpy(p + got, buffer_.data() + at_, take);
        at_ += take;
        got += take;
    }
    pos_ += got;
    return got == n;
}

bool ChunkWalker::skip(std::uint64_t n)
{
    // fseek would happily go past the end of the file, so a cut payload has to be noticed here.
    // The min keeps the unsigned subtraction from wrapping.
    if (n > size_ - std::min(pos_, size_))
        return false;
    if (n <= have_ - at_) {
        at_ += static_cast<std::size_t>(n);
    } else {
        // Past what was read ahead: the file's own position is the buffer's end.
        if (std::fseek(file_.get(), static_cast<long>(n - (have_ - at_)), SEEK_CUR) != 0)
            return false;
        at_ = have_ = 0;
    }
    pos_ += n;
    return true;
}

Step ChunkWalker::next(Chunk &out)
{
    if (done_ || !file_)
        return Step::end;
    out = Chunk{};
    std::uint8_t h[rec::kVideoHeaderSize];
    if (!read(h, rec::kWindowSize))
        return done_ = true, Step::end;
    rec::Tag tag;
    while ((tag = rec::window_tag(h)) == rec::Tag::none) {
        // The dropped byte lies at pos_ - 8; the file header does not count as skipped.
        if (pos_ - rec::kWindowSize >= rec::kHeaderSize)
            ++skipped_;
        // The window slides one byte at a time, so a tag is found at any offset after damage.
        std::memmove(h, h + 1, rec::kWindowSize - 1);
        if (!read(h + rec::kWindowSize - 1, 1))
            return done_ = true, Step::end;
    }
    if (tag == rec::Tag::audio) {
        if (!read(h + rec::kWindowSize, rec::kAudioHeaderSize - rec::kWindowSize))
            return done_ = true, Step::end;
        const auto a = rec::parse_audio_header(h);
        if (!rec::audio_header_valid(a, channel_))
            return Step::invalid;
        out.payload_length = a.length - 4;
        if (!skip(static_cast<std::uint64_t>(out.payload_length)))
            return done_ = true, Step::end;
        return Step::chunk;
    }
    if (!read(h + rec::kWindowSize, rec::kVideoHeaderSize - rec::kWindowSize))
        return done_ = true, Step::end;
    const auto v = rec::parse_video_header(h);
    if (!rec::video_header_valid(v, channel_, base_))
        return Step::invalid;
    out.video = true;
    out.key = v.key;
    out.timestamp = v.timestamp;
    out.payload_length = v.payload_length;
    if (v.info_length > 0) {
        std::uint8_t info[rec::kMaxInfo];
        if (!read(info, static_cast<std::size_t>(v.info_length)))
            return done_ = true, Step::end;
        out.info = rec::parse_info(info, static_cast<std::size_t>(v.info_length), v.key);
        // The payload is not skipped on this refusal; the next call searches for a tag right
        // behind the info block.
        if (!rec::info_date_fits(out.info, month_, day_))
            return Step::invalid;
        out.has_info = true;
    }
    const std::uint64_t body = static_cast<std::uint64_t>(v.payload_length);
    if (v.payload_length == 0 || !skip(body)) {
        done_ = true;
        return Step::chunk;
    }
    // The last chunk may lack its padding, so the skip is limited to the bytes that remain.
    skip(std::min<std::uint64_t>(static_cast<std::uint64_t>(rec::video_padding(v.payload_length)), size_ - pos_));
    return Step::chunk;
}

long long recorded_end(const RecSet &set, const SetFile &f)
{
    ChunkWalker w;
    if (!w.open(f.path, f.times.channel, set.month, set.day))
        return -1;
    std::uint64_t last = 0;
    bool any = false;
    Chunk c;
    for (Step s; (s = w.next(c)) != Step::end;)
        if (s == Step::chunk && c.video) {
            // The maximum, not the latest chunk read, so a timestamp out of order cannot pull the
            // end back.
            last = std::max(last, c.timestamp);
            any = true;
        }
    if (!any)
        return -1;
    const double frame = f.times.frame_rate > 0 && f.times.frame_rate < 36 ? 1.0 / f.times.frame_rate : 0;
    // At 25 frames per second a last frame 59.96 s after the base gives 59.96 + 0.04 = 60, so a
    // start of 28800 ends at 28860. The 1e-9 keeps a rounding error from lifting that to 28861.
    return f.times.start + static_cast<long long>(std::ceil((last - w.base_timestamp()) / 1e6 + frame - 1e-9));
}

long long covered_end(const RecSet &set, const SetFile &f)
{
    return f.suspect_end ? recorded_end(set, f) : f.times.end;
}

} // namespace dvrtool
