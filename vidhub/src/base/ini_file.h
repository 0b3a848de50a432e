// TIni_File: the core's small INI reader and writer. It keeps the file as it
// was read (sections, entries, comments and unknown lines in file order), so
// that a file rewritten after one change differs only in that entry.
//
// Layout read: "[section]" headers, "name=value" entries (blanks around name
// and value dropped; the value is everything after the first "="), comments
// starting with ";" or "#", blank lines, LF or CR LF line ends. Lines without
// "=", lines before the first header and lines longer than kMaxLineLength are
// kept as they stand but read as nothing. Section and entry names compare
// without regard to ASCII case; the first section of a name counts, and in it
// the first entry of a name.
//
// Not thread-safe: one owner at a time.
#ifndef VIDHUB_BASE_INI_FILE_H
#define VIDHUB_BASE_INI_FILE_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vh {

class TIni_File {
public:
    static constexpr size_t kMaxFileSize = 4u << 20;     // larger files are not read
    static constexpr size_t kMaxLineLength = 64u << 10;  // longer lines are not parsed
    static constexpr mode_t kNewFileMode = 0600;

    enum class LoadResult { Loaded, Missing, Failed };

    explicit TIni_File(std::string path = {});

    const std::string& path() const { return path_; }

    // Reads the file. Missing: the content is empty and a Save creates the
    // file. Failed (unreadable, not a regular file, over kMaxFileSize): the
    // content is empty; callers should not Save over a file they could not read.
    LoadResult Load();
    // Replaces the content by the parse of `text` (what Load does after reading).
    void Parse(std::string_view text);
    void Clear();

    // Section names in file order (duplicates included).
    std::vector<std::string> Sections() const;
    // (name, value) of every entry of the section, in file order.
    std::vector<std::pair<std::string, std::string>> Entries(std::string_view section) const;
    bool HasEntry(std::string_view section, std::string_view name) const;
    // The entry's value, or `fallback` when the section or entry is absent.
    std::string Read(std::string_view section, std::string_view name, std::string_view fallback = {}) const;
    // Replaces the first entry of that name in place, or appends the entry to
    // the section (after its last entry), creating the section at the end of
    // the file. False, and nothing changed, for an empty name, a name holding
    // "=", "[", ";" or "#" at its start, a line break in name or value, or a
    // line that would exceed kMaxLineLength (it would not read back).
    bool Write(std::string_view section, std::string_view name, std::string_view value);
    // Removes every entry of that name from the section; false when none was there.
    bool Delete(std::string_view section, std::string_view name);

    // The content as file text; CR LF line ends when the file read had them.
    std::string Text() const;
    // Writes Text() to a new file beside the target and renames it over the
    // target, so a reader sees the old or the new file, never a mix. A new
    // file gets kNewFileMode; an existing one keeps its permission bits. Both
    // are limited to `max_mode`. A symbolic link is followed (its target is
    // replaced). False on any error, the old file then unchanged.
    bool Save(mode_t max_mode = 07777) const;

private:
    struct Line {
        std::string raw;   // the line as read, without its line end
        std::string name;  // entry name; empty for other lines
        std::string value;
    };
    struct Section {
        std::string name;  // empty for the lines before the first header
        bool has_header = false;
        std::vector<Line> lines;  // the header line itself is not among them
        std::string header_raw;
    };

    const Section* find_section(std::string_view name) const;
    Section* find_section(std::string_view name);

    std::string path_;
    std::vector<Section> sections_;  // sections_[0] holds the lines before any header
    bool crlf_ = false;
};

}  // namespace vh

#endif
