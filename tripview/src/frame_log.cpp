#include "frame_log.h"

#include <cstdio>

namespace {
constexpr int kSecondsPerDay = 24 * 3600;
// H.264 unit types: non-IDR and IDR slices, sequence parameter set.
constexpr int kSlice = 1, kIdrSlice = 5, kSps = 7;
// Bytes of a unit searched for its parameter sets and first slice.
constexpr size_t kKeyScanBytes = 512;
} // namespace

void TFrameLog::track(int channel, const QByteArray &text)
{
    std::lock_guard<std::mutex> lock(lock_);
    QList<QByteArray> &pending = channels_[channel].pending;
    // In key-frame mode the records of every skipped frame come before the
    // key frame; a clip reads frames without reporting them.
    if (size_t(pending.size()) >= kMaxPendingTracks)
        pending.removeFirst();
    pending.append(text);
}

qint64 TFrameLog::frame(int channel, bool key)
{
    std::lock_guard<std::mutex> lock(lock_);
    TChannel &c = channels_[channel];
    if (c.step != step_) {
        c.step = step_;
        c.next_index = 0;
    }
    const int index = c.next_index++;
    if (key)
        c.first_key.emplace(step_, index);
    if (c.frames.size() >= kMaxFrames)
        c.frames.pop_front();
    const qint64 stamp = next_stamp_++;
    c.frames.push_back({stamp, step_, index, false, std::move(c.pending)});
    c.pending.clear();
    return stamp;
}

void TFrameLog::step_end(int clock_seconds)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (clock_seconds >= 0) {
        steps_[step_] = clock_seconds % kSecondsPerDay;
        clock_ = clock_seconds % kSecondsPerDay;
    }
    ++step_;
    while (steps_.size() > kMaxSteps) {
        const qint64 oldest = steps_.begin()->first;
        steps_.erase(steps_.begin());
        for (auto &[channel, c] : channels_)
            c.first_key.erase(c.first_key.begin(), c.first_key.upper_bound(oldest));
    }
}

QList<QByteArray> TFrameLog::shown(int channel, qint64 stamp)
{
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = channels_.find(channel);
    if (it == channels_.end())
        return {};
    TChannel &c = it->second;
    // A picture from before a fence keeps the frames read before it; a later
    // picture leaves out the frames of the flushed stretch.
    bool shown_flushed = false;
    for (const TFrame &f : c.frames)
        if (f.stamp >= stamp) {
            shown_flushed = f.stamp == stamp && f.flushed;
            break;
        }
    QList<QByteArray> tracks;
    while (!c.frames.empty() && c.frames.front().stamp <= stamp) {
        TFrame &f = c.frames.front();
        if (f.stamp == stamp) {
            c.shown_step = f.step;
            c.shown_index = f.index;
        }
        if (f.stamp == stamp || !f.flushed || shown_flushed)
            tracks += f.tracks;
        c.frames.pop_front();
    }
    return tracks;
}

bool TFrameLog::shown_place(int channel, TPlace &out) const
{
    std::lock_guard<std::mutex> lock(lock_);
    const auto c = channels_.find(channel);
    if (c == channels_.end() || c->second.shown_step < 0)
        return false;
    const qint64 step = c->second.shown_step;
    const auto s = steps_.find(step);
    // The step's frames lie in the second before its clock; those before
    // its first key frame one second earlier still.
    const int clock = s != steps_.end() ? s->second : clock_ + 1;
    const auto key = c->second.first_key.find(step);
    const bool before_key = key != c->second.first_key.end() && c->second.shown_index < key->second;
    const int seconds = (clock + 2 * kSecondsPerDay - 1 - (before_key ? 1 : 0)) % kSecondsPerDay;
    out.step = step;
    out.seconds = seconds;
    out.position = seconds / 864.0;
    out.time_text = clock_text(seconds);
    return true;
}

void TFrameLog::fence(int target_seconds)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (auto &[channel, c] : channels_)
        for (TFrame &f : c.frames)
            f.flushed = true;
    if (target_seconds >= 0)
        clock_ = target_seconds % kSecondsPerDay;
}

void TFrameLog::drop_pending_tracks()
{
    std::lock_guard<std::mutex> lock(lock_);
    for (auto &[channel, c] : channels_)
        c.pending.clear();
}

void TFrameLog::clear(int start_seconds)
{
    std::lock_guard<std::mutex> lock(lock_);
    channels_.clear();
    steps_.clear();
    step_ = 0;
    clock_ = start_seconds % kSecondsPerDay;
}

QString TFrameLog::clock_text(int seconds)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", seconds / 3600 % 100, seconds / 60 % 60, seconds % 60);
    return QString::fromLatin1(text);
}

int TFrameLog::clock_seconds(const QByteArray &text)
{
    int h = 0, m = 0, s = 0;
    char tail = 0;
    if (std::sscanf(text.constData(), "%d:%d:%d%c", &h, &m, &s, &tail) != 3 || h < 0 || m < 0 || m > 59 ||
        s < 0 || s > 59)
        return -1;
    return h * 3600 + m * 60 + s;
}

bool TFrameLog::h264_key_frame(const uint8_t *data, size_t size)
{
    if (!data)
        return false;
    const size_t end = size < kKeyScanBytes ? size : kKeyScanBytes;
    for (size_t i = 0; i + 3 < end; ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1)
            continue;
        const int type = data[i + 3] & 0x1F;
        if (type == kIdrSlice || type == kSps)
            return true;
        if (type == kSlice)
            return false;
        i += 2;
    }
    return false;
}
