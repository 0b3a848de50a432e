// File helpers, the byte search, the trace hook and log_line.
#include "ex_funcs.h"
#include "install_layout.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

namespace vh {

namespace fs = std::filesystem;

// Chooses the core's folders, writes and reads its small text files, searches bytes and passes
// trace texts to an optional observer. A log line is formatted once and goes to the file through
// append_line, then to stdout. The INI reader works line by line on views trimmed of blanks. The
// only shared state is the observer pointer, which is atomic, so tracing needs no lock.
std::string host_folder() { return dvr_writable_folder(DvrUserFolder::config); }

std::string host_data_folder() { return dvr_writable_folder(DvrUserFolder::data); }

void force_folders(const std::string& path)
{
    if (path.empty())
        return;
    // With an error_code, file system errors are stored there instead of being thrown.
    std::error_code ec;
    fs::create_directories(path, ec);  // failures are ignored
}

int append_line(std::string_view line, const std::string& file)
{
    if (line.size() < 2 || file.empty())
        return 0;
    // Append mode adds at the end of the file, and binary mode keeps CR LF as written.
    if (FILE* f = std::fopen(file.c_str(), "ab")) {
        std::string buf(line);
        buf += "\r\n";
        std::fwrite(buf.data(), 1, buf.size(), f);
        std::fclose(f);
    }
    return 0;
}

std::string log_line_text(const std::tm& local, int millis, std::string_view category, std::string_view text)
{
    char stamp[64];
    // tm counts years from 1900 and months from 0: tm_year 124, tm_mon 0, day 5, 7:03:09 and 42 ms
    // give "2024-1-5 7:3:9.42". The last number is a plain count of milliseconds, not a decimal
    // fraction.
    std::snprintf(stamp, sizeof stamp, "%04d-%d-%d %d:%d:%d.%d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec, millis);
    std::string line(stamp);
    line.append(" [").append(category).append("] ").append(text);
    return line;
}

void log_line(const std::string& file, std::string_view category, std::string_view text)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    const int ms = static_cast<int>(duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    // localtime_r fills the caller's own struct, so threads logging at once do not share a buffer.
    localtime_r(&t, &local);
    std::string line = log_line_text(local, ms, category, text);
    if (!file.empty())
        append_line(line, file);
    // Added only after the file was written, as append_line puts its own line end there.
    line += '\n';
    // One write per line, so that lines of different threads do not mix.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

namespace {

// The result points into the caller's text. CR is cut at the end because getline removes only the
// LF of a CR LF line.
std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

}  // namespace

std::vector<std::string> read_ini_section(const std::string& file, std::string_view section)
{
    std::vector<std::string> out;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return out;
    bool inside = false, seen = false;
    std::string raw;
    while (std::getline(in, raw)) {
        std::string_view line = trim_blanks(raw);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            size_t close = line.find(']');
            // A header without "]" is accepted, its name running to the end of the line; text
            // behind "]" is ignored.
            std::string_view name = close == std::string_view::npos ? line.substr(1) : line.substr(1, close - 1);
            // The first section of that name counts, as with the usual readers.
            inside = !seen && same_text(trim_blanks(name), section);
            seen = seen || inside;
            continue;
        }
        if (!inside)
            continue;
        // Cuts at the first "=", so the value may contain more of them: "a = b=c" becomes "a=b=c".
        // An empty value is kept as "a=", a line without "=" is skipped.
        size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string entry(trim_blanks(line.substr(0, eq)));
        if (entry.empty())
            continue;
        entry += '=';
        entry.append(trim_blanks(line.substr(eq + 1)));
        out.push_back(std::move(entry));
    }
    return out;
}

int32_t find_bytes(const void* pattern, int32_t pattern_len, const void* buf, int32_t start, int32_t length)
{
    if (!pattern || !buf || pattern_len <= 0 || length <= 0 || start < 0 || start >= length ||
        static_cast<int64_t>(start) + pattern_len > length)
        return -1;
    const auto* p = static_cast<const uint8_t*>(pattern);
    const auto* b = static_cast<const uint8_t*>(buf);
    // The sum is made in 64 bits so that it cannot overflow near INT32_MAX. With length 10 and a
    // pattern of 3 bytes, the last offset tried is 7.
    for (int32_t i = start; static_cast<int64_t>(i) + pattern_len <= length; ++i) {
        if (b[i] == p[0] && std::memcmp(b + i, p, static_cast<size_t>(pattern_len)) == 0)
            return i;
    }
    return -1;
}

namespace {
std::atomic<TraceObserver> trace_observer{nullptr};
}  // namespace

void trace(std::string_view category, std::string_view text)
{
    // Loaded once, so an observer removed between the test and the call cannot leave a null
    // pointer to call. A call already under way may still run after its observer was replaced.
    if (TraceObserver observer = trace_observer.load(std::memory_order_acquire))
        observer(category, text);
}

bool tracing()
{
    // Relaxed is enough for a hint, as trace() loads the pointer again.
    return trace_observer.load(std::memory_order_relaxed) != nullptr;
}

void set_trace_observer(TraceObserver observer)
{
    trace_observer.store(observer, std::memory_order_release);
}

void trace_caught(std::string_view where) noexcept
{
    try {
        std::string text(where);
        text += ": ";
        try {
            // Rethrowing is how the handler gets at the exception's type. Outside a catch block
            // the pointer is null and the text ends in "unknown".
            if (const std::exception_ptr caught = std::current_exception())
                std::rethrow_exception(caught);
            text += "unknown";
        } catch (const std::exception& e) {
            text += e.what();
        } catch (...) {
            text += "unknown";
        }
        // Still inside the outer try: an exception leaving this noexcept function, even one thrown
        // by the observer, would end the process.
        trace("caught", text);
    } catch (...) {
        // Out of memory while reporting: the failure stays ignored.
    }
}

}  // namespace vh
