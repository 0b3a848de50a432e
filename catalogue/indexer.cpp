/*
 * Brings the catalogue into line with the recordings on disk. The folders are walked and their
 * files grouped into sets; each set is compared with what the engine has stored, and only a
 * changed one is built again and written whole. A last sweep marks catalogued files that have left
 * the disk. One IndexCounts gathers the outcome while the listener hears of each step.
 */
#include "indexer.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "rec_set.h"
#include "set_record.h"

namespace fs = std::filesystem;
namespace rec = dvr::rec;

namespace catalogue {

namespace {

struct GroupKey {
    std::string folder, prefix, ext;
    // Member order gives the map's order, so sets are handled by folder, then prefix, then
    // extension.
    auto operator<=>(const GroupKey &) const = default;
};

bool exists(const std::string &path)
{
    // stat follows links, so a link whose target is gone counts as absent.
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// The recording files under `root`, grouped into their sets.
std::map<GroupKey, std::vector<fs::path>> walk(const fs::path &root)
{
    std::map<GroupKey, std::vector<fs::path>> groups;
    std::error_code ec;
    // An error from is_regular_file skips just that entry, because increment sets ec anew before
    // the loop tests it.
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
    // Directory order is unspecified; sorting makes the first file that index_folders tries the
    // same on every run.
    for (auto &[k, files] : groups)
        std::sort(files.begin(), files.end());
    return groups;
}

std::string set_label(const GroupKey &k) { return (fs::path(k.folder) / (k.prefix + "-*." + k.ext)).string(); }

} // namespace

std::vector<std::string> removable_mounts()
{
    std::vector<std::string> out;
    std::ifstream in("/proc/mounts");
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string dev, dir;
        words >> dev >> dir;
        // The second word is the mount point: /media/usb passes, /mnt/disk does not.
        if (dir.rfind("/media/", 0) == 0 || dir.rfind("/run/media/", 0) == 0)
            out.push_back(dir);
    }
    return out;
}

IndexCounts index_folders(Engine &engine, const std::vector<std::string> &roots, IndexListener &listener)
{
    std::map<GroupKey, std::vector<fs::path>> groups;
    // merge leaves out keys already present, so with overlapping roots such as /a and /a/b a set
    // is still handled once.
    for (const auto &r : roots)
        groups.merge(walk(normal_path(r)));

    IndexCounts n;
    std::size_t done = 0;
    for (const auto &[key, paths] : groups) {
        listener.progress(++done, groups.size(), set_label(key));
        // The set is found from its first file that holds video; a group without one is refused.
        std::optional<dvrtool::RecSet> set;
        // Held back until the group is decided: once a later file opens the set, the errors of
        // earlier ones are dropped.
        std::vector<std::string> reasons;
        for (const auto &path : paths) {
            if (!exists(path)) {
                listener.line(path.string() + ": vanished before it was read; skipped");
                ++n.skipped;
                continue;
            }
            try {
                set = dvrtool::find_set(path.string());
                break;
            } catch (const dvrtool::ToolError &e) {
                reasons.push_back(e.what());
            }
        }
        if (!set) {
            // Every file vanished and was counted as skipped above, so the group is not refused as
            // well.
            if (reasons.empty())
                continue;
            for (auto &r : reasons)
                n.refused.push_back(std::move(r));
            continue;
        }
        const std::vector<FileEntry> disk = disk_files(*set);
        const auto stored = engine.stored_files(normal_path(set->folder), set->date_prefix, set->extension);
        // Tested before build_record, so an unchanged set is neither built nor written.
        if (same_files(disk, stored)) {
            ++n.unchanged;
            n.files += static_cast<long long>(disk.size());
            listener.line("unchanged " + set_label(key));
            continue;
        }
        listener.reading(set_label(key));
        const SetRecord previous =
            stored.empty() ? SetRecord{} : engine.stored_set(normal_path(set->folder), set->date_prefix, set->extension);
        std::size_t read = 0;
        SetRecord r = build_record(*set, &previous, &read);
        // A file that disappeared while the set was read leaves the set to the next run.
        const auto vanished =
            std::find_if(r.files.begin(), r.files.end(), [](const FileEntry &f) { return !exists(f.path); });
        if (vanished != r.files.end()) {
            listener.line(vanished->path + ": vanished while its set was read; set skipped");
            ++n.skipped;
            continue;
        }
        std::vector<std::string> gone_here;
        // put_set replaces the whole set, so stored files missing from the new record are carried
        // over, marked gone. Only those not gone before are reported. This has to follow the
        // vanished check, which would otherwise skip the set because of them.
        for (const auto &s : stored)
            if (std::none_of(r.files.begin(), r.files.end(), [&](const FileEntry &f) { return f.path == s.path; })) {
                FileEntry g = s;
                if (!g.gone)
                    gone_here.push_back(g.path);
                g.gone = true;
                r.files.push_back(g);
            }
        // Channel 0 stands for the set as a whole: two channels recording the same 60 s count as
        // 60, not 120.
        long long recorded = 0;
        for (const auto &run : r.runs)
            if (run.channel == 0 && run.kind == RunKind::recorded)
                recorded += run.end - run.start;
        // The newly gone files are reported only when the write took effect.
        if (engine.put_set(r)) {
            ++n.indexed;
            n.seconds_indexed += recorded;
            n.gone.insert(n.gone.end(), gone_here.begin(), gone_here.end());
            listener.line("indexed " + set_label(key) + ": " + r.vehicle + " " + r.date + ", " +
                          std::to_string(disk.size()) + " files (" + std::to_string(read) + " read), " + std::to_string(recorded) + " s recorded, " +
                          std::to_string(r.track.size()) + " track rows");
        } else {
            ++n.unchanged; // another run stored the same files meanwhile
            listener.line("unchanged " + set_label(key));
        }
        n.files += static_cast<long long>(disk.size());
    }

    // Files catalogued under the walked folders that are no longer there.
    std::vector<std::string> gone;
    // Catches sets with no file left, which formed no group above. Files already marked gone are
    // not returned, so none is reported twice.
    for (const auto &root : roots)
        for (const auto &f : engine.present_files_under(normal_path(root)))
            if (!exists(f.path))
                gone.push_back(f.path);
    std::sort(gone.begin(), gone.end());
    // Overlapping roots return the same path more than once.
    gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
    engine.mark_gone(gone);
    n.gone.insert(n.gone.end(), gone.begin(), gone.end());
    std::sort(n.gone.begin(), n.gone.end());
    return n;
}

} // namespace catalogue
