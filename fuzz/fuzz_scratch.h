// Scratch files of the fuzz targets that must hand their input to code that
// opens files by name: one folder per process under $TMPDIR (else the build
// tree's fuzz-tmp folder), made for each input and removed after it.
#pragma once

#include <errno.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace fuzz {

// <$TMPDIR or build-fuzz/fuzz-tmp>/<program>.<pid>
inline const std::filesystem::path &scratch_path()
{
    static const std::filesystem::path path = [] {
        const char *tmp = std::getenv("TMPDIR");
        const std::filesystem::path base = tmp && *tmp ? std::filesystem::path(tmp) : std::filesystem::path(DVR_FUZZ_TMP);
        return base / (std::string(program_invocation_short_name) + "." + std::to_string(::getpid()));
    }();
    return path;
}

// The process's scratch folder, fresh and empty for one input; removed with
// everything in it when the scope ends (libFuzzer ends without running exit
// handlers, so nothing may wait for the end of the process).
class ScratchFolder {
public:
    ScratchFolder() : path_(scratch_path())
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
        std::filesystem::create_directories(path_, ec);
    }
    ~ScratchFolder()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;

    const std::filesystem::path &path() const { return path_; }
    // Writes bytes to the named file of the folder; its path.
    std::filesystem::path write(const std::string &name, const void *bytes, size_t n) const
    {
        const std::filesystem::path p = path_ / name;
        std::ofstream(p, std::ios::binary).write(static_cast<const char *>(bytes), std::streamsize(n));
        return p;
    }

private:
    std::filesystem::path path_;
};

} // namespace fuzz
