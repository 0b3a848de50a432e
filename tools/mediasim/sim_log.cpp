// The simulator's log.
#include "sim_log.h"

#include <chrono>
#include <ctime>

#include "ex_funcs.h"

namespace mediasim {

Log::~Log()
{
    if (file_)
        std::fclose(file_);
}

bool Log::OpenFile(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "a");
    if (!f)
        return false;
    // The old file is closed only once the new one is open, so a failed call leaves the log where
    // it was.
    if (file_)
        std::fclose(file_);
    file_ = f;
    return true;
}

void Log::Line(std::string_view who, std::string_view text)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    localtime_r(&t, &local);
    std::FILE *out = file_ ? file_ : stderr;
    // The texts are views without a closing zero byte, hence the explicit lengths.
    std::fprintf(out, "%02d:%02d:%02d.%03d %.*s %.*s\n", local.tm_hour, local.tm_min, local.tm_sec, ms,
                 static_cast<int>(who.size()), who.data(), static_cast<int>(text.size()), text.data());
    std::fflush(out);
}

// Only the values change: "cli_lg u=bob,p=x," becomes "cli_lg u=bob,p=***,". A message without a
// blank has no parameters and is returned as it is.
std::string mask_passwords(std::string_view message)
{
    const size_t blank = message.find(' ');
    if (blank == std::string_view::npos)
        return std::string(message);
    const std::string word = vh::lower_ascii(message.substr(0, blank));
    const bool login = word == "cli_lg" || word == "cam_lg";
    if (!login && word != "ps")
        return std::string(message);
    std::string out(message.substr(0, blank + 1));
    std::string_view rest = message.substr(blank + 1);
    // Field by field; the key of a field runs to its first "=".
    while (!rest.empty()) {
        const size_t comma = rest.find(',');
        const std::string_view field = rest.substr(0, comma);
        const size_t eq = field.find('=');
        const std::string key = vh::lower_ascii(field.substr(0, eq));
        // A field without "=" has its whole text as key, so a bare "p" must be kept out here. "o"
        // counts only in "ps".
        if (eq != std::string_view::npos && (key == "p" || (!login && key == "o")))
            out.append(field.substr(0, eq + 1)).append("***");
        else
            out.append(field);
        if (comma == std::string_view::npos)
            break;
        // Putting the comma back here keeps a trailing one: the rest is then empty and the loop
        // ends.
        out += ',';
        rest.remove_prefix(comma + 1);
    }
    return out;
}

} // namespace mediasim
