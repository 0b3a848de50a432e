// Track records of a recording set as GPX 1.1 or CSV, for the track and
// export commands. Times are the recorder's own clock, without a time zone.
#pragma once

#include <cstdio>
#include <functional>
#include <vector>

#include "commands.h"
#include "rec_set.h"

namespace dvrtool {

enum class TrackFormat { gpx, csv };

struct TrackCounts {
    std::size_t files = 0;    // files walked
    long long records = 0;    // track records written
    long long positions = 0;  // of them with a position
    long long refused = 0;    // chunks the reader refuses
    long long skipped = 0;    // damaged bytes passed over
    long long unreadable = 0; // files without a video chunk near the start
};

// What the walk of one channel's files meets, for readers other than the
// writers here (the catalogue). Times are microseconds of the set's day (past
// 24 h in files after midnight).
struct TrackVisitor {
    virtual ~TrackVisitor() = default;
    virtual void file_begin(const SetFile &) {}
    virtual void record(long long day_us, const dvr::rec::Info &info) = 0;
    // A refused chunk or damaged bytes passed over, behind the video chunk of
    // `after_day_us` (-1: before the file's first one).
    virtual void damage(long long /*after_day_us*/) {}
    // `readable` false: the file holds no video chunk near its start.
    virtual void file_end(const SetFile &, bool /*readable*/) {}
};

// Walks one channel's files in order (within `range` when given), the reader's
// chunk walk with payloads skipped; the counts leave `records` and `positions` 0.
TrackCounts walk_track(const RecSet &set, const Channel &channel, const TimeRange *range, TrackVisitor &visitor);

// Writes the track records of `channels` to `out`. GPX: the first channel,
// one segment per file, records without a position left out. CSV: every
// record; one channel in file order, several in time order (then channel).
// With a `range`, only records whose second of the day lies in it.
TrackCounts write_track(std::FILE *out, TrackFormat format, const RecSet &set,
                        const std::vector<const Channel *> &channels, const TimeRange *range = nullptr);

// Calls `visit(day_us, info)` for every track record of `channel` in file
// order (with a `range`, those whose second lies in it); day_us is the time
// of the recording day in microseconds. The reader behind write_track.
TrackCounts visit_track(const RecSet &set, const Channel &channel, const TimeRange *range,
                        const std::function<void(long long day_us, const dvr::rec::Info &info)> &visit);

} // namespace dvrtool
