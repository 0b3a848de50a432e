/*
 * Answers questions about a recording set through dvrtool and turns its exceptions into text,
 * false or empty results. TRecordSet keeps the recorded runs found by load(), and both seek
 * methods work from that list without touching the disk. gaps() uses only the remembered path and
 * walks the files again. Times are seconds of the day, and runs are half-open: the end second is
 * not recorded.
 */
#include "record_set.h"

#include "rec_runs.h"
#include "rec_set.h"
#include "set_info.h"

#include <QFile>

#include <algorithm>
#include <iterator>

namespace {
// Seconds a set's runs may reach: names carry hours past 23 after midnight.
constexpr long long kDaysCovered = 2LL * dvr::rec::kSecondsPerDay;

std::string local_path(const QString &path) { return QFile::encodeName(path).toStdString(); }
} // namespace

QString record_problem(const QString &path)
{
    try {
        (void)dvrtool::find_set(local_path(path));
        return {};
    } catch (const dvrtool::ToolError &e) {
        // The tool's own errors are shown as they stand; other exceptions get the path in front so
        // that the message still names the file.
        return QString::fromLocal8Bit(e.what());
    } catch (const std::exception &e) {
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
    }
}

QString set_information(const QString &path)
{
    try {
        return QString::fromLocal8Bit(dvrtool::info_text(dvrtool::find_set(local_path(path))));
    } catch (const dvrtool::ToolError &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (const std::exception &e) {
        return path + QStringLiteral(": ") + QString::fromLocal8Bit(e.what());
    }
}

bool record_looks_recorded(const QString &path)
{
    std::uint64_t ts = 0;
    return dvrtool::first_video_timestamp(local_path(path), ts);
}

TRecordSet::TRecordSet() = default;
TRecordSet::~TRecordSet() = default;

void TRecordSet::clear()
{
    path_.clear();
    set_.reset();
    runs_.clear();
}

bool TRecordSet::load(const QString &path)
{
    clear();
    try {
        set_ = std::make_unique<dvrtool::RecSet>(dvrtool::find_set(local_path(path)));
    } catch (const std::exception &) {
        return false;
    }
    path_ = path;
    for (const dvrtool::Span &r : dvrtool::recorded_runs(*set_, 0, kDaysCovered).runs)
        runs_.emplace_back(r.start, r.end);
    return true;
}

TRecordSet::SeekTarget TRecordSet::seek_target(int second) const
{
    if (!set_)
        return {second, false};
    // The first run that ends after the second, which relies on ascending runs. With [100,200) and
    // [300,400), 150 stays 150, 200 moves to 300, and 400 finds no run and gives -1.
    const auto run = std::find_if(runs_.begin(), runs_.end(), [&](const auto &r) { return r.second > second; });
    if (run == runs_.end())
        return {-1, false};
    if (run->first <= second)
        return {second, false};
    return {int(run->first), true};
}

TRecordSet::SeekTarget TRecordSet::seek_back_target(int second) const
{
    if (!set_)
        return {second, false};
    // The last run that starts at or before `second`.
    const auto after = std::find_if(runs_.begin(), runs_.end(), [&](const auto &r) { return r.first > second; });
    // Nothing starts at or before the second, or there are no runs at all, so the forward rule
    // decides: 50 goes to 100 in the example above.
    if (after == runs_.begin())
        return seek_target(second);
    const auto &run = *std::prev(after);
    if (run.second > second)
        return {second, false};
    // The end is exclusive, so the last recorded second is one less: 250 goes back to 199.
    return {int(run.second - 1), true};
}

TRecordSet::Gaps TRecordSet::gaps(int from, int to) const
{
    if (path_.isEmpty() || to <= from)
        return {};
    try {
        const dvrtool::RangeRuns runs = dvrtool::recorded_runs(dvrtool::find_set(local_path(path_)), from, to);
        if (runs.gaps.empty())
            return {};
        Gaps g;
        g.text = QString::fromStdString(dvrtool::gaps_text(runs.gaps));
        for (const dvrtool::Span &s : runs.gaps)
            g.seconds += s.seconds();
        return g;
    } catch (const std::exception &) {
        // A set that can no longer be read gives the same empty result as a range without gaps.
        return {};
    }
}
