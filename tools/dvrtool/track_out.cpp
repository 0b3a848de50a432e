/*
 * Reads the telemetry stored in a set's video chunks and hands it to a visitor or writes it as GPX
 * or CSV. walk_track goes through a channel's files chunk by chunk, places each record on the
 * day's clock and filters it by range; write_track passes the records to a writer chosen by
 * format. A writer expects begin first, then its records between file marks where the format needs
 * them, and end last.
 */
#include "track_out.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "chunk_walk.h"
#include "track_walk.h"

namespace dvrtool {

namespace {

namespace chr = std::chrono;

// Times are the recorder's own clock; no time zone is claimed.
std::string iso_time(const RecSet &set, long long day_us)
{
    const int yy = dvr::rec::pair_value(set.date_prefix.c_str());
    // The offset may exceed one day, since hours past 23 occur in names. 25:10:00 gives one whole
    // day and a rest of 01:10:00, and going through sys_days carries the date over the end of a
    // month or year.
    const chr::sys_days date{chr::year{2000 + yy} / chr::month{static_cast<unsigned>(set.month)} /
                             chr::day{static_cast<unsigned>(set.day)}};
    const long long day_length = 86'400'000'000LL;
    const chr::year_month_day ymd{date + chr::days{day_us / day_length}};
    const long long us = day_us % day_length;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02lld:%02lld:%02lld.%03lld", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), us / 3'600'000'000LL,
                  us / 60'000'000 % 60, us / 1'000'000 % 60, us / 1000 % 1000);
    return buf;
}

// Makes header texts fit for XML element content. Control characters other than tab are dropped,
// line breaks included.
std::string xml_escape(const std::string &s)
{
    std::string out;
    for (const char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would be lost.
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t')
                out += c;
        }
    }
    return out;
}

// Separates the output format from the walk. The hooks default to doing nothing, so a format
// overrides only what it needs; record is the one it must supply. The stream belongs to the caller
// and is not closed by the writers here.
class TrackWriter {
public:
    virtual ~TrackWriter() = default;
    virtual void begin(const RecSet &, const Channel &, const dvr::rec::Header *) {}
    virtual void file_begin() {}
    virtual void record(const std::string &time, int channel, const dvr::rec::Info &info) = 0;
    virtual void file_end() {}
    virtual void end() {}
};

class CsvWriter : public TrackWriter {
public:
    explicit CsvWriter(std::FILE *f) : f_(f) {}
    void begin(const RecSet &, const Channel &, const dvr::rec::Header *) override
    {
        std::fputs("time,channel,latitude,longitude,speed,w1,w2,w3,w4,w5,w6,w7\n", f_);
    }
    void record(const std::string &time, int channel, const dvr::rec::Info &i) override
    {
        // Records without a position are kept here, as 0.0000000 in both columns, unlike in the
        // GPX output.
        std::fprintf(f_, "%s,%d,%.7f,%.7f,%d", time.c_str(), channel, i.latitude, i.longitude, i.speed);
        for (const auto w : i.sensors)
            std::fprintf(f_, ",%u", static_cast<unsigned>(w));
        std::fputc('\n', f_);
    }

private:
    std::FILE *f_;
};

// One track, one segment per recording file (the vehicle may have moved
// while the recorder was off).
class GpxWriter : public TrackWriter {
public:
    explicit GpxWriter(std::FILE *f) : f_(f) {}
    void begin(const RecSet &set, const Channel &c, const dvr::rec::Header *h) override
    {
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                   "<gpx version=\"1.1\" creator=\"dvrtool\" xmlns=\"http://www.topografix.com/GPX/1/1\" "
                   "xmlns:dvr=\"urn:dvrsuite:track:1\">\n",
                   f_);
        const std::string name = set.date_prefix + " channel " + std::to_string(c.index + 1);
        std::fprintf(f_, "  <metadata>\n    <name>%s</name>\n", xml_escape(name).c_str());
        if (h)
            std::fprintf(f_, "    <desc>company=%s, num=%s, name=%s</desc>\n", xml_escape(h->company).c_str(),
                         xml_escape(h->vehicle).c_str(), xml_escape(h->driver).c_str());
        std::fprintf(f_, "  </metadata>\n  <trk>\n    <name>%s</name>\n", xml_escape(name).c_str());
    }
    void file_begin() override { open_ = false; }
    void record(const std::string &time, int, const dvr::rec::Info &i) override
    {
        if (i.latitude == 0 && i.longitude == 0)
            return; // frames between key frames carry no position
        // The segment is opened by its first positioned record, so a file without positions leaves
        // no empty trkseg.
        if (!open_) {
            std::fputs("    <trkseg>\n", f_);
            open_ = true;
        }
        std::fprintf(f_,
                     "      <trkpt lat=\"%.7f\" lon=\"%.7f\"><time>%s</time><extensions>"
                     "<dvr:speed_kmh>%d</dvr:speed_kmh>",
                     i.latitude, i.longitude, time.c_str(), i.speed);
        for (int k = 0; k < 7; ++k)
            std::fprintf(f_, "<dvr:w%d>%u</dvr:w%d>", k + 1, static_cast<unsigned>(i.sensors[k]), k + 1);
        std::fputs("</extensions></trkpt>\n", f_);
    }
    void file_end() override
    {
        // Can be reached without an open segment, in which case no closing tag may be written.
        if (open_)
            std::fputs("    </trkseg>\n", f_);
        open_ = false;
    }
    void end() override { std::fputs("  </trk>\n</gpx>\n", f_); }

private:
    std::FILE *f_;
    bool open_ = false;
};

struct Row {
    long long day_us;
    int channel;
    dvr::rec::Info info;
};

} // namespace

// Visits one channel's telemetry in file order, and all of it when `range` is null. Files that
// cannot be opened, refused chunks and skipped bytes are counted and do not stop the walk.
TrackCounts walk_track(const RecSet &set, const Channel &ch, const TimeRange *range, TrackVisitor &visitor)
{
    TrackCounts n;
    for (const auto &f : ch.files) {
        // Files wholly outside the range are not read.
        if (range && (f.times.start >= range->to || (!f.suspect_end && f.times.end <= range->from)))
            continue;
        ChunkWalker w;
        ++n.files;
        if (!w.open(f.path, ch.index, set.month, set.day)) {
            ++n.unreadable;
            // An unopened file gets file_end with false and no file_begin before it, so visitors
            // must not rely on the pair.
            visitor.file_end(f, false);
            continue;
        }
        visitor.file_begin(f);
        Chunk c;
        // Time of the file's last video chunk, used to place damage; it stays -1 until there is
        // one.
        long long last_us = -1;
        std::uint64_t skipped = 0;
        for (Step s; (s = w.next(c)) != Step::end;) {
            // Damage shows either as an invalid step or as a grown count of skipped bytes before a
            // good chunk. In the second case the chunk is still processed below.
            if (s == Step::invalid || w.skipped_bytes() != skipped) {
                skipped = w.skipped_bytes();
                visitor.damage(last_us);
                if (s == Step::invalid) {
                    ++n.refused;
                    continue;
                }
            }
            if (!c.video)
                continue;
            // Chunk times count from the file's base timestamp in microseconds. A file starting at
            // 08:00:00 with a chunk 1500000 after the base gives 28801.5 seconds of the day.
            const long long day_us = f.times.start * 1'000'000LL +
                                     static_cast<long long>(c.timestamp - w.base_timestamp());
            // Set before the tests below, so that chunks without telemetry or outside the range
            // still move the damage mark.
            last_us = day_us;
            if (!c.has_info)
                continue;
            if (range) {
                // Division rounds toward zero and would put -500000 into second 0; -1 keeps such a
                // time before any range that starts at midnight or later.
                const long long second = day_us >= 0 ? day_us / 1'000'000 : -1;
                if (second < range->from || second >= range->to)
                    continue;
            }
            visitor.record(day_us, c.info);
        }
        n.skipped += static_cast<long long>(w.skipped_bytes());
        visitor.file_end(f, true);
    }
    return n;
}

TrackCounts visit_track(const RecSet &set, const Channel &channel, const TimeRange *range,
                        const std::function<void(long long, const dvr::rec::Info &)> &visit)
{
    TrackCounts n;
    walk_track_records(
        set, channel, range, n,
        [&](long long day_us, const dvr::rec::Info &info) {
            ++n.records;
            // Adds 1 or 0. Latitude and longitude both zero mean that the record has no position.
            n.positions += info.latitude != 0 || info.longitude != 0;
            visit(day_us, info);
        },
        [](bool) {});
    return n;
}

// Writes the track and returns the counts. For GPX only the first channel is used; the others
// matter to CSV alone. An empty channel list writes nothing, not even the opening lines.
TrackCounts write_track(std::FILE *out, TrackFormat format, const RecSet &set,
                        const std::vector<const Channel *> &channels, const TimeRange *range)
{
    TrackCounts n;
    if (channels.empty())
        return n;
    std::unique_ptr<TrackWriter> writer;
    if (format == TrackFormat::gpx)
        writer = std::make_unique<GpxWriter>(out);
    else
        writer = std::make_unique<CsvWriter>(out);
    const Channel &first = *channels.front();
    const dvr::rec::Header *header = nullptr;
    for (const auto &f : first.files)
        if (!header && f.header_read)
            header = &f.header;
    writer->begin(set, first, header);
    // Counts what was visited, not what was written: GPX leaves out records without a position, so
    // there `positions` is the number of points and `records` may be larger.
    const auto count = [&n](const dvr::rec::Info &info) {
        ++n.records;
        n.positions += info.latitude != 0 || info.longitude != 0;
    };
    // A single channel is streamed as it is read, with file marks so that GPX can split its
    // segments.
    if (format == TrackFormat::gpx || channels.size() == 1) {
        walk_track_records(
            set, first, range, n,
            [&](long long day_us, const dvr::rec::Info &info) {
                writer->record(iso_time(set, day_us), first.index + 1, info);
                count(info);
            },
            [&](bool begin) { begin ? writer->file_begin() : writer->file_end(); });
    } else {
        // Several channels have to be interleaved by time, so all their rows are held in memory
        // first.
        std::vector<Row> rows;
        for (const Channel *ch : channels)
            walk_track_records(
                set, *ch, range, n,
                [&](long long day_us, const dvr::rec::Info &info) {
                    rows.push_back({day_us, ch->index + 1, info});
                },
                [](bool) {});
        // A stable sort keeps rows of the same microsecond in the order the channels were given,
        // which makes the output repeatable.
        std::stable_sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.day_us < b.day_us; });
        for (const Row &r : rows) {
            writer->record(iso_time(set, r.day_us), r.channel, r.info);
            count(r.info);
        }
    }
    // Closes the GPX elements, so it has to run even when no record was found.
    writer->end();
    return n;
}

} // namespace dvrtool
