// The two libraries that dvrtool drives, loaded with dlopen by their absolute
// path in the program's folder (or a folder given), as the player loads them
// beside itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "dvrfeed.h"
#include "shared_library.h"
#include "vidhub.h"

namespace dvrtool {

// The folder of the running program (/proc/self/exe); throws ToolError.
std::filesystem::path program_folder();

// libdvrfeed.so and its three exports.
class FeedLibrary {
public:
    // From `folder`, the program's folder when empty. Throws ToolError when
    // the library or an export is missing.
    explicit FeedLibrary(const std::filesystem::path &folder = {});
    FeedLibrary(const FeedLibrary &) = delete;
    FeedLibrary &operator=(const FeedLibrary &) = delete;

    decltype(&common_interface_init) init = nullptr;
    decltype(&common_interface_destroy) destroy = nullptr;
    decltype(&common_interface_cmd) cmd = nullptr;

    // A command with `text` copied into a writable buffer of at least the
    // report size (command 1 writes its reply there: see `reply`).
    int command(void *handle, int code, const std::string &text, std::string *reply = nullptr) const;

private:
    DvrSharedLibrary dl_;
};

// The text of command 1 for `file`: "file=" and its absolute path,
// URL-form-encoded; throws ToolError when the library cannot take it.
std::string open_command_text(const std::string &file);

// libvidhub.so with the handle family of its exports.
class CoreLibrary {
public:
    explicit CoreLibrary(const std::filesystem::path &folder = {}); // as FeedLibrary
    CoreLibrary(const CoreLibrary &) = delete;
    CoreLibrary &operator=(const CoreLibrary &) = delete;

    decltype(&vidhub_init_ex) init = nullptr;
    decltype(&vidhub_conn_ex) conn = nullptr;
    decltype(&vidhub_done_ex) done = nullptr;

private:
    DvrSharedLibrary dl_;
};

} // namespace dvrtool
