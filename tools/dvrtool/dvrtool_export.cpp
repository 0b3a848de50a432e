// dvrtool export: an evidence package of one time range of a recording set.
#include <cstdio>

#include "evidence_package.h"

namespace dvrtool {

// Turns the command line into a ClipJob, has write_evidence_package do all the work, then reports
// the result. The manifest path and the gap lines go to standard output, while warnings, channels
// without a picture and the closing summary go to stderr, so a script can read the path from the
// first output line. Errors leave as exceptions; a return always means 0.
int run_export(const Args &args)
{
    const auto p = parse_args(args, {"--from", "--to", "--out", "--format"});
    ClipJob job;
    job.file = p.file;
    job.range = parse_range(p);
    // Set before --format is looked up, because ClipJob itself defaults to flv.
    job.format = "mp4";
    if (const auto *f = p.find("--format"))
        job.format = *f;
    const std::string *out = p.find("--out");
    if (!out || out->empty())
        throw UsageError("export needs --out DIR (a new or empty folder)");
    job.out = *out;

    const RecSet set = find_set(p.file);
    const EvidencePackage package = write_evidence_package(set, job);
    for (const auto &w : package.warnings)
        std::fprintf(stderr, "dvrtool: %s\n", w.c_str());
    std::printf("%s\n", package.manifest.string().c_str());
    for (const auto &l : gap_lines(package.clip.recorded))
        std::printf("%s\n", l.c_str());
    for (const int c : package.clip.empty_channels)
        std::fprintf(stderr, "dvrtool: channel %d: no usable picture in the range, no clip\n", c);
    warn_long_clips(package.clip, job.range);
    std::fprintf(stderr,
                 "dvrtool: %zu clips, %zu audio files, track, header and manifest in %s (check: cd DIR && sha256sum -c "
                 "%s)\n",
                 package.clip.files.size(), package.audio.size(), job.out.string().c_str(),
                 package.manifest.filename().string().c_str());
    return 0;
}

} // namespace dvrtool
