#include "libs.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "paramstr.h"
#include "program_folder.h"
#include "rec_set.h"

namespace fs = std::filesystem;

namespace dvrtool {

namespace {

// The library takes the "file" value up to this many characters.
constexpr std::size_t kMaxFileValue = 1011;

void *open_beside(const char *name, const char *what)
{
    const fs::path path = program_folder() / name;
    void *dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!dl)
        throw ToolError(std::string("cannot load the ") + what + ": " + dlerror());
    return dl;
}

template <typename F> void bind(void *dl, F &fn, const char *symbol, const char *library)
{
    fn = reinterpret_cast<F>(dlsym(dl, symbol));
    if (!fn) {
        dlclose(dl);
        throw ToolError(std::string(library) + " lacks the export " + symbol);
    }
}

} // namespace

fs::path program_folder()
{
    const std::string folder = dvr_program_folder();
    if (folder.empty())
        throw ToolError("cannot find the program's folder");
    return folder;
}

FeedLibrary::FeedLibrary() : dl_(open_beside("libdvrfeed.so", "recording library"))
{
    bind(dl_, init, "common_interface_init", "libdvrfeed.so");
    bind(dl_, destroy, "common_interface_destroy", "libdvrfeed.so");
    bind(dl_, cmd, "common_interface_cmd", "libdvrfeed.so");
}

FeedLibrary::~FeedLibrary() { dlclose(dl_); }

int FeedLibrary::command(void *handle, int code, const std::string &text, std::string *reply) const
{
    std::vector<char> buf(std::max<std::size_t>(text.size() + 1, DVR_REPORT_TEXT_SIZE), 0);
    std::memcpy(buf.data(), text.data(), text.size());
    const int rc = cmd(handle, code, buf.data(), 0);
    if (reply)
        *reply = buf.data();
    return rc;
}

std::string open_command_text(const std::string &file)
{
    const std::string full = fs::absolute(file).string();
    std::vector<char> encoded(full.size() * 3 + 1);
    const std::size_t n = url_form_encode(full.c_str(), encoded.data(), encoded.size());
    if (n > kMaxFileValue)
        throw ToolError("path too long for the recording library (" + std::to_string(kMaxFileValue) +
                        " characters once encoded)");
    return "file=" + std::string(encoded.data(), n) + ",";
}

CoreLibrary::CoreLibrary() : dl_(open_beside("libvidhub.so", "media core"))
{
    bind(dl_, init, "vidhub_init_ex", "libvidhub.so");
    bind(dl_, conn, "vidhub_conn_ex", "libvidhub.so");
    bind(dl_, done, "vidhub_done_ex", "libvidhub.so");
}

CoreLibrary::~CoreLibrary() { dlclose(dl_); }

} // namespace dvrtool
