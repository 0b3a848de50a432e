// The range of a clip: whether the set can give it, and what the user hears
// about its gaps and its frame counts.
#include <algorithm>
#include <cstdio>

#include "dvrtool_clip.h"

namespace dvrtool {

// Accepts gaps at the start or in the middle of the range but not at its end. The end is
// exclusive: if the last run of a range up to 10:10:00 ends at 10:09:58, the message names
// 10:09:59.
void check_clip_range(const RecSet &set, const TimeRange &range)
{
    const RangeRuns runs = recorded_runs(set, range.from, range.to);
    const std::string asked = hms(range.from) + "-" + hms(range.to);
    if (runs.runs.empty()) {
        // A second search over two days of seconds, made only to tell the user what the set does
        // hold.
        const RangeRuns whole = recorded_runs(set, 0, 2 * 86'400);
        throw ToolError("nothing is recorded in " + asked +
                        (whole.runs.empty() ? std::string(" (no usable file)")
                                            : " (the set covers " + hms(whole.runs.front().start) + "-" +
                                                  hms(whole.runs.back().end) + " with its gaps)"));
    }
    if (runs.runs.back().end != range.to)
        throw ToolError("nothing is recorded at " + hms(range.to - 1) + ", the last second of " + asked +
                        "; end the range inside a recording");
}

std::vector<std::string> gap_lines(const RangeRuns &r)
{
    std::vector<std::string> out;
    for (const auto &g : r.gaps)
        out.push_back("gap " + span_text(g) + ": nothing recorded on any channel");
    // A channel's gap is dropped only if it equals a common gap exactly; one that starts earlier
    // or ends later is printed in full.
    for (const auto &c : r.channels)
        for (const auto &g : c.gaps)
            if (std::find(r.gaps.begin(), r.gaps.end(), g) == r.gaps.end())
                out.push_back("gap " + span_text(g) + ": nothing recorded on channel " + std::to_string(c.channel));
    // The total appears only below at least one gap line, so an empty result means no gaps.
    if (!out.empty())
        out.push_back("recorded " + std::to_string(r.recorded_seconds()) + " s of " +
                      std::to_string(r.range.seconds()) + " s");
    return out;
}

void warn_long_clips(const ClipResult &r, const TimeRange &range)
{
    for (const auto &f : r.files) {
        const long long most = (range.to - range.from) * f.frame_rate;
        // 60 s at 25 fps hold 1500 frames, so 1501 bring the warning. A frame rate of 0 gives no
        // limit to compare with and is passed over.
        if (f.frame_rate > 0 && f.frames > most)
            std::fprintf(stderr,
                         "dvrtool: warning: channel %d: %lld frames, more than %lld s at %d fps hold: the recording "
                         "library began this channel before %s\n",
                         f.channel, f.frames, range.to - range.from, f.frame_rate, hms(range.from).c_str());
    }
}

} // namespace dvrtool
