// The core's INI reader and writer on arbitrary text: reading what it wrote
// gives the same entries, and an accepted write reads back. The first bytes
// pick the lengths of a section name, an entry name and a value taken from
// the input; the rest is the file.
#include "ini_file.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

void same_content(const vh::TIni_File& a, const vh::TIni_File& b)
{
    if (a.Sections() != b.Sections())
        std::abort();
    if (a.Entries({}) != b.Entries({}))
        std::abort();
    for (const std::string& s : a.Sections()) {
        if (a.Entries(s) != b.Entries(s))
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t lens[3] = {static_cast<uint8_t>(all[0]) % 8u, static_cast<uint8_t>(all[1]) % 8u,
                            static_cast<uint8_t>(all[2]) % 16u};
    all.remove_prefix(3);
    std::string_view parts[3];
    for (int i = 0; i < 3; ++i) {
        parts[i] = all.substr(0, lens[i]);
        all.remove_prefix(parts[i].size());
    }

    vh::TIni_File first;
    first.Parse(all);
    vh::TIni_File again;
    again.Parse(first.Text());
    same_content(first, again);

    if (first.Write(parts[0], parts[1], parts[2])) {
        vh::TIni_File written;
        written.Parse(first.Text());
        if (written.Read(parts[0], parts[1], "<absent>") != trim(parts[2]))
            std::abort();
        if (written.Delete(parts[0], parts[1]) != true || written.HasEntry(parts[0], parts[1]))
            std::abort();
    }
    (void)first.Read(parts[0], parts[1]);
    first.Delete(parts[0], parts[1]);
    return 0;
}
