// dvrtool index: walks folders for recording sets and stores new or changed
// ones in the catalogue, one transaction per set; unchanged sets (same files
// by path, size and mtime) are not read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>

#include "catalogue.h"
#include "commands.h"
#include "rec_set.h"
#include "set_record.h"

namespace fs = std::filesystem;
namespace rec = dvr::rec;

namespace dvrtool {

namespace {

struct GroupKey {
    std::string folder, prefix, ext;
    auto operator<=>(const GroupKey &) const = default;
};

bool exists(const std::string &path)
{
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// Mount points of removable disks as desktops mount them.
std::vector<std::string> removable_mounts()
{
    std::vector<std::string> out;
    std::ifstream in("/proc/mounts");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string dev, dir;
        words >> dev >> dir;
        if (dir.rfind("/media/", 0) == 0 || dir.rfind("/run/media/", 0) == 0)
            out.push_back(dir);
    }
    return out;
}

// The recording files under `root`, grouped into their sets (folder, date prefix, extension).
std::map<GroupKey, std::vector<fs::path>> walk(const fs::path &root)
{
    std::map<GroupKey, std::vector<fs::path>> groups;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec))
            continue;
        const std::string name = it->path().filename().string();
        const auto dot = name.rfind('.');
        if (dot == std::string::npos || !rec::base_name_fits(std::string_view(name).substr(0, dot)))
            continue;
        groups[{it->path().parent_path().string(), name.substr(0, rec::kDatePrefixLength), name.substr(dot + 1)}]
            .push_back(it->path());
    }
    for (auto &[k, files] : groups)
        std::sort(files.begin(), files.end());
    return groups;
}

std::string set_label(const GroupKey &k) { return (fs::path(k.folder) / (k.prefix + "-*." + k.ext)).string(); }

} // namespace

int run_index(const Args &args)
{
    const auto p = parse_words(args, {"--db"}, {"--removable"});
    std::vector<std::string> roots = p.words;
    if (p.find("--removable"))
        for (const auto &m : removable_mounts())
            roots.push_back(m);
    if (roots.empty())
        throw UsageError("index needs at least one DIR (or --removable)");
    for (const auto &r : roots)
        if (std::error_code ec; !fs::is_directory(r, ec))
            throw ToolError(r + ": no such folder");

    const std::string *db = p.find("--db");
    auto engine = catalogue::open_catalogue(catalogue::resolve_location(db ? *db : ""));
    const bool terminal = isatty(STDOUT_FILENO);

    std::map<GroupKey, std::vector<fs::path>> groups;
    for (const auto &r : roots)
        groups.merge(walk(catalogue::normal_path(r)));

    long long indexed = 0, unchanged = 0, files = 0, seconds = 0, skipped = 0;
    std::vector<std::string> refused, gone;
    std::size_t done = 0;
    for (const auto &[key, paths] : groups) {
        ++done;
        if (terminal)
            std::fprintf(stdout, "\r\033[K[%zu/%zu] %s", done, groups.size(), set_label(key).c_str()), std::fflush(stdout);
        // The set starts from its first file that holds video; those before it are refused.
        std::optional<RecSet> set;
        std::vector<std::string> reasons;
        for (const auto &path : paths) {
            if (!exists(path)) {
                std::printf("%s%s: vanished before it was read; skipped\n", terminal ? "\r\033[K" : "", path.c_str());
                ++skipped;
                continue;
            }
            try {
                set = find_set(path.string());
                break;
            } catch (const ToolError &e) {
                reasons.push_back(e.what());
            }
        }
        if (!set) {
            for (auto &r : reasons)
                refused.push_back(std::move(r));
            continue;
        }
        std::vector<catalogue::FileEntry> disk = catalogue::disk_files(*set);
        const auto stored = engine->stored_files(catalogue::normal_path(set->folder), set->date_prefix, set->extension);
        if (catalogue::same_files(disk, stored)) {
            ++unchanged;
            files += static_cast<long long>(disk.size());
            if (!terminal)
                std::printf("unchanged %s\n", set_label(key).c_str());
            continue;
        }
        catalogue::SetRecord r = catalogue::build_record(*set);
        // A file that disappeared while the set was read leaves the set for the next run.
        const auto vanished = std::find_if(r.files.begin(), r.files.end(), [](const auto &f) { return !exists(f.path); });
        if (vanished != r.files.end()) {
            std::printf("%s%s: vanished while it was read; set skipped\n", terminal ? "\r\033[K" : "", vanished->path.c_str());
            ++skipped;
            continue;
        }
        for (const auto &s : stored)
            if (std::none_of(r.files.begin(), r.files.end(), [&](const auto &f) { return f.path == s.path; })) {
                auto g = s;
                if (!g.gone)
                    gone.push_back(g.path);
                g.gone = true;
                r.files.push_back(g);
            }
        long long recorded = 0;
        for (const auto &run : r.runs)
            if (run.channel == 0 && run.kind == catalogue::RunKind::recorded)
                recorded += run.end - run.start;
        if (engine->put_set(r)) {
            ++indexed;
            seconds += recorded;
        } else {
            ++unchanged;
        }
        files += static_cast<long long>(disk.size());
        if (!terminal)
            std::printf("indexed %s: %s %s, %zu files, %lld s recorded, %zu track rows\n", set_label(key).c_str(),
                        r.vehicle.c_str(), r.date.c_str(), disk.size(), recorded, r.track.size());
    }
    if (terminal)
        std::printf("\r\033[K");

    // Files catalogued under the walked folders that are no longer there.
    const std::size_t gone_in_sets = gone.size();
    for (const auto &root : roots)
        for (const auto &f : engine->present_files_under(catalogue::normal_path(root)))
            if (!exists(f.path))
                gone.push_back(f.path);
    engine->mark_gone({gone.begin() + static_cast<std::ptrdiff_t>(gone_in_sets), gone.end()});
    std::sort(gone.begin(), gone.end());
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    for (const auto &g : gone)
        std::printf("gone: %s\n", g.c_str());

    std::printf("sets: %lld (%lld indexed, %lld unchanged), files: %lld, hours indexed: %.2f, refused files: %zu, "
                "skipped: %lld, gone: %zu\n",
                indexed + unchanged, indexed, unchanged, files, static_cast<double>(seconds) / 3600.0, refused.size(),
                skipped, gone.size());
    for (const auto &r : refused)
        std::printf("refused: %s\n", r.c_str());
    return 0;
}

} // namespace dvrtool
