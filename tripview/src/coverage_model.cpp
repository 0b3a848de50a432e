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

// Markers and speed of one channel's track records.
void chart_track(const dvrtool::RecSet &set, const dvrtool::Channel &channel, TCoverageModel &m,
                 const std::atomic<bool> *cancelled)
{
    m.speed.assign(size_t(std::max(0, m.to - m.from)), -1);
    std::uint16_t last[7] = {};
    long long last_second = -2;
    dvrtool::TrackCounts counts;
    const dvrtool::TimeRange range{m.from, m.to};
    // One file at a time, so that a cancel is seen between files.
    dvrtool::Channel one;
    one.index = channel.index;
    one.files.resize(1);
    for (const dvrtool::SetFile &f : channel.files) {
        if (cancelled && cancelled->load())
            return;
        one.files[0] = f;
        dvrtool::walk_track_records(
            set, one, &range, counts,
            [&](long long day_us, const dvr::rec::Info &info) {
                const long long second = day_us / 1'000'000;
                // After a gap the lines' state is unknown: what is on counts as switched on.
                if (second > last_second + 1)
                    std::fill(std::begin(last), std::end(last), std::uint16_t(0));
                for (int k = 0; k < 7; ++k) {
                    if (info.sensors[k] != 0 && last[k] == 0) {
                        const TCoverageMarker marker{int(second), k + 1};
                        if (m.markers.empty() || !(m.markers.back() == marker))
                            m.markers.push_back(marker);
                    }
                    last[k] = info.sensors[k];
                }
                last_second = std::max(last_second, second);
                int &speed = m.speed[size_t(second - m.from)];
                speed = std::max(speed, info.speed);
                m.top_speed = std::max(m.top_speed, info.speed);
            },
            [](bool) {});
    }
    std::stable_sort(m.markers.begin(), m.markers.end(),
                     [](const TCoverageMarker &a, const TCoverageMarker &b) { return a.second < b.second; });
}

} // namespace

TCoverageModel build_coverage(const QString &path, int speed_lane, int from, int to,
                              const std::atomic<bool> *cancelled)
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
        auto model = std::make_shared<const TCoverageModel>(build_coverage(r.path, r.lane, kDayFrom, kDayTo, &cancel_));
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
