/*
 * Turns a program's folder into the paths it loads from and writes to, asking the file system
 * afresh and caching nothing. The functions without a folder argument pass the running program's
 * folder to their `_of` twins, which hold the rules. Library and data lookups try that folder
 * first, then a prefix found by cutting a known tail off its name.
 */
#include "install_layout.h"

#include "program_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

// Relative to the prefix; set by the build from GNUInstallDirs.
#ifndef DVR_INSTALL_BINDIR
#define DVR_INSTALL_BINDIR "bin"
#endif
#ifndef DVR_INSTALL_PKGLIBDIR
#define DVR_INSTALL_PKGLIBDIR "lib/dvrsuite"
#endif
#ifndef DVR_INSTALL_PKGDATADIR
#define DVR_INSTALL_PKGDATADIR "share/dvrsuite"
#endif

namespace {

bool exists(const std::string &path)
{
    // The error code keeps exists() from throwing; a path that cannot be examined counts as
    // absent.
    std::error_code ec;
    return fs::exists(path, ec);
}

// `folder` without the trailing `tail` ("/usr/bin" less "bin" is "/usr"),
// or empty when it does not end in it.
std::string strip_tail(const std::string &folder, const std::string &tail)
{
    // The leading slash makes the tail match whole path components: "/usr/sbin" does not end in
    // "/bin".
    const std::string suffix = "/" + tail;
    if (folder.size() < suffix.size() || folder.compare(folder.size() - suffix.size(), suffix.size(), suffix) != 0)
        return {};
    const std::string prefix = folder.substr(0, folder.size() - suffix.size());
    // "/bin" less its tail leaves nothing, which callers would take for no match, so the root is
    // returned as "/".
    return prefix.empty() ? std::string("/") : prefix;
}

std::string joined(const std::string &prefix, const std::string &rest)
{
    // `prefix` must not be empty, since back() needs a character. The root gives "/bin", not
    // "//bin".
    return prefix.back() == '/' ? prefix + rest : prefix + "/" + rest;
}

std::string user_folder(const char *xdg_variable, const char *home_relative)
{
    const char *xdg = std::getenv(xdg_variable);
    // An unset, empty or relative value is passed over, which keeps the result absolute.
    if (xdg && xdg[0] == '/')
        return joined(xdg, "dvrsuite/");
    const char *home = std::getenv("HOME");
    if (home && home[0] == '/')
        return joined(home, std::string(home_relative) + "/dvrsuite/");
    return "/tmp/dvrsuite-" + std::to_string(::getuid()) + "/";
}

} // namespace

std::string dvr_install_prefix_of(const std::string &folder)
{
    for (const char *tail : {DVR_INSTALL_BINDIR, DVR_INSTALL_PKGLIBDIR}) {
        const std::string prefix = strip_tail(folder, tail);
        if (!prefix.empty())
            return prefix;
    }
    return {};
}

bool dvr_is_installed(const std::string &folder)
{
    const std::string prefix = dvr_install_prefix_of(folder);
    // The name alone proves little: a build folder "/work/bin" yields the prefix "/work", but
    // counts as installed only if the private folder exists there.
    return !prefix.empty() && exists(joined(prefix, DVR_INSTALL_PKGLIBDIR));
}

std::string dvr_library_folder() { return dvr_library_folder_of(dvr_program_folder()); }

std::string dvr_library_folder_of(const std::string &folder)
{
    if (folder.empty() || exists(folder + "/libvidhub.so") || exists(folder + "/libdvrfeed.so"))
        return folder;
    const std::string prefix = dvr_install_prefix_of(folder);
    return prefix.empty() ? folder : joined(prefix, DVR_INSTALL_PKGLIBDIR);
}

std::string dvr_library_path(const std::string &name) { return dvr_library_folder() + "/" + name; }

std::string dvr_data_path(const std::string &name) { return dvr_data_path_of(dvr_program_folder(), name); }

std::string dvr_data_path_of(const std::string &folder, const std::string &name)
{
    const std::string beside = folder + "/" + name;
    if (folder.empty() || exists(beside))
        return beside;
    // With the default folders, "/usr/lib/dvrsuite" gives the prefix "/usr", so "gis/en.html" is
    // looked for in "/usr/share/dvrsuite/gis".
    const std::string prefix = dvr_install_prefix_of(folder);
    if (prefix.empty())
        return beside;
    const std::string installed = joined(prefix, std::string(DVR_INSTALL_PKGDATADIR) + "/" + name);
    return exists(installed) ? installed : beside;
}

std::string dvr_writable_folder(DvrUserFolder kind) { return dvr_writable_folder_of(dvr_program_folder(), kind); }

std::string dvr_writable_folder_of(const std::string &folder, DvrUserFolder kind)
{
    // An installed program never writes into its own folder, even as root.
    if (!folder.empty() && !dvr_is_installed(folder) && ::access(folder.c_str(), W_OK) == 0)
        return folder + "/";
    const std::string user = kind == DvrUserFolder::config ? user_folder("XDG_CONFIG_HOME", ".config")
                                                           : user_folder("XDG_DATA_HOME", ".local/share");
    std::error_code ec;
    // Creates missing parents too and accepts a folder that already exists.
    fs::create_directories(user, ec); // a failure shows when the file is written
    return user;
}
