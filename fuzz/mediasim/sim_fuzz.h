// What the simulator's fuzz targets share: a scratch folder of this process
// (under the temporary folder, $TMPDIR; removed at exit where the fuzzer
// exits through exit(), and at the next start of any target once its process
// is gone) with a recording set
// of one camera (101) and one file (101001) of a few bytes, and the state a
// server loop would hold: user "u" with password "p", one login's grant
// (token "T", stream key "K"), and a log that goes nowhere, so that nothing
// is printed per input.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "session.h"

namespace simfuzz {

namespace fs = std::filesystem;

inline const fs::path &scratch()
{
    static const fs::path dir = [] {
        const std::string prefix = "fuzz_mediasim.";
        std::error_code ec;
        // Folders of runs that ended without their exit handlers (crashes, timeouts).
        for (const fs::directory_entry &e : fs::directory_iterator(fs::temp_directory_path(), ec)) {
            const std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) != 0)
                continue;
            const long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
            if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
                fs::remove_all(e.path(), ec);
        }
        fs::path d = fs::temp_directory_path() / (prefix + std::to_string(::getpid()));
        fs::remove_all(d);
        fs::create_directories(d / "set" / "bus1");
        // Not video, but a name the catalogue serves: the frame reader meets junk.
        std::ofstream(d / "set" / "bus1" / "110601-080000-080002-1000a.h264", std::ios::binary)
            << std::string("\x00\x00\x00\x01\x67\x42\x00\x1e\x00\x00\x00\x01\x65\x88", 14);
        std::atexit([] { std::error_code ec; fs::remove_all(scratch(), ec); });
        return d;
    }();
    return dir;
}

inline mediasim::Shared &shared()
{
    static mediasim::Shared *s = [] {
        auto *sh = new mediasim::Shared;
        std::string error;
        std::vector<std::string> warnings;
        sh->catalog.Scan(scratch() / "set", mediasim::GroupMode::folder, error, warnings);
        sh->users.Add("u:p", error);
        sh->log.OpenFile("/dev/null");
        sh->media_port = 1;
        return sh;
    }();
    return *s;
}

// Puts the shared grants back to the one login of "u" (sessions add theirs).
inline void reset_grants()
{
    shared().grants.clear();
    shared().grants["T"] = mediasim::Grant{"u", "K"};
}

} // namespace simfuzz
