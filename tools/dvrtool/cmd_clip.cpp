// dvrtool clip: one file per channel of a time range, beside nothing else.
#include <cstdio>
#include <cstdlib>

#include "dvrtool_clip.h"

namespace fs = std::filesystem;

namespace dvrtool {

// Checks the arguments before looking for the set, so a usage error costs no search. Paths and gap
// lines go to stdout, frame counts and warnings to stderr, which keeps stdout usable in scripts.
int run_clip(const Args &args)
{
    const auto p = parse_args(args, {"--from", "--to", "--format", "--out"});
    ClipJob job;
    job.file = p.file;
    job.range = parse_range(p);
    if (const auto *f = p.find("--format"))
        job.format = *f;
    if (const auto *o = p.find("--out")) {
        if (o->empty())
            throw UsageError("--out: empty folder name");
        job.out = *o;
    } else {
        // HOME matters only without --out; an empty value counts as unset, since the default would
        // otherwise become the relative folder "save".
        const char *home = std::getenv("HOME");
        if (!home || !*home)
            throw UsageError("no --out given and no HOME for the default folder ~/save");
        job.out = fs::path(home) / "save";
    }
    const RecSet set = find_set(p.file);
    const ClipResult r = cut_clip(set, job);
    for (const auto &f : r.files)
        std::printf("%s\n", f.path.string().c_str());
    for (const auto &l : gap_lines(r.recorded))
        std::printf("%s\n", l.c_str());
    for (const auto &f : r.files)
        std::fprintf(stderr, "dvrtool: channel %d: %lld frames: %s\n", f.channel, f.frames, f.path.string().c_str());
    // A channel without a picture is reported but is not an error: the result is still 0.
    for (const int c : r.empty_channels)
        std::fprintf(stderr, "dvrtool: channel %d: no usable picture in the range, no file\n", c);
    warn_long_clips(r, job.range);
    return 0;
}

} // namespace dvrtool
