// dvrtool track: one channel's track records as GPX 1.1 or CSV.
#include <cstdio>
#include <memory>

#include "commands.h"
#include "rec_set.h"
#include "track_out.h"

namespace dvrtool {

namespace {

// Writes the track records of one channel as GPX or CSV to a named file, or to stdout for "-".
// Arguments are checked before the set is searched, and the output is opened after the channel is
// found, so a rejected call does not truncate an existing file. Closer leaves stdout open, and the
// summary goes to stderr so that it cannot mix with the records.
struct Closer {
    void operator()(std::FILE *f) const
    {
        if (f != stdout)
            std::fclose(f);
    }
};

} // namespace

int run_track(const Args &args)
{
    const auto p = parse_args(args, {"--gpx", "--csv", "--channel"});
    const std::string *gpx = p.find("--gpx"), *csv = p.find("--csv"), *channel = p.find("--channel");
    // The negations turn both pointers into booleans, so the test rejects neither option as well
    // as both.
    if (!gpx == !csv)
        throw UsageError("track needs exactly one of --gpx OUT and --csv OUT");
    const std::string &out_name = gpx ? *gpx : *csv;
    if (out_name.empty())
        throw UsageError("empty output name");
    int wanted = -1;
    if (channel) {
        const double n = to_number("--channel", *channel);
        // The cast comparison refuses fractions such as 2.5; an accepted 3 becomes index 2 below.
        if (n < 1 || n > dvr::rec::kMaxChannels || n != static_cast<int>(n))
            throw UsageError("--channel: a channel number 1-35");
        wanted = static_cast<int>(n) - 1;
    }

    const RecSet set = find_set(p.file);
    const Channel *ch = &set.channels.front();
    if (wanted >= 0) {
        ch = nullptr;
        for (const auto &c : set.channels)
            if (c.index == wanted)
                ch = &c;
        if (!ch)
            throw ToolError("channel " + std::to_string(wanted + 1) + " has no files in this set");
    }

    std::unique_ptr<std::FILE, Closer> out(out_name == "-" ? stdout : std::fopen(out_name.c_str(), "w"));
    if (!out)
        throw ToolError("cannot write " + out_name);

    const TrackCounts n = write_track(out.get(), gpx ? TrackFormat::gpx : TrackFormat::csv, set, {ch});
    // Flushing here brings buffered write errors to light, because Closer ignores the result of
    // fclose.
    if (std::fflush(out.get()) != 0 || std::ferror(out.get()))
        throw ToolError("cannot write " + out_name);
    std::fprintf(stderr,
                 "dvrtool: channel %d: %zu files, %lld track records (%lld with a position), %lld chunks "
                 "refused, %lld bytes skipped%s\n",
                 ch->index + 1, ch->files.size(), n.records, n.positions, n.refused, n.skipped,
                 n.unreadable ? (", " + std::to_string(n.unreadable) + " files without video").c_str() : "");
    return 0;
}

} // namespace dvrtool
