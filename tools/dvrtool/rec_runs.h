// What a recording set holds in a time range: each channel's recorded runs
// and the unrecorded gaps between them, and the same for the set as a whole
// (a second counts as recorded when any channel records it). Built on where
// each file ends (its name, or its chunks when the name's end is suspect),
// the walk that `dvrtool info` prints; the clip, the package and the
// player's clip message all take their gaps from here.
#pragma once

#include <vector>

#include "rec_set.h"

namespace dvrtool {

// Seconds of the day [start, end).
struct Span {
    long long start = 0, end = 0;
    long long seconds() const { return end - start; }
    bool operator==(const Span &) const = default;
};

// The seconds one file covers: from its name's start to `end`, the end of
// its name or where its chunks reach; -1 when its name's end is suspect and
// no valid video chunk tells it.
struct FileSpan {
    const SetFile *file = nullptr;
    long long start = 0, end = -1;
};

// The files of one channel in its order, each with the seconds it covers.
std::vector<FileSpan> channel_file_spans(const RecSet &set, const Channel &channel);

struct ChannelRuns {
    int channel = 0;        // 1..35
    std::vector<Span> runs; // recorded seconds in the range, joined where files meet or overlap
    std::vector<Span> gaps; // unrecorded seconds in the range: before, between and after the runs
    // Of the runs: seconds named only by files that hold no video chunk near
    // their start (the tree's "(damaged)"): a file is there, nothing plays.
    std::vector<Span> damaged;
    long long recorded_seconds() const;
};

struct RangeRuns {
    Span range;
    std::vector<ChannelRuns> channels; // by channel; only those recording in the range
    std::vector<Span> runs;            // seconds when at least one channel records
    std::vector<Span> gaps;            // seconds of the range when no channel records
    long long recorded_seconds() const;
};

// The runs and gaps of `set` inside [from, to) (seconds of the day; hours
// past 23 as in names). A range where nothing is recorded has no runs and
// one gap, the whole range.
RangeRuns recorded_runs(const RecSet &set, long long from, long long to);

// "08:01:00-08:01:30 (30 s)".
std::string span_text(const Span &span);
// The gaps as text, span after span separated by ", "; "none" when empty.
std::string gaps_text(const std::vector<Span> &gaps);

} // namespace dvrtool
