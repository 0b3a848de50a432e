/*
 * Builds the picture of a recording set that the commands work from, starting from the name of one
 * of its files. find_set checks the name, the file and its first video chunk, then lists the
 * folder, keeps the names of the same set, and reads each file's times and header into a slot per
 * channel. Channels without files are dropped at the end. The small helpers format times and judge
 * end fields for the other commands too.
 */
#include "rec_set.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace fs = std::filesystem;
namespace rec = dvr::rec;

namespace dvrtool {

namespace {

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// A file shorter than the header returns false and leaves `out` as it was.
bool read_header(const fs::path &path, rec::Header &out)
{
    File f(std::fopen(path.c_str(), "rb"));
    std::uint8_t b[rec::kHeaderSize];
    if (!f || std::fread(b, 1, sizeof b, f.get()) != sizeof b)
        return false;
    out = rec::parse_header(std::span<const std::uint8_t, rec::kHeaderSize>(b));
    return true;
}

} // namespace

// Hours are not wrapped at midnight: 90061 gives "25:01:01".
std::string hms(long long s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", s / 3600, s % 3600 / 60, s % 60);
    return buf;
}

// The length test comes first, so end_field_suspect only sees names long enough to have an end
// field.
bool end_is_suspect(std::string_view name) { return name.size() < rec::kMinNameLength || rec::end_field_suspect(name); }

bool first_video_timestamp(const fs::path &path, std::uint64_t &timestamp)
{
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return false;
    std::vector<std::uint8_t> b(rec::kFirstVideoRead);
    // Cut down to the bytes really read, so that the zero fill behind a short file is not searched
    // for a chunk.
    b.resize(std::fread(b.data(), 1, b.size(), f.get()));
    rec::VideoHeader first;
    if (!rec::find_first_video_header(b, first))
        return false;
    timestamp = first.timestamp;
    return true;
}

RecSet find_set(const std::string &file)
{
    if (file.empty())
        throw ToolError("no recording file named");
    const fs::path path(file);
    const std::string name = path.filename().string();
    RecSet set;
    // A bare file name has no parent path, and an empty path cannot be listed, so the current
    // folder is named explicitly.
    set.folder = path.has_parent_path() ? path.parent_path() : fs::path(".");

    std::error_code ec;
    if (!fs::is_directory(set.folder, ec))
        throw ToolError(set.folder.string() + ": no such folder");
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || !rec::base_name_fits(std::string_view(name).substr(0, dot)))
        throw ToolError(name + ": not a recording file name (YYMMDD-HHMMSS-HHMMSS-C..F.ext)");
    set.date_prefix = name.substr(0, rec::kDatePrefixLength);
    set.extension = name.substr(dot + 1);
    // In "240131" the month starts at offset 2 and the day at offset 4, giving 1 and 31.
    set.month = rec::pair_value(set.date_prefix.c_str() + 2);
    set.day = rec::pair_value(set.date_prefix.c_str() + 4);

    if (!fs::is_regular_file(path, ec))
        throw ToolError(file + ": no such file");
    std::uint64_t ts = 0;
    if (!first_video_timestamp(path, ts))
        throw ToolError(file + ": not a recording (no video chunk in its first 65536 bytes)");

    std::vector<std::string> names;
    // increment() clears `ec` when it succeeds, so an entry whose type cannot be read is merely
    // left out. A listing that fails ends the loop with `ec` still set and is reported below.
    for (fs::directory_iterator it(set.folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec))
            names.push_back(it->path().filename().string());
    if (ec)
        throw ToolError(set.folder.string() + ": cannot list: " + ec.message());
    std::sort(names.begin(), names.end());

    Channel by_index[rec::kMaxChannels];
    for (int i = 0; i < rec::kMaxChannels; ++i)
        by_index[i].index = i;
    for (const auto &n : names) {
        SetFile sf;
        if (!rec::name_in_set(n, set.date_prefix, set.extension) || !rec::parse_name(n, sf.times) ||
            sf.times.channel < 0)
            continue;
        sf.name = n;
        sf.path = set.folder / n;
        sf.suspect_end = end_is_suspect(n);
        sf.size = fs::file_size(sf.path, ec);
        sf.header_read = read_header(sf.path, sf.header);
        by_index[sf.times.channel].files.push_back(std::move(sf));
    }
    for (auto &c : by_index) {
        if (c.files.empty())
            continue;
        // The names were sorted before, and the stable sort keeps that order among files with the
        // same start.
        std::stable_sort(c.files.begin(), c.files.end(),
                         [](const SetFile &a, const SetFile &b) { return a.times.start < b.times.start; });
        // Position and index differ when channels are missing: with only channels 1 and 4 present,
        // the second entry has index 3.
        set.channels.push_back(std::move(c));
    }
    if (set.channels.empty())
        throw ToolError(set.folder.string() + ": no channels: no recording files of " + set.date_prefix + " ." +
                        set.extension);
    return set;
}

} // namespace dvrtool
