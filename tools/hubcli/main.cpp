// hubcli: a headless client of the media server on the core's exports.
// This unit reads the common options and picks the command; the password
// comes from a file or the environment, never from the command line, where
// every user of the machine could read it.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"
#include "password_file.h"

namespace hubcli {

namespace {

const char kUsage[] =
    "usage: hubcli [--server HOST:PORT] [--user NAME] [--password-file FILE] [--timeout SECONDS] COMMAND ...\n"
    "\n"
    "The password is read from the first line of FILE, else from the environment\n"
    "variable HUBCLI_PASSWORD; it is never taken on the command line.\n"
    "Defaults: --server 127.0.0.1:6000 --user admin --timeout 10 (every wait on the server;\n"
    "without --timeout a download waits 60 s for progress, so that the core can reconnect).\n"
    "\n"
    "commands:\n"
    "  cameras                      list the cameras: id, name, online|offline, group (tab-separated)\n"
    "  files CAMERA                 list the recorded files of a camera: id, name, length in seconds\n"
    "  record CAMERA [--file ID] --seconds N OUT.flv|OUT.avi\n"
    "                               record live video (or the recorded file ID) for N seconds;\n"
    "                               the core writes FLV and AVI only (no MP4)\n"
    "  download CAMERA FILE OUT     download the recorded file FILE of CAMERA to OUT\n"
    "  download-named CAMERA NAME DIR/\n"
    "                               download the server file NAME into the folder DIR\n"
    "  upload-snapshot CAMERA IMAGE.bmp|IMAGE.jpg\n"
    "                               upload a snapshot over the camera's stream\n"
    "\n"
    "exit codes: 0 done, 1 failed, 2 wrong arguments\n";

// The arguments handed to run are those after the command's name, and its result becomes the exit
// code of the process.
struct CommandRow {
    const char *name;
    int (*run)(const Options &, const std::vector<std::string> &);
};

// Names are matched exactly and with case. kUsage is a separate text, so a new command needs a row
// here and a line there.
const CommandRow kCommands[] = {
    {"cameras", cmd_cameras},
    {"files", cmd_files},
    {"record", cmd_record},
    {"download", cmd_download},
    {"download-named", cmd_download_named},
    {"upload-snapshot", cmd_upload_snapshot},
};

bool parse_server(const std::string &text, Options &o)
{
    // The last colon splits the text, so "::1:6000" gives host "::1" and port 6000. Text without a
    // colon, or with nothing before it, is refused.
    const size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0)
        return false;
    long long port = 0;
    // parse_int lets a sign through, so "+6000" is accepted as 6000 while "-1" is caught by the
    // range test. An empty port fails inside parse_int. The options are written only after every
    // check has passed.
    if (!parse_int(text.substr(colon + 1), port) || port < 1 || port > 65535)
        return false;
    o.host = text.substr(0, colon);
    o.port = static_cast<int>(port);
    return true;
}

} // namespace

int usage_error(const std::string &message)
{
    std::cerr << "hubcli: " << message << "\n(hubcli --help lists the commands and options)\n";
    return kExitUsage;
}

int failure(const std::string &message)
{
    std::cerr << "hubcli: " << message << "\n";
    return kExitFailed;
}

// Takes an optional sign and decimal digits, nothing else: no spaces, no trailing text. On failure
// value keeps what it held, and no exception leaves the function.
bool parse_int(const std::string &text, long long &value)
{
    // Eighteen characters, sign included, stay below the 64-bit limit of about 9.2e18, so
    // std::stoll cannot throw for overflow.
    if (text.empty() || text.size() > 18)
        return false;
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // A lone sign has no digits, and std::stoll would throw on it.
    if (i == text.size())
        return false;
    for (size_t k = i; k < text.size(); ++k)
        if (text[k] < '0' || text[k] > '9')
            return false;
    value = std::stoll(text);
    return true;
}

int run(int argc, char **argv)
{
    Options o;
    std::string password_file;
    bool have_password_file = false;
    int i = 1;
    // Common options are read only up to the first argument that is not one. What follows the
    // command, such as --seconds or --file, is left for the command itself to parse.
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        const bool has_value = i + 1 < argc;
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return kExitOk;
        }
        if (a == "--version" || a == "-v") {
            std::cout << "hubcli " DVR_VERSION "\n";
            return kExitOk;
        }
        // Tested ahead of the unknown-option case so that the user learns the alternatives. The
        // prefix test includes the equals sign, so --password-file is not caught here.
        if (a == "--password" || a == "-p" || a.rfind("--password=", 0) == 0 || a == "--pass")
            return usage_error("the password is not taken on the command line (others can read it there); "
                               "use --password-file FILE or the environment variable HUBCLI_PASSWORD");
        if (a == "--server" || a == "--user" || a == "--password-file" || a == "--timeout") {
            if (!has_value)
                return usage_error(a + " needs a value");
            // The next argument is taken as the value whatever it looks like, even with a leading
            // dash. A repeated option overrides the earlier one.
            const std::string v = argv[++i];
            long long secs = 0;
            if (a == "--server" && !parse_server(v, o))
                return usage_error("--server wants HOST:PORT with a port from 1 to 65535, not '" + v + "'");
            if (a == "--user")
                o.user = v;
            if (a == "--password-file") {
                password_file = v;
                have_password_file = true;
            }
            if (a == "--timeout") {
                if (!parse_int(v, secs) || secs < 1 || secs > 3600)
                    return usage_error("--timeout wants whole seconds from 1 to 3600, not '" + v + "'");
                o.timeout = std::chrono::seconds(secs);
                // Recorded apart from the value, so that a command can tell an explicit --timeout
                // 10 from the default; the usage text promises downloads a longer wait without the
                // option.
                o.timeout_given = true;
            }
            continue;
        }
        if (a.rfind("-", 0) == 0)
            return usage_error("unknown option " + a);
        break;
    }
    if (i == argc)
        return usage_error("no command given");
    const std::string name = argv[i];
    // The command is looked up before any password is read, so a mistyped name is reported even
    // when no password is set.
    const CommandRow *row = nullptr;
    for (const CommandRow &r : kCommands)
        if (name == r.name)
            row = &r;
    if (!row)
        return usage_error("unknown command '" + name + "'");

    // The file wins over the environment. If it cannot be read the run fails here and does not
    // fall back to HUBCLI_PASSWORD, which could hold a different password.
    if (have_password_file) {
        if (!dvr_read_password_file(password_file, o.password))
            return failure("cannot read the password file " + password_file);
    } else if (const char *env = std::getenv("HUBCLI_PASSWORD")) {
        // A variable that is set but empty still counts as given and yields an empty password;
        // only an unset one leads to the error below.
        o.password = env;
    } else {
        return usage_error("no password: give --password-file FILE or set HUBCLI_PASSWORD");
    }
    // When the command is the last argument both pointers are equal and the vector is empty, so
    // each command must check its own argument count.
    return row->run(o, std::vector<std::string>(argv + i + 1, argv + argc));
}

} // namespace hubcli

int main(int argc, char **argv) { return hubcli::run(argc, argv); }
