// Runs the project's programs and reads the files dvrgen writes, for the
// tool tests. Every test makes its own folder under DVR_TEST_TMP, so tests
// may run in parallel.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "rec_format.h"

namespace tooltest {

namespace fs = std::filesystem;
namespace rec = dvr::rec;

struct RunResult {
    int exit_code = -1;
    std::string out, err;
};

inline std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::vector<std::uint8_t> read_bytes(const fs::path &p)
{
    const std::string s = slurp(p);
    return std::vector<std::uint8_t>(s.begin(), s.end());
}

// Removes the running test's folder when the test passed; a failed test's
// files stay for inspection.
class FolderCleanup : public ::testing::EmptyTestEventListener {
public:
    fs::path folder;
    void OnTestEnd(const ::testing::TestInfo &info) override
    {
        std::error_code ec;
        if (!folder.empty() && info.result()->Passed())
            fs::remove_all(folder, ec);
        folder.clear();
    }
};

inline FolderCleanup &folder_cleanup()
{
    static FolderCleanup *cleanup = [] {
        auto *c = new FolderCleanup; // owned by GoogleTest once appended
        ::testing::UnitTest::GetInstance()->listeners().Append(c);
        return c;
    }();
    return *cleanup;
}

// A fresh folder for the running test.
inline fs::path test_dir()
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + "." + std::to_string(getpid());
    std::replace(name.begin(), name.end(), '/', '_');
    const fs::path dir = fs::path(DVR_TEST_TMP) / "tools" / name;
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    folder_cleanup().folder = dir;
    return dir;
}

// Runs argv (argv[0] a path, or a name looked up in PATH; no shell) with its
// outputs captured through files in `scratch`, in folder `cwd` when given.
inline RunResult run_argv(const std::vector<std::string> &words, const fs::path &scratch, const fs::path &cwd = {})
{
    const fs::path out = scratch / ".stdout", err = scratch / ".stderr";
    std::vector<char *> argv;
    for (const auto &a : words)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (o < 0 || e < 0 || (!cwd.empty() && chdir(cwd.c_str()) != 0))
            _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    RunResult r;
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid)
        r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.out = slurp(out);
    r.err = slurp(err);
    fs::remove(out);
    fs::remove(err);
    return r;
}

// Runs DVR_BIN_DIR/program with args (no shell), capturing both outputs.
inline RunResult run_tool(const std::string &program, const std::vector<std::string> &args, const fs::path &scratch)
{
    std::vector<std::string> words{std::string(DVR_BIN_DIR) + "/" + program};
    words.insert(words.end(), args.begin(), args.end());
    return run_argv(words, scratch);
}

// dvrgen into `dir` with the tiny defaults of the tests (QCIF, 10 fps) plus `extra`.
inline RunResult generate(const fs::path &dir, std::vector<std::string> extra)
{
    std::vector<std::string> args = {"--out", dir.string(), "--quiet", "--size", "176x144", "--fps-char", "a"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run_tool("dvrgen", args, dir.parent_path());
}

inline std::vector<std::string> set_names(const fs::path &dir)
{
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.is_regular_file() && e.path().filename().string()[0] != '.')
            names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

inline std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// One piece of a recording file as the writer laid it out: a chunk, or a run
// of bytes that starts no chunk.
struct Piece {
    enum Kind { video, audio, garbage } kind = garbage;
    std::size_t offset = 0, size = 0;
    rec::VideoHeader video_header;
    rec::AudioHeader audio_header;
    std::vector<std::uint8_t> info, payload, padding;
};

// Walks a whole file strictly by the layout: 176 header bytes, then chunk
// after chunk by their lengths; bytes where no tag starts become garbage
// pieces. A chunk cut short by the end of the file ends the walk with `cut`.
inline std::vector<Piece> pieces_of(const std::vector<std::uint8_t> &b, bool *cut = nullptr)
{
    std::vector<Piece> out;
    std::size_t p = rec::kHeaderSize;
    if (cut)
        *cut = false;
    const auto garbage = [&](std::size_t at) {
        if (out.empty() || out.back().kind != Piece::garbage || out.back().offset + out.back().size != at)
            out.push_back(Piece{Piece::garbage, at, 0, {}, {}, {}, {}, {}});
        ++out.back().size;
    };
    while (p < b.size()) {
        const rec::Tag tag = p + rec::kWindowSize <= b.size() ? rec::window_tag(b.data() + p) : rec::Tag::none;
        if (tag == rec::Tag::none) {
            garbage(p++);
            continue;
        }
        Piece c;
        c.offset = p;
        if (tag == rec::Tag::video) {
            if (p + rec::kVideoHeaderSize > b.size())
                break;
            c.kind = Piece::video;
            c.video_header = rec::parse_video_header(b.data() + p);
            const std::size_t info = static_cast<std::size_t>(c.video_header.info_length);
            const std::size_t len = static_cast<std::size_t>(c.video_header.payload_length);
            const std::size_t pad = static_cast<std::size_t>(rec::video_padding(c.video_header.payload_length));
            c.size = rec::kVideoHeaderSize + info + len + pad;
            if (p + c.size > b.size()) {
                if (cut)
                    *cut = true;
                break;
            }
            const auto *q = b.data() + p + rec::kVideoHeaderSize;
            c.info.assign(q, q + info);
            c.payload.assign(q + info, q + info + len);
            c.padding.assign(q + info + len, q + info + len + pad);
        } else {
            if (p + rec::kAudioHeaderSize > b.size())
                break;
            c.kind = Piece::audio;
            c.audio_header = rec::parse_audio_header(b.data() + p);
            const std::size_t len = static_cast<std::size_t>(c.audio_header.length) - 4;
            c.size = rec::kAudioHeaderSize + len;
            if (p + c.size > b.size()) {
                if (cut)
                    *cut = true;
                break;
            }
            c.payload.assign(b.data() + p + rec::kAudioHeaderSize, b.data() + p + c.size);
        }
        p += c.size;
        out.push_back(std::move(c));
    }
    if (cut && p < b.size())
        *cut = true;
    return out;
}

} // namespace tooltest
