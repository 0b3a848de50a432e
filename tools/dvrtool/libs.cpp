#include "libs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "install_layout.h"
#include "paramstr.h"
#include "program_folder.h"
#include "rec_set.h"

namespace fs = std::filesystem;

namespace dvrtool {

namespace {

// The library takes the "file" value up to this many characters.
constexpr std::size_t kMaxFileValue = 1011;

// The path of the library `name` in `folder`; without one, beside the
// program or in the installed private folder. Throws when the program's
// folder is unknown.
std::string library_path(const fs::path &folder, const char *name)
{
    if (!folder.empty())
        return (folder / name).string();
    program_folder();
    return dvr_library_path(name);
}

void check_loaded(const DvrSharedLibrary &dl, const char *what)
{
    if (!dl.loaded())
        throw ToolError(std::string("cannot load the ") + what + ": " + dl.error());
}

// F is the pointer type declared in the class by decltype, so the signature comes from the
// library's own header.
template <typename F>
void bind(DvrSharedLibrary &dl, F &fn, const char *symbol)
{
    if (!dl.bind(symbol, fn))
        throw ToolError(dl.error());
}

} // namespace

fs::path program_folder()
{
    const std::string folder = dvr_program_folder();
    if (folder.empty())
        throw ToolError("cannot find the program's folder");
    return folder;
}

FeedLibrary::FeedLibrary(const fs::path &folder) : dl_(library_path(folder, "libdvrfeed.so"))
{
    check_loaded(dl_, "recording library");
    bind(dl_, init, "common_interface_init");
    bind(dl_, destroy, "common_interface_destroy");
    bind(dl_, cmd, "common_interface_cmd");
}

int FeedLibrary::command(void *handle, int code, const std::string &text, std::string *reply) const
{
    // The zero fill terminates the text, and the extra byte keeps room for that even when the text
    // is longer than a report.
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
    // Form encoding turns a byte into at most three characters (%XX), plus one for the terminator.
    std::vector<char> encoded(full.size() * 3 + 1);
    const std::size_t n = url_form_encode(full.c_str(), encoded.data(), encoded.size());
    // The limit applies to the encoded length: 400 bytes that all need escaping make 1200
    // characters and are refused, while 400 plain letters fit.
    if (n > kMaxFileValue)
        throw ToolError("path too long for the recording library (" + std::to_string(kMaxFileValue) +
                        " characters once encoded)");
    return "file=" + std::string(encoded.data(), n) + ",";
}

CoreLibrary::CoreLibrary(const fs::path &folder) : dl_(library_path(folder, "libvidhub.so"))
{
    check_loaded(dl_, "media core");
    // The core's own threads (pools, delayed work) may still run its code
    // after vidhub_done_ex returned: it stays mapped until the program ends.
    dl_.keep_mapped();
    bind(dl_, init, "vidhub_init_ex");
    bind(dl_, conn, "vidhub_conn_ex");
    bind(dl_, done, "vidhub_done_ex");
}

} // namespace dvrtool
