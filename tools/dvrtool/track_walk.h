// The walk over one channel's track records (walk_track in track_out) for
// callers that want callables: `dvrtool track` writes them, the player's
// timeline charts them.
#pragma once

#include "commands.h"
#include "rec_set.h"
#include "track_out.h"

namespace dvrtool {

// Adapts two callables to the visitor: `visit(day_us, info)` for each record,
// `file_edge(true|false)` around each readable file.
template <typename Visit, typename Edge>
struct CallVisitor : TrackVisitor {
    CallVisitor(Visit v, Edge e) : visit(v), edge(e) {}
    void file_begin(const SetFile &) override { edge(true); }
    void record(long long day_us, const dvr::rec::Info &info) override { visit(day_us, info); }
    void file_end(const SetFile &, bool readable) override
    {
        if (readable)
            edge(false);
    }
    Visit visit;
    Edge edge;
};

// walk_track() with callables: `visit(day_us, info)` for each record in
// `range` (all without one), `file_edge(true|false)` around each readable
// file; `n` adds the files, records refused and bytes skipped.
template <typename Visit, typename Edge>
void walk_track_records(const RecSet &set, const Channel &ch, const TimeRange *range, TrackCounts &n, Visit visit,
                        Edge file_edge)
{
    CallVisitor<Visit, Edge> v(visit, file_edge);
    const TrackCounts c = walk_track(set, ch, range, v);
    n.files += c.files;
    n.refused += c.refused;
    n.skipped += c.skipped;
    n.unreadable += c.unreadable;
}

} // namespace dvrtool
