// The core's settings file "vidhub.ini" beside the host program, section
// "core". Values that the core would otherwise hard-wire (the writer's
// "website" metadata, keys and seeds) are read here, each with a built-in
// default for when the file or the entry is absent.
#ifndef VIDHUB_CORE_SETTINGS_H
#define VIDHUB_CORE_SETTINGS_H

#include <string>

namespace vh {

// The value of `key` in section "core" (names compared without regard to
// case), or `fallback` when the file, the section or the entry is missing.
std::string core_setting(const std::string& key, const std::string& fallback);

// The settings file in use: "vidhub.ini" in the host program's folder unless
// a path was set (tests and tools point the core at their own file; an empty
// path returns to the default).
std::string core_settings_path();
void core_settings_set_path(const std::string& path);

}  // namespace vh

#endif
