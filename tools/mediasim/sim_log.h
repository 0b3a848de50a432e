// The simulator's log: one time-stamped line per event, to stderr or a file,
// flushed at once so that tests and a person watching it see every line.
// Lines received from clients are logged unscrambled; passwords never reach it.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace mediasim {

class Log {
public:
    Log() = default;
    ~Log();
    Log(const Log &) = delete;
    Log &operator=(const Log &) = delete;

    // Appends to `path` from now on; false when the file cannot be opened.
    bool OpenFile(const std::string &path);
    // "HH:MM:SS.mmm WHO TEXT"; WHO is a client's address or "server".
    void Line(std::string_view who, std::string_view text);

private:
    std::FILE *file_ = nullptr; // nullptr: stderr
};

// The message with the values of its password fields replaced by "***":
// "p" of "cli_lg" and "cam_lg", "o" and "p" of "ps" (command words compared without regard to case).
std::string mask_passwords(std::string_view message);

} // namespace mediasim
