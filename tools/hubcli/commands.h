// The commands of hubcli. Each returns the program's exit code: 0 done,
// 1 failed (the reason already on stderr), 2 wrong arguments.
#ifndef HUBCLI_COMMANDS_H
#define HUBCLI_COMMANDS_H

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace hubcli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

struct Options {
    std::string host = "127.0.0.1";
    int port = 6000;
    std::string user = "admin";
    std::string password;
    std::chrono::milliseconds timeout{10000}; // for every wait on the server
    bool timeout_given = false;               // --timeout was on the command line
};

// How long a download may go without progress: --timeout when given, else
// long enough for the core to reconnect to a server that cut the transfer
// (about 20 s) and log in again.
inline constexpr std::chrono::milliseconds kDownloadStallDefault{60000};
inline std::chrono::milliseconds download_stall_limit(const Options &o)
{
    return o.timeout_given ? o.timeout : kDownloadStallDefault;
}

// A usage error: the message, a hint to --help, exit code 2.
int usage_error(const std::string &message);
// A failure: "hubcli: message", exit code 1.
int failure(const std::string &message);
// A whole decimal number (sign allowed) or false.
bool parse_int(const std::string &text, long long &value);
// A camera id argument; false (after printing the usage message) when it is none.
bool parse_camera(const std::string &text, int32_t &cam);

int cmd_cameras(const Options &o, const std::vector<std::string> &args);
int cmd_files(const Options &o, const std::vector<std::string> &args);
int cmd_record(const Options &o, const std::vector<std::string> &args);
int cmd_download(const Options &o, const std::vector<std::string> &args);
int cmd_download_named(const Options &o, const std::vector<std::string> &args);
int cmd_upload_snapshot(const Options &o, const std::vector<std::string> &args);

} // namespace hubcli

#endif
