// Where a program of the tool set finds its libraries, private programs and
// data, and where it keeps the files it writes. Two layouts are known: the
// build folder (everything beside the program) and the installed one
// (<prefix>/bin, <prefix>/lib/<multiarch>/dvrsuite, <prefix>/share/dvrsuite).
// Every path handed out is absolute; the current directory is never used.
#pragma once

#include <string>

// The folder of the tool set's libraries and private programs (geoview): the
// program's own folder when libvidhub.so or libdvrfeed.so lies beside it,
// otherwise the installed private folder of the prefix the program runs from.
std::string dvr_library_folder();
// dvr_library_folder() + "/" + name.
std::string dvr_library_path(const std::string &name);
// The data file or folder `name` (e.g. "gis/en.html"): beside the program when
// it exists there, otherwise under <prefix>/share/dvrsuite; the beside path
// when neither exists, so that an error names where it was looked for.
std::string dvr_data_path(const std::string &name);

// The folder for files the tool set keeps beside the program (settings, the
// stored cameras, downloads), with a trailing "/": the program's folder while
// it is writable and not an installed layout (a build or a portable copy),
// otherwise the user's folder of the kind asked for, created on demand:
//   config: $XDG_CONFIG_HOME/dvrsuite/ (~/.config/dvrsuite/)
//   data:   $XDG_DATA_HOME/dvrsuite/  (~/.local/share/dvrsuite/)
enum class DvrUserFolder { config, data };
std::string dvr_writable_folder(DvrUserFolder kind);

// The same rules for a program living in `folder` (what the functions above
// apply to dvr_program_folder()).
std::string dvr_library_folder_of(const std::string &folder);
std::string dvr_data_path_of(const std::string &folder, const std::string &name);
std::string dvr_writable_folder_of(const std::string &folder, DvrUserFolder kind);
// Whether `folder` is a program folder of an installed tree: <prefix>/bin or
// the private folder, with the private folder present.
bool dvr_is_installed(const std::string &folder);
// The installed prefix that `folder` (a program's folder) belongs to, or empty
// when the folder is neither <prefix>/bin nor <prefix>/<private folder>.
std::string dvr_install_prefix_of(const std::string &folder);
