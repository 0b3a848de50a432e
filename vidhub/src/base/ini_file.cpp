// The core's INI reader and writer.
#include "ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "ex_funcs.h"

namespace vh {

namespace {

// Blanks, tabs and stray carriage returns around names and values.
bool is_blank(char c)
{
    // Line feeds are absent here: Parse has already cut the text at them, and Write refuses them
    // through has_line_break.
    return c == ' ' || c == '\t' || c == '\r';
}

// Returns a view into the caller's text, so the result must be copied before that text goes away.
// Input made of blanks alone comes back empty.
std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool has_line_break(std::string_view s)
{
    return s.find_first_of("\r\n") != std::string_view::npos;
}

bool write_all(int fd, const std::string& text)
{
    // write may take only part of the text, so the loop resumes at done. A signal just retries,
    // and a return of 0 counts as failure, since looping on it might never end.
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

TIni_File::TIni_File(std::string path) : path_(std::move(path))
{
    Clear();
}

// Leaves one headerless section in place. Parse relies on it, because lines before the first
// header go to sections_.back(), which must exist. The path is kept.
void TIni_File::Clear()
{
    sections_.clear();
    sections_.emplace_back();
    crlf_ = false;
}

void TIni_File::Parse(std::string_view text)
{
    Clear();
    while (text.substr(0, 3) == "\xEF\xBB\xBF")  // UTF-8 byte order marks are dropped
        text.remove_prefix(3);
    // The first line end alone decides crlf_, and Text then uses that style for the whole file, so
    // mixed line ends come out uniform.
    bool first_end = true;
    while (!text.empty()) {
        const size_t lf = text.find('\n');
        std::string_view raw = text.substr(0, lf);
        // Without a line feed the rest of the text is the last line; removing all of it ends the
        // loop.
        text.remove_prefix(lf == std::string_view::npos ? text.size() : lf + 1);
        const bool cr = !raw.empty() && raw.back() == '\r';
        if (cr)
            raw.remove_suffix(1);
        if (lf != std::string_view::npos && first_end) {
            crlf_ = cr;
            first_end = false;
        }

        Line line{std::string(raw), {}, {}};
        // An overlong line gets an empty view, so both tests below skip it and it is stored raw,
        // even if it looks like a header.
        const std::string_view t = raw.size() > kMaxLineLength ? std::string_view() : trim_blanks(raw);
        if (!t.empty() && t.front() == '[') {
            const size_t close = t.find(']');
            Section s;
            // For "[ab] x", close is 3 and substr(1, 2) gives "ab"; the tail survives only in
            // header_raw. A header without "]" takes the rest of the line as its name.
            s.name = trim_blanks(close == std::string_view::npos ? t.substr(1) : t.substr(1, close - 1));
            s.has_header = true;
            s.header_raw = std::move(line.raw);
            sections_.push_back(std::move(s));
            continue;
        }
        if (!t.empty() && t.front() != ';' && t.front() != '#') {
            const size_t eq = t.find('=');
            // A line such as "=5" gets a value but an empty name, and lookups skip empty names, so
            // it is kept as text only.
            if (eq != std::string_view::npos) {
                line.name = trim_blanks(t.substr(0, eq));
                line.value = trim_blanks(t.substr(eq + 1));
            }
        }
        sections_.back().lines.push_back(std::move(line));
    }
}

TIni_File::LoadResult TIni_File::Load()
{
    Clear();
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one. The S_ISREG test then refuses both.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return errno == ENOENT ? LoadResult::Missing : LoadResult::Failed;
    struct stat st {};
    std::string text;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kMaxFileSize;
    if (ok) {
        // Start at the size fstat gave and grow up to one byte past the bound, so that a
        // file grown since fstat is read whole or refused, without zero-filling the bound.
        text.resize(static_cast<size_t>(st.st_size) + 1);
        size_t got = 0;
        for (;;) {
            // A 100-byte file gets a 101-byte buffer, so the read after the data finds room and
            // returns 0 at the end. A full buffer means the file grew: it doubles, up to
            // kMaxFileSize + 1, and filling that too makes the size test below fail.
            if (got == text.size()) {
                if (text.size() > kMaxFileSize)
                    break;
                text.resize(std::min<size_t>(text.size() * 2, kMaxFileSize + 1));
            }
            const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        ok = ok && got <= kMaxFileSize;
        text.resize(got);
    }
    ::close(fd);
    if (!ok)
        return LoadResult::Failed;
    Parse(text);
    return LoadResult::Loaded;
}

const TIni_File::Section* TIni_File::find_section(std::string_view name) const
{
    for (const Section& s : sections_) {
        // has_header keeps the lines before the first header out of reach, even when an empty name
        // is asked for.
        if (s.has_header && same_text(s.name, name))
            return &s;
    }
    return nullptr;
}

TIni_File::Section* TIni_File::find_section(std::string_view name)
{
    // Shares the const search; casting const away is allowed because this overload runs only on a
    // non-const object.
    return const_cast<Section*>(std::as_const(*this).find_section(name));
}

std::vector<std::string> TIni_File::Sections() const
{
    std::vector<std::string> out;
    for (const Section& s : sections_) {
        if (s.has_header)
            out.push_back(s.name);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> TIni_File::Entries(std::string_view section) const
{
    std::vector<std::pair<std::string, std::string>> out;
    if (const Section* s = find_section(section)) {
        for (const Line& l : s->lines) {
            if (!l.name.empty())
                out.emplace_back(l.name, l.value);
        }
    }
    return out;
}

bool TIni_File::HasEntry(std::string_view section, std::string_view name) const
{
    if (const Section* s = find_section(section)) {
        for (const Line& l : s->lines) {
            if (!l.name.empty() && same_text(l.name, name))
                return true;
        }
    }
    return false;
}

std::string TIni_File::Read(std::string_view section, std::string_view name, std::string_view fallback) const
{
    if (const Section* s = find_section(section)) {
        for (const Line& l : s->lines) {
            if (!l.name.empty() && same_text(l.name, name))
                return l.value;
        }
    }
    return std::string(fallback);
}

bool TIni_File::Write(std::string_view section, std::string_view name, std::string_view value)
{
    // Refuses names that Parse would read back differently: outer blanks would be trimmed, and a
    // "]" would end the header early.
    if (section.empty() || trim_blanks(section) != section || section.find(']') != std::string_view::npos ||
        has_line_break(section))
        return false;
    if (name.empty() || trim_blanks(name) != name || name.find('=') != std::string_view::npos || has_line_break(name) ||
        name.front() == '[' || name.front() == ';' || name.front() == '#')
        return false;
    // The added 1 is the "=", the added 2 the brackets, so the limit applies to the finished line.
    if (has_line_break(value) || name.size() + 1 + value.size() > kMaxLineLength || section.size() + 2 > kMaxLineLength)
        return false;

    // raw keeps the value's outer blanks while value is trimmed, so Read gives the same result now
    // as after a save and reload.
    Line line{std::string(name) + "=" + std::string(value), std::string(name), std::string(trim_blanks(value))};
    Section* s = find_section(section);
    if (!s) {
        Section fresh;
        fresh.name = std::string(section);
        fresh.has_header = true;
        fresh.header_raw = "[" + fresh.name + "]";
        sections_.push_back(std::move(fresh));
        // Taken after push_back, which may move the sections and invalidate earlier pointers.
        s = &sections_.back();
    }
    for (Line& l : s->lines) {
        if (!l.name.empty() && same_text(l.name, name)) {
            l = std::move(line);
            return true;
        }
    }
    // After the section's last line that is not blank, so that a blank line
    // separating it from the next section stays where it is.
    size_t at = s->lines.size();
    // With lines "a=1" and "", at drops from 2 to 1 and the new entry lands between them.
    while (at > 0 && trim_blanks(s->lines[at - 1].raw).empty())
        --at;
    s->lines.insert(s->lines.begin() + static_cast<std::ptrdiff_t>(at), std::move(line));
    return true;
}

bool TIni_File::Delete(std::string_view section, std::string_view name)
{
    Section* s = find_section(section);
    if (!s || name.empty())
        return false;
    const size_t before = s->lines.size();
    // Duplicates go too; otherwise a later one would surface in Read once the first was gone.
    std::erase_if(s->lines, [&](const Line& l) { return !l.name.empty() && same_text(l.name, name); });
    return s->lines.size() != before;
}

std::string TIni_File::Text() const
{
    const char* end = crlf_ ? "\r\n" : "\n";
    std::string out;
    for (const Section& s : sections_) {
        if (s.has_header)
            out.append(s.header_raw).append(end);
        for (const Line& l : s.lines)
            out.append(l.raw).append(end);
    }
    return out;
}

bool TIni_File::Save(mode_t max_mode) const
{
    namespace fs = std::filesystem;
    if (path_.empty())
        return false;
    std::error_code ec;
    // Resolves links yet accepts a file that does not exist yet, so the rename replaces the link's
    // target and not the link.
    const std::string target = fs::weakly_canonical(fs::path(path_), ec).string();
    if (ec || target.empty())
        return false;

    mode_t mode = kNewFileMode;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode))
            return false;
        mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return false;
    }
    // Can only take bits away: 0644 with a max_mode of 0600 gives 0600.
    mode &= max_mode;

    // Same directory as the target, because rename cannot cross file systems. mkostemp overwrites
    // the X's in temp with the name it chose.
    std::string temp = target + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600, then narrowed or widened below
    if (fd < 0)
        return false;
    // The mode is set before any content is written, and the data is synced before the rename, so
    // a crash should not leave the new name on incomplete data.
    bool ok = ::fchmod(fd, mode) == 0 && write_all(fd, Text()) && ::fsync(fd) == 0;
    // close comes first in the expression so that it runs even after an earlier failure.
    ok = (::close(fd) == 0) && ok;
    ok = ok && ::rename(temp.c_str(), target.c_str()) == 0;
    if (!ok) {
        ::unlink(temp.c_str());
        return false;
    }
    const std::string dir = fs::path(target).parent_path().string();
    const int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {  // makes the rename durable; a failure here changes nothing
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

}  // namespace vh
