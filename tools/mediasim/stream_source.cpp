// Video frames of recording files through the recording library's reader.
#include "stream_source.h"

#include <algorithm>
#include <cstring>

#include "clock.h"
#include "playback_state.h"
#include "rec_reader.h"

namespace mediasim {

namespace feed = dvr::feed;
namespace rec = dvr::rec;

namespace {

// The first video timestamp of the file's first 64 KiB: the reader refuses
// chunks stamped more than an hour and a minute after it, as playback does.
bool first_timestamp(feed::RecFile &f, uint8_t *scratch, size_t scratch_size, uint64_t &out)
{
    constexpr size_t kHead = 65536;
    const size_t got = f.read(scratch, std::min(kHead, scratch_size));
    const std::string_view tag = rec::kVideoTag;
    // The tag stands two bytes into the header, so the search starts at 2 and the header begins
    // two bytes before the hit: a hit at 2 means a header at 0.
    for (size_t from = 2; from + tag.size() <= got;) {
        const void *hit = memmem(scratch + from, got - from, tag.data(), tag.size());
        if (!hit)
            return false;
        const size_t h = static_cast<size_t>(static_cast<const uint8_t *>(hit) - scratch) - 2;
        uint8_t header[rec::kVideoHeaderSize];
        if (h + rec::kVideoHeaderSize <= got) {
            // A header that runs past the block is read from the file instead. The file position
            // is therefore undefined for the caller, which has to seek before reading on.
            std::memcpy(header, scratch + h, sizeof header);
        } else if (!f.seek(h) || !f.read_exact(header, sizeof header)) {
            return false;
        }
        out = rec::parse_video_header(header).timestamp;
        return true;
    }
    return false;
}

} // namespace

// Both stay 0 unless the first six characters are digits: "240315" gives month 3 and day 15.
// Characters after the sixth are ignored.
void prefix_month_day(const std::string &prefix, int &month, int &day)
{
    month = day = 0;
    if (prefix.size() < 6)
        return;
    for (int k = 0; k < 6; ++k)
        if (prefix[k] < '0' || prefix[k] > '9')
            return;
    month = (prefix[2] - '0') * 10 + (prefix[3] - '0');
    day = (prefix[4] - '0') * 10 + (prefix[5] - '0');
}

void FrameFile::StateFree::operator()(feed::playback_state *s) const { feed::destroy_state(s); }

FrameFile::FrameFile() = default;
FrameFile::~FrameFile() = default;

bool FrameFile::Open(const FrameFileSpec &spec, std::string &error)
{
    // Emptied first, so that after a failed Open count() is 0 and Next returns false.
    frames_.clear();
    next_ = 0;
    positioned_ = true;
    if (spec.channel < 0 || spec.channel >= rec::kMaxChannels) {
        error = "no channel " + std::to_string(spec.channel + 1);
        return false;
    }
    // The playback state is created once and reused by later calls of Open.
    if (!state_) {
        state_.reset(feed::create_state(nullptr, feed::steady_clock()));
        if (!state_) {
            error = "out of memory";
            return false;
        }
    }
    channel_ = spec.channel;
    // The reader checks chunks against this date and the base timestamp below, so both have to be
    // set before the indexing loop.
    state_->month = spec.month;
    state_->day = spec.day;
    feed::Channel &ch = state_->channels[channel_];
    if (!ch.file.open(spec.path.string())) {
        error = "cannot open " + spec.path.string();
        return false;
    }
    uint64_t base = 0;
    if (!first_timestamp(ch.file, state_->media_buffer.get(), feed::kMediaBufferSize, base)) {
        ch.file.close();
        error = "no video in the first 64 KiB of " + spec.path.string();
        return false;
    }
    ch.base_timestamp = base;
    // The search for the first timestamp has moved the file position; indexing must start at the
    // beginning.
    ch.file.seek(0);
    VideoFrame f;
    Entry e;
    // Only offset, timestamp and key flag are kept. The frame's bytes are read again by Next,
    // since `data` holds only until the next read.
    while (ReadVideo(f, &e.offset, &e.timestamp) > 0) {
        e.key = f.key;
        frames_.push_back(e);
    }
    if (frames_.empty()) {
        ch.file.close();
        error = "no video frame in " + spec.path.string();
        return false;
    }
    // Indexing has left the file at its end; this makes Next seek back to the first frame.
    MoveTo(0);
    return true;
}

int FrameFile::ReadVideo(VideoFrame &out, uint64_t *offset, uint64_t *timestamp, std::vector<std::string> *audio)
{
    feed::RecFile &file = state_->channels[channel_].file;
    for (;;) {
        // Taken anew before every chunk, so a video frame's offset lies behind the audio before
        // it. It is where the reader started, so seeking there repeats the same search for the
        // chunk.
        const uint64_t at = file.tell();
        feed::Chunk c;
        const int n = feed::read_chunk(*state_, channel_, false, c);
        if (n == 0)
            return 0;
        if (n > 0 && c.kind == feed::ChunkKind::audio && audio) {
            // Makes room before adding, so the list never exceeds kMaxKeptAudio.
            if (audio->size() >= kMaxKeptAudio)
                audio->erase(audio->begin());
            audio->emplace_back(reinterpret_cast<const char *>(c.data), static_cast<size_t>(n));
        }
        if (n < 0 || c.kind != feed::ChunkKind::video)
            continue; // a damaged chunk (the next read resynchronises behind it) or audio
        out.data = c.data;
        out.size = static_cast<size_t>(n);
        out.key = c.key;
        if (offset)
            *offset = at;
        if (timestamp)
            *timestamp = c.timestamp;
        return n;
    }
}

bool FrameFile::Next(VideoFrame &out)
{
    if (!state_ || next_ >= count())
        return false;
    feed::RecFile &file = state_->channels[channel_].file;
    // The seek is done only after a move. Reading straight on passes the audio chunks between two
    // frames, while a seek to the frame's offset skips those before it.
    if (!positioned_) {
        if (!file.seek(frames_[next_].offset))
            return false;
        positioned_ = true;
    }
    if (ReadVideo(out, nullptr, nullptr, keep_audio_ ? &audio_ : nullptr) <= 0) {
        next_ = count(); // the file changed under us: it ends here
        return false;
    }
    // The frame gets its own index, while position() already names the following one.
    out.index = next_++;
    return true;
}

bool FrameFile::SeekSeconds(double seconds)
{
    if (frames_.empty())
        return false;
    // Zero and negative values mean the first frame's time. With the first frame at 5000000 and
    // 2.5 seconds the target is 7500000; of key frames at 6000000 and 8000000 the second is
    // chosen.
    const double us = seconds > 0 ? seconds * 1e6 : 0;
    const uint64_t target = frames_.front().timestamp + static_cast<uint64_t>(us);
    for (int k = 0; k < count(); ++k)
        if (frames_[k].key && frames_[k].timestamp >= target) {
            MoveTo(k);
            return true;
        }
    MoveTo(count());
    return false;
}

// Touches no file: the seek waits for Next. Audio kept so far belongs to the old place and is
// dropped.
void FrameFile::MoveTo(int index)
{
    next_ = std::clamp(index, 0, count());
    positioned_ = false;
    audio_.clear();
}

std::vector<std::string> FrameFile::TakeAudio()
{
    std::vector<std::string> out;
    // The swap hands over the payloads and leaves the list empty for the next call.
    out.swap(audio_);
    return out;
}

bool LiveSource::Open(std::vector<FrameFileSpec> files, std::string &error)
{
    files_ = std::move(files);
    // Stops at the first file that opens. When none does, `error` holds the reason of the last one
    // tried.
    for (size_t k = 0; k < files_.size(); ++k)
        if (OpenAt(k, error))
            return true;
    if (files_.empty())
        error = "no files";
    return false;
}

bool LiveSource::OpenAt(size_t k, std::string &error)
{
    if (!file_)
        file_ = std::make_unique<FrameFile>();
    current_ = k;
    file_->KeepAudio(true);
    // The same FrameFile serves one file after the other, so its playback state is kept.
    return file_->Open(files_[k], error);
}

std::vector<std::string> LiveSource::TakeAudio() { return file_ ? file_->TakeAudio() : std::vector<std::string>{}; }

bool LiveSource::Next(VideoFrame &out)
{
    if (!file_)
        return false;
    if (file_->Next(out))
        return true;
    // On to the next readable file, round the list once at most.
    std::string error;
    for (size_t step = 1; step <= files_.size(); ++step)
        if (OpenAt((current_ + step) % files_.size(), error) && file_->Next(out))
            return true;
    // Without a FrameFile later calls return false at once and TakeAudio gives an empty list,
    // until Open is called again.
    file_.reset();
    return false;
}

} // namespace mediasim
