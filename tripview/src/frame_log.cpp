/*
 * Ties each pushed frame to its step and track records, so that clock and telemetry follow the
 * picture on screen and not the reading ahead. The reading side calls track(), then frame(), which
 * takes the waiting records, and step_end(), which gives the step its clock. The window side calls
 * shown() with a picture's stamp and then shown_place() for its time. One mutex guards the shared
 * state, because the two sides run on different threads.
 */
#include "frame_log.h"

#include <cstdio>

namespace {
constexpr int kSecondsPerDay = 24 * 3600;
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
    // The first frame of a channel in a new step restarts its index at 0.
    if (c.step != step_) {
        c.step = step_;
        c.next_index = 0;
    }
    const int index = c.next_index++;
    // emplace() keeps an existing entry, so with key frames at indexes 3 and 28 the step stays at
    // 3.
    if (key)
        c.first_key.emplace(step_, index);
    if (c.frames.size() >= kMaxFrames)
        c.frames.pop_front();
    // One counter serves all channels, so stamps on a single channel rise but may have gaps.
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
    // The step advances even when the clock was unreadable; it then has no entry in steps_ and
    // shown_place() falls back on clock_.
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
    // A picture of the old place keeps the frames read before it; a picture
    // of the new place leaves the old place out.
    bool shown_old = false;
    for (const TFrame &f : c.frames)
        if (f.stamp >= stamp) {
            shown_old = f.stamp == stamp && f.old_place;
            break;
        }
    QList<QByteArray> tracks;
    while (!c.frames.empty() && c.frames.front().stamp <= stamp) {
        TFrame &f = c.frames.front();
        if (f.stamp == stamp) {
            c.shown_step = f.step;
            c.shown_index = f.index;
        }
        // With frames 5 and 6 old and 7 new, picture 6 returns the records of 5 and 6. Picture 7
        // returns just its own, yet 5 and 6 are still removed.
        if (f.stamp == stamp || !f.old_place || shown_old)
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
    // Clock 10:00:05 gives 10:00:04, or 10:00:03 before the key frame. The two added days keep the
    // sum positive at midnight: clock 0 gives 86399, or 86398.
    const int seconds = (clock + 2 * kSecondsPerDay - 1 - (before_key ? 1 : 0)) % kSecondsPerDay;
    out.step = step;
    out.seconds = seconds;
    out.position = seconds / 864.0;
    out.time_text = clock_text(seconds);
    return true;
}

void TFrameLog::seek(int target_seconds)
{
    std::lock_guard<std::mutex> lock(lock_);
    for (auto &[channel, c] : channels_)
        for (TFrame &f : c.frames)
            f.old_place = true;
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
    // next_stamp_ is not reset: a late picture of the previous playback then carries a stamp below
    // every new frame and matches nothing in shown().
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
    // The extra %c catches trailing text: "12:30:00x" converts four items and is refused. Hours
    // have no upper limit, so "24:00:00" gives 86400, which step_end() wraps to 0.
    if (std::sscanf(text.constData(), "%d:%d:%d%c", &h, &m, &s, &tail) != 3 || h < 0 || m < 0 || m > 59 || s < 0 ||
        s > 59)
        return -1;
    return h * 3600 + m * 60 + s;
}
