/*
 * Works out which seconds of a time range a recording set covers. Each file becomes a span of
 * seconds; recorded_runs clips and joins these per channel, takes what is left of the range as
 * gaps, and then merges the channels' runs into those of the whole set. Spans are half-open
 * throughout, and the helpers that subtract rely on sorted, joined input, which the joining step
 * provides.
 */
#include "rec_runs.h"

#include <algorithm>
#include <numeric>

#include "chunk_walk.h"

namespace dvrtool {

namespace {

// Joins spans that meet or overlap; `spans` need not be sorted.
std::vector<Span> joined(std::vector<Span> spans)
{
    // Sorted by start, a span can only touch the last one written, so one pass is enough.
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.start < b.start; });
    std::vector<Span> out;
    for (const auto &s : spans) {
        // Drops the empty or reversed spans that clipping leaves: 20-50 clipped to 100-200 becomes
        // 100-50.
        if (s.end <= s.start)
            continue;
        // The max matters when a span lies inside its predecessor: 10-50 followed by 20-30 must
        // stay 10-50.
        if (!out.empty() && s.start <= out.back().end)
            out.back().end = std::max(out.back().end, s.end);
        else
            out.push_back(s);
    }
    return out;
}

// The spans clipped to [from, to), joined.
std::vector<Span> inside(const std::vector<Span> &spans, long long from, long long to)
{
    std::vector<Span> out;
    for (const auto &s : spans)
        out.push_back({std::max(s.start, from), std::min(s.end, to)});
    return joined(std::move(out));
}

// The seconds of [from, to) that `runs` (sorted, joined, inside) leave out.
std::vector<Span> holes(const std::vector<Span> &runs, long long from, long long to)
{
    std::vector<Span> out;
    // `at` is the first second not yet accounted for. For 0-100 with runs 10-20 and 50-100 the
    // holes are 0-10 and 20-50.
    long long at = from;
    for (const auto &r : runs) {
        if (r.start > at)
            out.push_back({at, r.start});
        at = std::max(at, r.end);
    }
    if (at < to)
        out.push_back({at, to});
    return out;
}

// The seconds of `spans` (sorted, joined) that `cut` (sorted, joined) leaves.
std::vector<Span> minus(const std::vector<Span> &spans, const std::vector<Span> &cut)
{
    std::vector<Span> out;
    for (const auto &s : spans)
        for (const auto &h : holes(inside(cut, s.start, s.end), s.start, s.end))
            out.push_back(h);
    return out;
}

bool holds_video(const SetFile &f)
{
    std::uint64_t ts = 0;
    return first_video_timestamp(f.path, ts);
}

long long total(const std::vector<Span> &spans)
{
    // The 0LL start value makes std::accumulate sum in long long.
    return std::accumulate(spans.begin(), spans.end(), 0LL,
                           [](long long sum, const Span &s) { return sum + s.seconds(); });
}

} // namespace

// The results point into channel.files, so the channel must outlive them unchanged.
std::vector<FileSpan> channel_file_spans(const RecSet &set, const Channel &channel)
{
    std::vector<FileSpan> out;
    for (const auto &f : channel.files)
        out.push_back({&f, f.times.start, covered_end(set, f)});
    return out;
}

long long ChannelRuns::recorded_seconds() const { return total(runs); }
long long RangeRuns::recorded_seconds() const { return total(runs); }

RangeRuns recorded_runs(const RecSet &set, long long from, long long to)
{
    RangeRuns r;
    r.range = {from, to};
    std::vector<Span> all;
    for (const auto &c : set.channels) {
        std::vector<Span> spans, playable, unplayable;
        for (const auto &f : channel_file_spans(set, c)) {
            // Also skips a file whose end is unknown, as -1 lies before its start.
            if (f.end <= f.start)
                continue;
            spans.push_back({f.start, f.end});
            // Only files that touch the range are probed for video, which spares opening the rest.
            if (f.start < to && f.end > from)
                (holds_video(*f.file) ? playable : unplayable).push_back({f.start, f.end});
        }
        ChannelRuns cr;
        cr.channel = c.index + 1;
        cr.runs = inside(spans, from, to);
        if (cr.runs.empty())
            continue;
        cr.gaps = holes(cr.runs, from, to);
        // A second that a playable file also covers is not damaged: unplayable 10-40 with playable
        // 30-60 leaves 10-30.
        if (!unplayable.empty())
            cr.damaged = minus(inside(unplayable, from, to), inside(playable, from, to));
        // Has to copy the runs before the next line moves `cr` away.
        all.insert(all.end(), cr.runs.begin(), cr.runs.end());
        r.channels.push_back(std::move(cr));
    }
    r.runs = joined(std::move(all));
    r.gaps = holes(r.runs, from, to);
    return r;
}

std::string span_text(const Span &span)
{
    return hms(span.start) + "-" + hms(span.end) + " (" + std::to_string(span.seconds()) + " s)";
}

std::string gaps_text(const std::vector<Span> &gaps)
{
    if (gaps.empty())
        return "none";
    std::string out;
    for (const auto &g : gaps)
        out += (out.empty() ? "" : ", ") + span_text(g);
    return out;
}

} // namespace dvrtool
