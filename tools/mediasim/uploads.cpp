// Receipt of uploaded files.
#include "uploads.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "ex_funcs.h"

namespace mediasim {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxIdLength = 40;

// The id becomes part of the part file's name, so only 1 to 40 letters and digits pass, which
// keeps out dots and slashes.
bool plain_id(std::string_view id)
{
    return !id.empty() && id.size() <= kMaxIdLength &&
           std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isalnum(c); });
}

// Splits off the text up to the first blank; `rest` keeps what follows it.
std::string_view take_word(std::string_view &rest)
{
    const size_t blank = rest.find(' ');
    const std::string_view word = rest.substr(0, blank);
    // "2 a1 xyz" yields "2" and leaves "a1 xyz"; without a blank the whole text is the word. Only
    // one blank is removed, so raw data that starts with a blank stays whole.
    rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    return word;
}

} // namespace

// The limits and the budget are held by reference and must outlive this object.
Uploads::Uploads(const UploadLimits &limits, UploadBudget &budget, LogFn log)
    : limits_(limits), budget_(budget), log_(std::move(log))
{
}

Uploads::~Uploads()
{
    // Abandon erases the entry it is given, which is what ends this loop.
    while (!open_.empty())
        Abandon(open_.begin()->first, "the connection closed before it ended");
}

std::string Uploads::safe_name(std::string_view name)
{
    // Both separators count, so "a\b/c.jpg" becomes "c.jpg" on every platform.
    const size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos)
        name.remove_prefix(slash + 1);
    if (name.empty() || name == "." || name == ".." || name.find('\0') != std::string_view::npos)
        return {};
    return std::string(name);
}

void Uploads::Handle(std::string_view rest)
{
    const std::string_view step = take_word(rest);
    const std::string id(take_word(rest));
    if (!plain_id(id)) {
        log_("upload with a bad id: ignored");
        return;
    }
    if (step == "1")
        Begin(id, rest);
    else if (step == "2")
        Data(id, rest);
    else if (step == "3")
        Finish(id, rest);
    else
        log_("upload step \"" + std::string(step.substr(0, 8)) + "\" unknown: ignored");
}

void Uploads::Begin(const std::string &id, std::string_view name)
{
    // This runs before the name and count checks: the old upload is dropped even if the new name
    // is refused, and its slot is free again.
    if (open_.count(id))
        Abandon(id, "begun again");
    const std::string safe = safe_name(name);
    if (safe.empty()) {
        log_("upload " + id + ": the name \"" + std::string(name.substr(0, 200)) + "\" is refused");
        return;
    }
    if (open_.size() >= limits_.max_open) {
        log_("upload " + id + " refused: " + std::to_string(open_.size()) + " uploads already open");
        return;
    }
    std::error_code ec;
    fs::create_directories(limits_.folder, ec);
    static uint64_t serial = 0; // part files of connections that reuse an id stay apart
    Open up;
    up.name = safe;
    up.part = limits_.folder / (".upload-" + std::to_string(++serial) + "-" + id + ".part");
    up.file = std::fopen(up.part.c_str(), "wb");
    if (!up.file) {
        log_("upload " + id + ": cannot write in " + limits_.folder.string());
        return;
    }
    log_("upload " + id + " of \"" + safe + "\" begins");
    // Open does not close its file by itself; from here on Finish or Abandon must do it.
    open_.emplace(id, std::move(up));
}

void Uploads::Data(const std::string &id, std::string_view bytes)
{
    const auto it = open_.find(id);
    if (it == open_.end())
        return; // not begun, or abandoned: its pieces are dropped
    Open &up = it->second;
    // An upload of exactly max_bytes is accepted. Abandon erases the entry that `up` refers to, so
    // each failure branch returns at once.
    if (up.bytes + bytes.size() > limits_.max_bytes) {
        Abandon(id, "more than " + std::to_string(limits_.max_bytes) + " bytes");
        return;
    }
    // The budget is shared between connections and is not given back when an upload is abandoned.
    if (budget_.used + bytes.size() > limits_.max_total) {
        Abandon(id, "uploads of this run passed " + std::to_string(limits_.max_total) + " bytes");
        return;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), up.file) != bytes.size()) {
        Abandon(id, "write failed");
        return;
    }
    up.bytes += bytes.size();
    budget_.used += bytes.size();
}

void Uploads::Finish(const std::string &id, std::string_view params)
{
    const auto it = open_.find(id);
    if (it == open_.end()) {
        log_("upload " + id + " ends but was not open: ignored");
        return;
    }
    // The entry leaves the map first, so the id is free again whether or not the file can be kept.
    Open up = std::move(it->second);
    open_.erase(it);
    // The file is closed before the rename because buffered data is written out here, and a full
    // disk may only show now.
    const bool closed = std::fclose(up.file) == 0;
    up.file = nullptr;
    const fs::path target = limits_.folder / up.name;
    std::error_code ec;
    // An earlier upload kept under the same name is replaced.
    if (closed)
        fs::rename(up.part, target, ec);
    if (!closed || ec) {
        fs::remove(up.part, ec);
        log_("upload " + id + ": cannot keep " + target.string());
        return;
    }
    log_("upload " + id + " of camera " + std::to_string(vh::param_get_int(params, "cam_id")) + " kept as " +
         target.string() + " (" + std::to_string(up.bytes) + " bytes)");
}

void Uploads::Abandon(const std::string &id, const std::string &why)
{
    const auto it = open_.find(id);
    if (it == open_.end())
        return;
    if (it->second.file)
        std::fclose(it->second.file);
    std::error_code ec;
    fs::remove(it->second.part, ec);
    // The log line comes before the erase because the destructor passes the map's own key as `id`.
    log_("upload " + id + " abandoned: " + why);
    open_.erase(it);
}

} // namespace mediasim
