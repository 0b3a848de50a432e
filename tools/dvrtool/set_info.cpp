/*
 * Builds the plain-text description of a recording set as one string. It writes the set's general
 * lines first and then walks each channel's file spans in order, comparing every start with the
 * furthest second covered so far to report gaps and overlaps. All formatted output is appended
 * through one printf-like helper.
 */
#include "set_info.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "rec_runs.h"

namespace dvrtool {

namespace {

std::string header_text(const dvr::rec::Header &h)
{
    return "company=" + h.company + ", num=" + h.vehicle + ", name=" + h.driver;
}

bool same_header(const dvr::rec::Header &a, const dvr::rec::Header &b)
{
    return a.company == b.company && a.vehicle == b.vehicle && a.driver == b.driver;
}

// Appends formatted text in two passes: the first only measures, the second writes into the grown
// string. No argument may point into `out` itself, because the resize can move its buffer. If
// measuring fails or yields nothing, `out` stays as it was.
__attribute__((format(printf, 2, 3))) void add(std::string &out, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up `args`, so the second needs its own copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    if (n > 0) {
        const std::size_t at = out.size();
        // The extra byte holds the terminator vsnprintf writes; the later resize removes it again.
        out.resize(at + static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data() + at, static_cast<std::size_t>(n) + 1, format, again);
        out.resize(at + static_cast<std::size_t>(n));
    }
    va_end(again);
}

} // namespace

std::string info_text(const RecSet &set)
{
    std::string out;
    add(out, "recording set %s (.%s) in %s\n", set.date_prefix.c_str(), set.extension.c_str(),
        set.folder.string().c_str());
    // Cuts the six digits into pairs: "240315" prints as 2024-03-15.
    add(out, "date: 20%.2s-%.2s-%.2s\n", set.date_prefix.c_str(), set.date_prefix.c_str() + 2,
        set.date_prefix.c_str() + 4);
    // The first readable header in channel and file order stands for the set; further down a
    // file's header is printed only where it differs.
    const SetFile *first = nullptr;
    for (const auto &c : set.channels)
        for (const auto &f : c.files)
            if (!first && f.header_read)
                first = &f;
    if (first)
        add(out, "header: %s\n", header_text(first->header).c_str());
    add(out, "channels: %zu (", set.channels.size());
    for (std::size_t k = 0; k < set.channels.size(); ++k)
        add(out, "%s%d", k ? ", " : "", set.channels[k].index + 1);
    add(out, ")\n");

    for (const auto &c : set.channels) {
        add(out, "channel %d: %zu file%s\n", c.index + 1, c.files.size(), c.files.size() == 1 ? "" : "s");
        // -1 means no file seen yet, so nothing is reported before the first one.
        long long covered_to = -1;
        for (const auto &span : channel_file_spans(set, c)) {
            const SetFile &f = *span.file;
            const long long end = span.end;
            std::string note;
            if (f.suspect_end) {
                note = "  end field \"" + f.name.substr(dvr::rec::kEndPos, 6) + "\" suspect; ";
                note += end >= 0 ? "chunks reach " + hms(end) : "no valid video chunk";
            }
            // Counted by its name in the runs, but nothing plays there.
            if (std::uint64_t ts = 0; !first_video_timestamp(f.path, ts))
                note += "  damaged: no video chunk in its first 65536 bytes";
            const std::string end_text = end >= 0 ? hms(end) : "--:--:--";
            if (covered_to >= 0 && f.times.start > covered_to)
                add(out, "  gap %s\n", span_text({covered_to, f.times.start}).c_str());
            else if (covered_to >= 0 && f.times.start < covered_to)
                add(out, "  overlap %s-%s\n", hms(f.times.start).c_str(), hms(covered_to).c_str());
            add(out, "  %s-%s  %2d fps  %10ju bytes  %s%s\n", hms(f.times.start).c_str(), end_text.c_str(),
                f.times.frame_rate, f.size, f.name.c_str(), note.c_str());
            if (!f.header_read)
                add(out, "    header: unreadable (file shorter than 176 bytes)\n");
            else if (first && !same_header(f.header, first->header))
                add(out, "    header: %s\n", header_text(f.header).c_str());
            // The max keeps a short file inside a longer one from pulling the mark back: after
            // 08:00-09:00 and 08:10-08:20, a file starting at 09:00 shows no gap. A file with an
            // unknown end counts up to its start only.
            covered_to = std::max(covered_to, end >= 0 ? end : static_cast<long long>(f.times.start));
        }
    }
    return out;
}

} // namespace dvrtool
