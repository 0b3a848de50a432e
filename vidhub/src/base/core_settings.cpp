// Reader of the core's settings file.
#include "core_settings.h"

#include <mutex>

#include "ex_funcs.h"

namespace vh {

namespace {

std::mutex path_lock;  // guards settings_path
std::string settings_path;

// Strips blanks, tabs and line ends from both ends; text made only of these becomes empty.
std::string trim(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

}  // namespace

std::string core_settings_path()
{
    std::lock_guard<std::mutex> g(path_lock);
    return settings_path.empty() ? host_folder() + "vidhub.ini" : settings_path;
}

void core_settings_set_path(const std::string& path)
{
    std::lock_guard<std::mutex> g(path_lock);
    settings_path = path;
}

std::string core_setting(const std::string& key, const std::string& fallback)
{
    // The first matching entry wins. The split is at the first '=', so "a = b=c" gives "b=c";
    // lines without '=' are skipped, and an entry with nothing after '=' returns an empty string,
    // not the fallback.
    for (const std::string& entry : read_ini_section(core_settings_path(), "core")) {
        const size_t eq = entry.find('=');
        if (eq != std::string::npos && same_text(trim(entry.substr(0, eq)), key))
            return trim(entry.substr(eq + 1));
    }
    return fallback;
}

}  // namespace vh
