#include "coverage_model.h"

#include "rec_runs.h"
#include "rec_set.h"
#include "track_walk.h"

#include <QFile>

#include <algorithm>

namespace {

std::vector<TCoverageSpan> spans_of(const std::vector<dvrtool::Span> &spans)
{
    std::vector<TCoverageSpan> out;
    out.reserve(spans.size());
    for (const dvrtool::Span &s : spans)
        out.push_back({int(s.start), int(s.end)});
    return out;
}

// The recorded seconds that are not damaged; both sorted and joined.
std::vector<TCoverageSpan> playable(const std::vector<dvrtool::Span> &runs, const std::vector<dvrtool::Span> &damaged)
{
    std::vector<TCoverageSpan> out;
    auto d = damaged.begin();
    for (const dvrtool::Span &r : runs) {
        long long at = r.start;
        for (; d != damaged.end() && d->start < r.end; ++d) {
            if (d->start > at)
                out.push_back({int(at), int(d->start)});
            at = std::max(at, d->end);
            if (d->end > r.end)
                break; // the damaged span goes on into the next run
        }
        if (at < r.end)
            out.push_back({int(at), int(r.end)});
    }
    return out;
}

// What one second of a file's track records says: lines (bit k-1 for wk)
// at its first and last record, lines that went on between its records,
// and the highest speed of its key frames.
struct TSecondTrack {
    std::uint8_t first = 0, last = 0, rose = 0;
    bool seen = false;
    int speed = -1;
};

std::uint8_t line_bits(const dvr::rec::Info &info)
{
    std::uint8_t bits = 0;
    for (int k = 0; k < 7; ++k)
        bits |= std::uint8_t(info.sensors[k] != 0) << k;
    return bits;
}

// The seconds one file's records tell, from `from` on: a file's records lie
// within the span a chunk's timestamp may have behind its first one.
struct TFileTrack {
    int from = 0;
    std::vector<TSecondTrack> seconds;
};

TFileTrack file_track(const dvrtool::RecSet &set, const dvrtool::Channel &channel, const dvrtool::SetFile &file,
                      int from, int to)
{
    constexpr long long kSpan = dvr::rec::kMaxSpanUs / 1'000'000 + 1;
    TFileTrack out;
    out.from = std::max<long long>(from, file.times.start);
    const int end = int(std::min<long long>(to, file.times.start + kSpan));
    if (end <= out.from)
        return out;
    out.seconds.resize(size_t(end - out.from));
    dvrtool::Channel one;
    one.index = channel.index;
    one.files.push_back(file);
    dvrtool::TrackCounts counts;
    const dvrtool::TimeRange range{out.from, end};
    dvrtool::walk_track_records(
        set, one, &range, counts,
        [&](long long day_us, const dvr::rec::Info &info) {
            TSecondTrack &t = out.seconds[size_t(day_us / 1'000'000 - out.from)];
            const std::uint8_t bits = line_bits(info);
            if (!t.seen)
                t.first = bits;
            else
                t.rose |= std::uint8_t(bits & ~t.last);
            t.last = bits;
            t.seen = true;
            t.speed = std::max(t.speed, info.speed);
        },
        [](bool) {});
    return out;
}

// Markers and speed of one channel's track records. The files are walked
// side by side (they are independent; the walk is bound by reading), then
// joined in file order.
void chart_track(const dvrtool::RecSet &set, const dvrtool::Channel &channel, TCoverageModel &m,
                 const std::atomic<bool> *cancelled)
{
    const int from = m.from, to = m.to;
    m.speed.assign(size_t(to - from), -1);
    std::vector<size_t> files; // those that may hold records in the range
    for (size_t i = 0; i < channel.files.size(); ++i) {
        const auto &t = channel.files[i].times;
        if (t.start < to && (channel.files[i].suspect_end || t.end > from))
            files.push_back(i);
    }
    std::vector<TFileTrack> tracks(files.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t k; (k = next.fetch_add(1)) < files.size();)
            if (!(cancelled && cancelled->load()))
                tracks[k] = file_track(set, channel, channel.files[files[k]], from, to);
    };
    {
        const size_t helpers = std::min<size_t>(files.size(), std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
        std::vector<std::jthread> pool;
        for (size_t i = 1; i < helpers; ++i)
            pool.emplace_back(work);
        work();
    }
    if (cancelled && cancelled->load())
        return;

    std::vector<TSecondTrack> day(size_t(to - from));
    for (const TFileTrack &track : tracks)
        for (size_t s = 0; s < track.seconds.size(); ++s) {
            const TSecondTrack &t = track.seconds[s];
            if (!t.seen)
                continue;
            TSecondTrack &d = day[size_t(track.from - from) + s];
            if (d.seen) // files that overlap: the later one goes on from the earlier
                d.rose |= std::uint8_t(t.rose | (t.first & ~d.last));
            else
                d = t;
            d.last = t.last;
            d.speed = std::max(d.speed, t.speed);
        }
    for (size_t s = 0; s < day.size(); ++s) {
        const TSecondTrack &t = day[s];
        if (!t.seen)
            continue;
        // After a second without records the lines' state is unknown: what is on counts as switched on.
        const std::uint8_t before = s > 0 && day[s - 1].seen ? day[s - 1].last : 0;
        const std::uint8_t on = std::uint8_t(t.rose | (t.first & ~before));
        for (int k = 0; k < 7; ++k)
            if (on & (1 << k))
                m.markers.push_back({from + int(s), k + 1});
        m.speed[s] = t.speed;
        m.top_speed = std::max(m.top_speed, t.speed);
    }
}

} // namespace

TCoverageModel build_coverage(const QString &path, int speed_lane, int from, int to, const std::atomic<bool> *cancelled)
{
    TCoverageModel m;
    m.built_by = std::this_thread::get_id();
    m.path = path;
    m.from = from;
    m.to = std::max(from, to);
    dvrtool::RecSet set;
    try {
        set = dvrtool::find_set(QFile::encodeName(path).toStdString());
    } catch (const std::exception &e) {
        m.problem = QString::fromLocal8Bit(e.what());
        return m;
    }
    const dvrtool::RangeRuns runs = dvrtool::recorded_runs(set, m.from, m.to);
    for (const dvrtool::Channel &c : set.channels) {
        TCoverageLane lane;
        lane.channel = c.index + 1;
        const auto found = std::find_if(runs.channels.begin(), runs.channels.end(),
                                        [&](const dvrtool::ChannelRuns &r) { return r.channel == lane.channel; });
        if (found == runs.channels.end()) {
            lane.missing.push_back({m.from, m.to}); // nothing of this channel in the range
        } else {
            lane.recorded = playable(found->runs, found->damaged);
            lane.missing = spans_of(found->gaps);
            lane.damaged = spans_of(found->damaged);
        }
        m.lanes.push_back(std::move(lane));
    }
    if (!m.lanes.empty()) {
        m.speed_lane = std::clamp(speed_lane, 0, int(m.lanes.size()) - 1);
        chart_track(set, set.channels[size_t(m.speed_lane)], m, cancelled);
    }
    return m;
}

// ---- TCoverageBuilder ----------------------------------------------------------

TCoverageBuilder::TCoverageBuilder(QObject *parent) : QObject(parent), worker_([this] { run(); }) {}

TCoverageBuilder::~TCoverageBuilder()
{
    {
        std::lock_guard lock(request_lock_);
        stop_ = true;
        cancel_.store(true);
    }
    request_ready_.notify_all();
    worker_.join();
}

void TCoverageBuilder::request(const QString &path, int speed_lane)
{
    path_ = path;
    {
        std::lock_guard lock(request_lock_);
        pending_ = {newest_.fetch_add(1) + 1, path, speed_lane};
        has_pending_ = true;
        cancel_.store(true);
    }
    request_ready_.notify_all();
}

void TCoverageBuilder::request_lane(int speed_lane)
{
    if (!path_.isEmpty())
        request(path_, speed_lane);
}

void TCoverageBuilder::run()
{
    for (;;) {
        TRequest r;
        {
            std::unique_lock lock(request_lock_);
            request_ready_.wait(lock, [this] { return stop_ || has_pending_; });
            if (stop_)
                return;
            r = pending_;
            has_pending_ = false;
            cancel_.store(false);
        }
        std::shared_ptr<const TCoverageModel> model;
        try {
            model = std::make_shared<const TCoverageModel>(build_coverage(r.path, r.lane, kDayFrom, kDayTo, &cancel_));
        } catch (const std::exception &e) { // nothing may leave the thread
            auto failed = std::make_shared<TCoverageModel>();
            failed->path = r.path;
            failed->problem = r.path + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
            model = std::move(failed);
        }
        // Queued to the owner's thread; Qt drops it if the builder is gone.
        QMetaObject::invokeMethod(
            this,
            [this, number = r.number, model] {
                if (number == newest_.load())
                    emit modelReady(model);
            },
            Qt::QueuedConnection);
    }
}
