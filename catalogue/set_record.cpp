/*
 * Builds the catalogue's record of one day's recording set, reusing what a previous record holds
 * for files that have not changed. build_record works out the set's span and its recorded and
 * missing runs, then compares path, size and modification time to decide which files to walk. Up
 * to four threads walk the changed files, each walk filling the Collector of one channel, and
 * after the join the results are merged in channel order with the kept rows and damage. Seconds
 * count from midnight until they enter the record, where the day's start is added.
 */
#include "set_record.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "rec_runs.h"
#include "track_out.h"

namespace catalogue {

namespace {

namespace chr = std::chrono;

// Cuts padding from the end only. A text of nothing but padding becomes empty, which build_record
// takes as no text.
std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0'))
        s.pop_back();
    return s;
}

// Joins sorted seconds into runs.
std::vector<Run> runs_of(const std::set<std::int64_t> &seconds, int channel, RunKind kind)
{
    std::vector<Run> out;
    for (const auto s : seconds) {
        // Runs are half-open: seconds 5, 6 and 9 become 5 to 7 and 9 to 10. The set yields its
        // seconds in rising order, so comparing with the last run is enough.
        if (!out.empty() && out.back().end == s)
            ++out.back().end;
        else
            out.push_back({channel, kind, s, s + 1});
    }
    return out;
}

// Collects one channel's rows and damaged seconds; seconds of the day. A
// damaged stretch runs from the second of the last good chunk before the
// damage to that of the first good one after it.
struct Collector : dvrtool::TrackVisitor {
    std::map<long long, TrackRow> rows; // this channel's; the set takes the lowest channel's row of a second
    std::set<std::int64_t> damaged;
    // A last_second of -1 means no chunk of the current file has been seen.
    long long file_start = 0, last_second = -1;
    std::optional<long long> damage_from;

    // Both ends are included. Nothing is marked when `to` lies before `from`, which file_end
    // relies on for a file whose chunks reach its end.
    void mark(long long from, long long to)
    {
        for (long long s = from; s <= to; ++s)
            damaged.insert(s);
    }
    // Only the per-file state is reset; rows and damaged seconds gather over all files of the
    // channel.
    void file_begin(const dvrtool::SetFile &f) override
    {
        file_start = f.times.start;
        last_second = -1;
        damage_from.reset();
    }
    void record(long long day_us, const dvr::rec::Info &info) override
    {
        const long long second = day_us / 1'000'000;
        // Damage after second 5 and a good chunk in second 8 mark 5 to 8. The max keeps the
        // damage's own second marked even if the next chunk's time is earlier.
        if (damage_from)
            mark(*damage_from, std::max(*damage_from, second));
        damage_from.reset();
        // Must come before the returns below: a chunk without a position still proves that the
        // file was readable up to here.
        last_second = std::max(last_second, second);
        if (info.latitude == 0 && info.longitude == 0)
            return; // frames between key frames carry no position
        if (rows.count(second))
            return;
        TrackRow r;
        r.t = second;
        r.latitude = info.latitude;
        r.longitude = info.longitude;
        r.speed = info.speed;
        for (int k = 0; k < kSensorLines; ++k)
            r.sensors[k] = info.sensors[k];
        rows.emplace(second, r);
    }
    void damage(long long after_day_us) override
    {
        // Further damage before the next good chunk belongs to the same stretch, so the first
        // start stands. A negative time means no good chunk came before, and the stretch starts
        // with the file.
        if (!damage_from)
            damage_from = after_day_us < 0 ? file_start : after_day_us / 1'000'000;
    }
    void file_end(const dvrtool::SetFile &f, bool readable) override
    {
        // No good chunk followed, so only the damage's own second is marked here; the check of the
        // file's end below covers the rest.
        if (damage_from)
            mark(*damage_from, *damage_from);
        damage_from.reset();
        // A file that holds no video, or whose chunks stop before its name's end, is damaged there.
        const long long reached = readable ? last_second + 1 : f.times.start;
        // A file from 100 to 160 whose last chunk lies in second 149 gets 150 to 159 marked. With
        // a suspect end there is no reliable time to measure against, so no tail is marked.
        if (!f.suspect_end)
            mark(std::max<long long>(reached, f.times.start), f.times.end - 1);
    }
};

} // namespace

// These words are stored in the runs table, whose CHECK accepts just these three, and are compared
// again on reading. A new kind must be added in all those places.
const char *kind_name(RunKind k)
{
    switch (k) {
    case RunKind::recorded:
        return "recorded";
    case RunKind::missing:
        return "missing";
    case RunKind::damaged:
        return "damaged";
    }
    return "?";
}

std::string normal_path(const std::filesystem::path &p)
{
    // Works on the text alone, so symbolic links are not resolved. The root "/" keeps its slash.
    std::string s = std::filesystem::absolute(p).lexically_normal().string();
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::int64_t day_start_of(const std::string &p)
{
    const int yy = dvr::rec::pair_value(p.c_str()), mm = dvr::rec::pair_value(p.c_str() + 2),
              dd = dvr::rec::pair_value(p.c_str() + 4);
    // Calendar days since 1970 times 86400, without any time zone: "240301" gives 19783 days, so
    // 1709251200. The text must have at least six characters.
    const chr::sys_days d{chr::year{2000 + yy} / chr::month{static_cast<unsigned>(mm)} /
                          chr::day{static_cast<unsigned>(dd)}};
    return d.time_since_epoch().count() * 86400LL;
}

std::vector<FileEntry> disk_files(const dvrtool::RecSet &set)
{
    std::vector<FileEntry> out;
    for (const auto &c : set.channels)
        for (const auto &f : c.files) {
            FileEntry e;
            e.path = normal_path(f.path);
            e.channel = c.index + 1;
            struct stat st{};
            // A file that cannot be read by stat is still listed, with the size and time a fresh
            // FileEntry has.
            if (::stat(f.path.c_str(), &st) == 0) {
                e.size = st.st_size;
                e.mtime = st.st_mtim.tv_sec;
            }
            out.push_back(e);
        }
    return out;
}

// Takes copies because it filters and sorts them. Entries marked gone are dropped first, so a file
// that came back makes the lists differ. The channel is not compared.
bool same_files(std::vector<FileEntry> a, std::vector<FileEntry> b)
{
    const auto key = [](const FileEntry &e) { return std::tie(e.path, e.size, e.mtime, e.gone); };
    const auto by = [&](const FileEntry &x, const FileEntry &y) { return key(x) < key(y); };
    std::erase_if(a, [](const FileEntry &e) { return e.gone; });
    std::erase_if(b, [](const FileEntry &e) { return e.gone; });
    std::sort(a.begin(), a.end(), by);
    std::sort(b.begin(), b.end(), by);
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [&](const FileEntry &x, const FileEntry &y) { return key(x) == key(y); });
}

SetRecord build_record(const dvrtool::RecSet &set, const SetRecord *previous, std::size_t *files_read)
{
    SetRecord r;
    r.folder = normal_path(set.folder);
    r.date_prefix = set.date_prefix;
    r.extension = set.extension;
    r.date = "20" + set.date_prefix.substr(0, 2) + "-" + set.date_prefix.substr(2, 2) + "-" + set.date_prefix.substr(4, 2);
    r.day_start = day_start_of(set.date_prefix);
    // Takes the texts of the first file whose header has any of the three; files with blank
    // headers are passed over.
    for (const auto &c : set.channels)
        for (const auto &f : c.files)
            if (f.header_read && r.vehicle.empty() && r.company.empty() && r.driver.empty()) {
                r.company = trimmed(f.header.company);
                r.vehicle = trimmed(f.header.vehicle);
                r.driver = trimmed(f.header.driver);
            }
    r.files = disk_files(set);

    // The set's whole span, from its first file's start to where its files end.
    long long from = -1, to = -1;
    for (const auto &c : set.channels)
        for (const auto &span : dvrtool::channel_file_spans(set, c)) {
            from = from < 0 ? span.start : std::min(from, span.start);
            to = std::max(to, std::max(span.end, span.start));
        }
    const dvrtool::RangeRuns runs = dvrtool::recorded_runs(set, from, to);
    const auto add = [&](int channel, RunKind kind, const std::vector<dvrtool::Span> &spans) {
        for (const auto &s : spans)
            r.runs.push_back({channel, kind, r.day_start + s.start, r.day_start + s.end});
    };
    // Channel 0 stands for the set as a whole; real channels are numbered from 1.
    add(0, RunKind::recorded, runs.runs);
    add(0, RunKind::missing, runs.gaps);
    for (const auto &c : set.channels) {
        r.channels.push_back(c.index + 1);
        const auto it = std::find_if(runs.channels.begin(), runs.channels.end(),
                                     [&](const dvrtool::ChannelRuns &cr) { return cr.channel == c.index + 1; });
        // A channel without an entry in the runs has nothing recorded, so the whole span is
        // missing.
        if (it == runs.channels.end())
            add(c.index + 1, RunKind::missing, {{from, to}});
        else {
            add(c.index + 1, RunKind::recorded, it->runs);
            add(c.index + 1, RunKind::missing, it->gaps);
        }
    }

    // The files stored as they are now are not read again; the seconds they
    // cover (per channel) keep what the catalogue holds for them.
    std::set<std::string> unchanged;
    // A stored entry marked gone never counts as unchanged, even if the file is back with the same
    // size and time.
    if (previous)
        for (const auto &f : r.files)
            if (std::any_of(previous->files.begin(), previous->files.end(), [&](const FileEntry &p) {
                    return !p.gone && p.path == f.path && p.size == f.size && p.mtime == f.mtime;
                }))
                unchanged.insert(f.path);
    std::map<int, std::vector<dvrtool::Span>> kept; // channel (1..35) -> seconds of its unchanged files
    const auto is_kept = [&](int channel, long long second) {
        const auto it = kept.find(channel);
        return it != kept.end() && std::any_of(it->second.begin(), it->second.end(), [&](const dvrtool::Span &s) {
                   return s.start <= second && second < s.end;
               });
    };

    // Each channel's changed files are walked on a thread of their own (the
    // walks share nothing); the results are taken in channel order, so the
    // lowest channel's row of a second wins as in one walk.
    std::vector<dvrtool::Channel> changed(set.channels.size());
    std::size_t read = 0;
    for (std::size_t i = 0; i < set.channels.size(); ++i) {
        const dvrtool::Channel &c = set.channels[i];
        changed[i] = c;
        changed[i].files.clear();
        for (const auto &span : dvrtool::channel_file_spans(set, c)) {
            if (unchanged.count(normal_path(span.file->path)))
                kept[c.index + 1].push_back({span.start, std::max(span.start, span.end)});
            else
                changed[i].files.push_back(*span.file);
        }
        read += changed[i].files.size();
    }
    // Sized before the threads start, so each walk writes to its own element and nothing moves.
    std::vector<Collector> cols(set.channels.size());
    {
        // hardware_concurrency may return 0, hence the lower bound of 1. The calling thread is one
        // of the workers, so the loop below starts at 1.
        const std::size_t workers =
            std::min<std::size_t>(set.channels.size(), std::max(1u, std::min(4u, std::thread::hardware_concurrency())));
        std::atomic<std::size_t> next{0};
        const auto work = [&] {
            // fetch_add hands each channel index to exactly one worker.
            for (std::size_t i; (i = next.fetch_add(1)) < changed.size();)
                dvrtool::walk_track(set, changed[i], nullptr, cols[i]);
        };
        std::vector<std::thread> threads;
        for (std::size_t k = 1; k < workers; ++k)
            threads.emplace_back(work);
        work();
        for (auto &t : threads)
            t.join();
    }
    std::map<long long, TrackRow> rows;
    for (std::size_t i = 0; i < set.channels.size(); ++i) {
        const dvrtool::Channel &c = set.channels[i];
        Collector &col = cols[i];
        rows.merge(col.rows); // keeps the rows already there: those of lower channels
        if (previous)
            for (const auto &run : previous->runs)
                if (run.kind == RunKind::damaged && run.channel == c.index + 1)
                    for (std::int64_t t = run.start; t < run.end; ++t)
                        if (is_kept(run.channel, t - r.day_start))
                            col.damaged.insert(t - r.day_start);
        for (const auto &run : runs_of(col.damaged, c.index + 1, RunKind::damaged))
            r.runs.push_back({run.channel, run.kind, r.day_start + run.start, r.day_start + run.end});
    }
    // Stored rows do not name their channel, so one is kept if an unchanged file of any channel
    // covers its second. A freshly read row wins.
    if (previous)
        for (const auto &row : previous->track) {
            const long long second = row.t - r.day_start;
            if (!rows.count(second) &&
                std::any_of(kept.begin(), kept.end(), [&](const auto &k) { return is_kept(k.first, second); }))
                rows.emplace(second, row);
        }
    if (files_read)
        *files_read = read;
    const TrackRow *prev = nullptr;
    for (auto &[second, row] : rows) {
        row.t = r.day_start + second;
        // A switch-on needs a row for the second just before: 0 at 99 and 1 at 100 give an event
        // at 100, while a gap between them gives none.
        if (prev && prev->t + 1 == row.t)
            for (int k = 0; k < kSensorLines; ++k)
                if (row.sensors[k] != 0 && prev->sensors[k] == 0)
                    r.events.push_back({row.t, k + 1});
        r.track.push_back(row);
        // push_back may move the rows, so the pointer is taken anew after each one.
        prev = &r.track.back();
    }
    return r;
}

} // namespace catalogue
