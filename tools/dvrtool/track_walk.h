// The walk over one channel's track records that `dvrtool track` writes and
// the player's timeline charts: files in order, chunks as the library's
// reader takes them, each record placed at its microsecond of the day (the
// file's start plus its chunk's timestamp behind the file's first one).
#pragma once

#include "chunk_walk.h"
#include "commands.h"
#include "rec_set.h"
#include "track_out.h"

namespace dvrtool {

// `visit(day_us, info)` for each record in `range` (all without one),
// `file_edge(true|false)` around each readable file; `n` counts the files,
// records refused and bytes skipped.
template <typename Visit, typename Edge>
void walk_track_records(const RecSet &set, const Channel &ch, const TimeRange *range, TrackCounts &n, Visit visit,
                        Edge file_edge)
{
    for (const auto &f : ch.files) {
        // Files wholly outside the range are not read.
        if (range && (f.times.start >= range->to || (!f.suspect_end && f.times.end <= range->from)))
            continue;
        ChunkWalker w;
        ++n.files;
        if (!w.open(f.path, ch.index, set.month, set.day)) {
            ++n.unreadable;
            continue;
        }
        file_edge(true);
        Chunk c;
        for (Step s; (s = w.next(c)) != Step::end;) {
            if (s == Step::invalid) {
                ++n.refused;
                continue;
            }
            if (!c.has_info)
                continue;
            const long long day_us = f.times.start * 1'000'000LL +
                                     static_cast<long long>(c.timestamp - w.base_timestamp());
            if (range) {
                const long long second = day_us >= 0 ? day_us / 1'000'000 : -1;
                if (second < range->from || second >= range->to)
                    continue;
            }
            visit(day_us, c.info);
        }
        n.skipped += static_cast<long long>(w.skipped_bytes());
        file_edge(false);
    }
}

} // namespace dvrtool
