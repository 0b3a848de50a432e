// Reading the recording sets under the root folder into cameras and files.
#include "catalog.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <system_error>
#include <tuple>

#include "rec_format.h"

namespace mediasim {

namespace fs = std::filesystem;
namespace rec = dvr::rec;

namespace {

// False for empty text. The unsigned char parameter matters, as isdigit is undefined for the
// negative values a plain char can have.
bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A recording set: the files of one folder with the same date prefix and extension.
struct SetKey {
    std::string folder, date, extension;
    bool operator<(const SetKey &o) const
    {
        // This order decides the set index in Scan, and with it the camera and file ids: folder
        // first, then date, then extension.
        return std::tie(folder, date, extension) < std::tie(o.folder, o.date, o.extension);
    }
};

struct Found {
    std::string name;
    fs::path path;
    int64_t size = 0;
};

// The file as a recorded file of its channel, or false when the name is not
// a recording file's name.
bool read_name(const Found &f, int &channel, RecFile &out, std::string &date, std::string &ext)
{
    const std::string &name = f.name;
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size())
        return false;
    const std::string_view base(name.data(), dot);
    if (!rec::base_name_fits(base))
        return false;
    rec::Name parsed;
    if (!rec::parse_name(name, parsed) || parsed.channel < 0)
        return false;
    // The parsed channel counts from 0 while cameras count from 1, so a parsed 0 becomes channel
    // 1.
    channel = parsed.channel + 1;
    date = name.substr(0, rec::kDatePrefixLength);
    ext = name.substr(dot + 1);
    out.name = name;
    out.path = f.path;
    out.size = f.size;
    out.start = parsed.start;
    // An end field that is not six digits, or equals the start, belongs to a
    // file the recorder did not close: its length is unknown.
    out.complete = all_digits(base.substr(rec::kEndPos, 6)) && parsed.end != parsed.start &&
                   parsed.end != parsed.start + rec::kSecondsPerDay;
    // With an unknown end the length is 0, and FileAt, which needs start <= t < end, can never
    // pick the file.
    out.end = out.complete ? parsed.end : parsed.start;
    return true;
}

std::string group_label(const std::string &folder, const fs::path &root)
{
    if (!folder.empty())
        return folder;
    // A root written with a trailing slash has an empty last component. For "/data/rec/" the
    // parent path is "/data/rec", whose last component gives "rec".
    const std::string name = root.filename().string();
    return name.empty() ? fs::absolute(root).parent_path().filename().string() : name;
}

} // namespace

std::string date_text(const std::string &prefix)
{
    if (prefix.size() != 6 || !all_digits(prefix))
        return prefix;
    return "20" + prefix.substr(0, 2) + "-" + prefix.substr(2, 2) + "-" + prefix.substr(4, 2);
}

std::string clock_text(int seconds)
{
    // Hours are not wrapped at 24: 90061 seconds give "25:01:01".
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", seconds / 3600, seconds % 3600 / 60, seconds % 60);
    return buf;
}

std::string file_date_time(const Camera &cam, const RecFile &f)
{
    return date_text(cam.date) + " " + clock_text(f.start);
}

// Works in two passes. The first walks the tree and collects files by set and channel in sorted
// maps, which removes any influence of the order in which the folders are read. The second numbers
// the sets and turns each channel into a camera. The old cameras are dropped first, so a failed
// scan leaves the catalogue empty.
bool Catalog::Scan(const fs::path &root, GroupMode mode, std::string &error, std::vector<std::string> &warnings)
{
    cameras_.clear();
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
        error = "not a folder: " + root.string();
        return false;
    }
    std::map<SetKey, std::map<int, std::vector<RecFile>>> sets;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
    if (ec) {
        error = "cannot read " + root.string() + ": " + ec.message();
        return false;
    }
    for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) {
            warnings.push_back("stopped reading folders at an error: " + ec.message());
            break;
        }
        const fs::directory_entry &e = *it;
        const std::string name = e.path().filename().string();
        // Names with a leading dot are passed over, and for a folder the pending descent is
        // cancelled too, or its contents would still be visited.
        if (name.empty() || name[0] == '.') {
            if (e.is_directory(ec))
                it.disable_recursion_pending();
            continue;
        }
        if (e.is_directory(ec)) {
            // Entries directly in the root have depth 0, so a folder at depth 8 is the ninth level
            // down and is not entered.
            if (it.depth() >= kMaxDepth)
                it.disable_recursion_pending();
            continue;
        }
        if (!e.is_regular_file(ec))
            continue;
        Found f{name, e.path(), static_cast<int64_t>(e.file_size(ec))};
        // On an error file_size returns its largest value, which the cast turns into -1. The file
        // is still listed, with size 0.
        if (ec)
            f.size = 0;
        int channel = 0;
        RecFile file;
        SetKey key;
        if (!read_name(f, channel, file, key.date, key.extension))
            continue;
        // For a file directly in the root the relative path is ".", which is stored as the empty
        // string that group_label and Camera::folder use for the root.
        key.folder = e.path().parent_path().lexically_relative(root).generic_string();
        if (key.folder == ".")
            key.folder.clear();
        sets[key][channel].push_back(std::move(file));
    }

    // Several sets may share a folder, but emplace keeps one entry for each. The ids are given
    // afterwards in sorted order, so folders "", "a" and "b" get 1, 2 and 3.
    std::map<std::string, int32_t> folder_ids;
    for (const auto &[key, channels] : sets)
        folder_ids.emplace(key.folder, 0);
    int32_t next_folder = 1;
    for (auto &[folder, id] : folder_ids)
        id = next_folder++;

    int set_index = 0;
    for (auto &[key, channels] : sets) {
        // With 20000 sets the highest camera id is 20000 * 100 + 35 = 2000035 and the highest file
        // id 2000035999, still below the 32-bit limit of 2147483647.
        if (set_index >= kMaxSets) {
            warnings.push_back("more than " + std::to_string(kMaxSets) + " recording sets; the rest are not served");
            break;
        }
        for (auto &[channel, files] : channels) {
            Camera cam;
            // Channel 3 of the first set is camera 103, and its second file gets id 103002.
            // Channels stay below 100, so ids of different sets do not meet and cameras_ ends up
            // in ascending id order, which FindCamera needs.
            cam.id = (set_index + 1) * 100 + channel;
            cam.name = "CH" + std::to_string(channel) + " " + date_text(key.date);
            cam.channel = channel;
            cam.date = key.date;
            cam.extension = key.extension;
            cam.folder = key.folder;
            switch (mode) {
            case GroupMode::folder:
                cam.group_id = folder_ids[key.folder];
                cam.group_name = group_label(key.folder, root);
                break;
            case GroupMode::set:
                // Two sets that differ only in extension get separate group ids here but the same
                // group name.
                cam.group_id = set_index + 1;
                cam.group_name = group_label(key.folder, root) + " " + date_text(key.date);
                break;
            case GroupMode::one:
                cam.group_id = 1;
                cam.group_name = group_label("", root);
                break;
            }
            // Must come before the cut and the numbering below: it decides which files are kept
            // and which place, and so which id, each one gets.
            std::sort(files.begin(), files.end(), [](const RecFile &a, const RecFile &b) { return a.name < b.name; });
            if (static_cast<int>(files.size()) > kMaxFilesPerCamera) {
                warnings.push_back("camera " + std::to_string(cam.id) + " has " + std::to_string(files.size()) +
                                   " files; only the first " + std::to_string(kMaxFilesPerCamera) + " are served");
                files.resize(kMaxFilesPerCamera);
            }
            for (size_t k = 0; k < files.size(); ++k)
                files[k].id = cam.id * 1000 + static_cast<int32_t>(k) + 1;
            // Read before the files are moved away in the next step. A channel entry is only
            // created together with its first file, so front() exists.
            cam.frame_rate = rec::frame_rate_value(files.front().name[rec::kFrameRatePos]);
            cam.files = std::move(files);
            cameras_.push_back(std::move(cam));
        }
        ++set_index;
    }
    return true;
}

size_t Catalog::file_count() const
{
    size_t n = 0;
    for (const Camera &c : cameras_)
        n += c.files.size();
    return n;
}

// A binary search, valid only while cameras_ is sorted by id, as Scan leaves it. The pointers that
// the lookups return lead into the catalogue and end with the next Scan.
const Camera *Catalog::FindCamera(int32_t id) const
{
    const auto it = std::lower_bound(cameras_.begin(), cameras_.end(), id,
                                     [](const Camera &c, int32_t v) { return c.id < v; });
    return it != cameras_.end() && it->id == id ? &*it : nullptr;
}

const RecFile *Catalog::FindFile(int32_t camera_id, int32_t file_id) const
{
    const Camera *cam = FindCamera(camera_id);
    if (!cam)
        return nullptr;
    for (const RecFile &f : cam->files)
        if (f.id == file_id)
            return &f;
    return nullptr;
}

const RecFile *Catalog::Neighbour(int32_t camera_id, int32_t file_id, int step) const
{
    const Camera *cam = FindCamera(camera_id);
    if (!cam)
        return nullptr;
    for (size_t k = 0; k < cam->files.size(); ++k) {
        if (cam->files[k].id != file_id)
            continue;
        // Signed arithmetic, so that step -1 from the first file gives -1 and is caught below
        // instead of wrapping to a huge index.
        const long long next = static_cast<long long>(k) + step;
        if (next < 0 || next >= static_cast<long long>(cam->files.size()))
            return nullptr;
        return &cam->files[static_cast<size_t>(next)];
    }
    return nullptr;
}

const RecFile *Catalog::FileAt(int32_t camera_id, int seconds) const
{
    const Camera *cam = FindCamera(camera_id);
    if (!cam)
        return nullptr;
    // A file from 23:50 to 00:10 has start 85800 and end 87000, so 86700 finds it and 300 does
    // not. Where files overlap, the first by name wins.
    for (const RecFile &f : cam->files)
        if (f.start <= seconds && seconds < f.end)
            return &f;
    return nullptr;
}

const RecFile *Catalog::FindByName(std::string_view name, const Camera **camera) const
{
    if (name.empty())
        return nullptr;
    const bool relative = name.find('/') != std::string_view::npos;
    // The added slash ties the match to a whole folder name: "a/x" fits a path ending in "/a/x"
    // but not one ending in "/ba/x".
    const std::string tail = "/" + std::string(name);
    for (const Camera &c : cameras_)
        for (const RecFile &f : c.files) {
            const bool match = relative ? f.path.generic_string().ends_with(tail) : f.name == name;
            if (match) {
                // Written only on a match; otherwise the caller's pointer keeps its old value.
                if (camera)
                    *camera = &c;
                return &f;
            }
        }
    return nullptr;
}

} // namespace mediasim
