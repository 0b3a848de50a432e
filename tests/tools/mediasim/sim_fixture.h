// Runs the media-server simulator as a child process and speaks to it as the
// core's connection does, over a plain socket on 127.0.0.1 with the core's
// scrambler. Every wait ends by itself after kWaitMs (a hung simulator fails
// the test instead of hanging it); nothing asserts on speed.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ex_funcs.h"
#include "wire_text.h"

#ifndef MEDIASIM_BIN
#define MEDIASIM_BIN DVR_BIN_DIR "/mediasim"
#endif
#ifndef DVRGEN_BIN
#define DVRGEN_BIN DVR_BIN_DIR "/dvrgen"
#endif

namespace simtest {

namespace fs = std::filesystem;

inline constexpr int kWaitMs = 10000;

inline std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Milliseconds left until `deadline`, at least 0.
inline int left_ms(std::chrono::steady_clock::time_point deadline)
{
    const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return d.count() > 0 ? static_cast<int>(d.count()) : 0;
}

// Reads up to a line feed from a non-blocking descriptor, keeping what
// follows in `buf`. False at end of input, on an error or at the deadline.
inline bool read_line_fd(int fd, std::string &buf, std::string &line, bool *eof = nullptr)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    if (eof)
        *eof = false;
    for (;;) {
        const size_t lf = buf.find('\n');
        if (lf != std::string::npos) {
            line = buf.substr(0, lf);
            buf.erase(0, lf + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        const int ms = left_ms(deadline);
        if (ms == 0 || ::poll(&p, 1, ms) <= 0)
            return false;
        char block[65536];
        const ssize_t n = ::read(fd, block, sizeof block);
        if (n <= 0) {
            if (n < 0 && errno == EAGAIN)
                continue;
            if (eof)
                *eof = true;
            return false;
        }
        buf.append(block, static_cast<size_t>(n));
    }
}

// A program of the build as a child: stdin and stdout through pipes, stderr
// (its log) appended to a file of the test.
class ChildProcess {
public:
    ~ChildProcess() { Stop(SIGKILL); }

    bool Spawn(std::vector<std::string> words, const fs::path &log)
    {
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            if (err >= 0)
                ::dup2(err, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        ::fcntl(stdout_, F_SETFL, O_NONBLOCK);
        return pid_ > 0;
    }
    pid_t pid() const { return pid_; }
    bool ReadLine(std::string &line) { return read_line_fd(stdout_, out_buf_, line); }
    // Reads lines until one starts with `prefix` (bounded by kWaitMs a line).
    bool ReadLineStarting(const std::string &prefix, std::string &line)
    {
        while (ReadLine(line))
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    bool WriteLine(const std::string &line)
    {
        const std::string text = line + "\n";
        return ::write(stdin_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    }
    // Sends `sig` and waits for the exit; the exit code (128 + signal when killed), -1 when not running.
    int Stop(int sig = SIGTERM)
    {
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, sig);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ::close(stdin_);
        ::close(stdout_);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1;
    std::string out_buf_;
};

// The simulator as a child, with the ports it printed.
class SimProcess : public ChildProcess {
public:
    // Starts mediasim with `args` and reads its "listening on" and "media on" lines.
    ::testing::AssertionResult Start(const std::vector<std::string> &args, const fs::path &log)
    {
        std::vector<std::string> words{MEDIASIM_BIN};
        words.insert(words.end(), args.begin(), args.end());
        if (!Spawn(words, log))
            return ::testing::AssertionFailure() << "could not start mediasim";
        std::string line;
        if (!ReadLine(line))
            return ::testing::AssertionFailure() << "no first line from mediasim; log:\n" << slurp(log);
        const std::string prefix = "listening on 127.0.0.1:";
        if (line.rfind(prefix, 0) != 0)
            return ::testing::AssertionFailure() << "first line: " << line;
        port_ = std::atoi(line.c_str() + prefix.size());
        const std::string media_prefix = "media on 127.0.0.1:";
        if (!ReadLine(line) || line.rfind(media_prefix, 0) != 0)
            return ::testing::AssertionFailure() << "second line: " << line;
        media_port_ = std::atoi(line.c_str() + media_prefix.size());
        return ::testing::AssertionSuccess();
    }
    int port() const { return port_; }
    // The port of streams and downloads.
    int media_port() const { return media_port_; }
    // Sends a control line and returns the simulator's one-line reply.
    std::string Control(const std::string &line)
    {
        if (!WriteLine(line))
            return "(write failed)";
        std::string reply;
        return ReadLine(reply) ? reply : "(no reply)";
    }

private:
    int port_ = 0, media_port_ = 0;
};

// A non-blocking client socket on 127.0.0.1 that sends whole blocks (for up
// to kWaitMs); the line and media clients read from it in their own ways.
class LoopbackSocket {
public:
    ~LoopbackSocket() { Close(); }

    bool Connect(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0)
            return false;
        ::fcntl(fd_, F_SETFL, O_NONBLOCK);
        return true;
    }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // The bytes, as far as the peer takes them within kWaitMs.
    void SendRaw(std::string_view bytes)
    {
        size_t sent = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (sent < bytes.size() && left_ms(deadline) > 0) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n > 0) {
                sent += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p{fd_, POLLOUT, 0};
                ::poll(&p, 1, left_ms(deadline));
            } else {
                return;
            }
        }
    }

protected:
    int fd_ = -1;
};

// A client speaking the line protocol with a plain socket.
class SimClient : public LoopbackSocket {
public:
    // One line as it came (scrambled or not); nullopt at the end of the
    // connection (eof() then tells) or after kWaitMs.
    std::optional<std::string> ReadRaw()
    {
        std::string line;
        if (!read_line_fd(fd_, buf_, line, &eof_))
            return std::nullopt;
        return line;
    }
    // One message, unscrambled when the session scrambles.
    std::optional<std::string> Read()
    {
        auto raw = ReadRaw();
        if (raw && !key_.empty())
            return vh::unscramble_text(*raw, key_);
        return raw;
    }
    bool eof() const { return eof_; }
    // True when the server closed the connection (no line before the end).
    bool WaitClosed()
    {
        while (ReadRaw()) {
        }
        return eof_;
    }

    // One message, scrambled when the session scrambles.
    void Send(std::string_view message)
    {
        SendRaw((key_.empty() ? std::string(message) : vh::scramble_text(message, key_)) + "\n");
    }

    // Reads the greeting and answers it as the core does: the answer always,
    // scrambling only when the greeting checks out. The greeting is kept.
    bool Handshake()
    {
        const auto line = ReadRaw();
        if (!line)
            return false;
        greeting_ = vh::split_greeting(*line);
        if (!greeting_.complete())
            return false;
        const std::string key = vh::random_digits(vh::kSessionKeyDigits);
        SendRaw(vh::handshake_answer(greeting_.f2, key) + "\n");
        if (greeting_.verifies())
            key_ = key;
        return true;
    }
    const vh::TGreeting &greeting() const { return greeting_; }
    bool scrambling() const { return !key_.empty(); }
    const std::string &key() const { return key_; }

    // Sends the core's login line; returns the reply (empty when none came).
    std::string Login(const std::string &user, const std::string &password)
    {
        Send("cli_lg u=" + user + ",p=" + vh::url_encode(password) + ",t=1,s=SN,type=win32,");
        return Read().value_or("");
    }
    // Handshake and login in one; true when the login was accepted.
    bool Enter(int port, const std::string &user = "alice", const std::string &password = "secret")
    {
        return Connect(port) && Handshake() && Login(user, password).rfind("rlg t=", 0) == 0;
    }

    // Messages up to and including the first whose command word is `last`.
    std::vector<std::string> ReadThrough(std::string_view last)
    {
        std::vector<std::string> got;
        while (auto m = Read()) {
            got.push_back(*m);
            if (m->substr(0, m->find(' ')) == last)
                break;
        }
        return got;
    }

private:
    std::string buf_;
    bool eof_ = false;
    std::string key_;
    vh::TGreeting greeting_;
};

struct RunResult {
    int exit_code = -1;
    std::string err;
};

// The exit code of a child (128 + signal when killed); killed after wait_ms.
inline int wait_exit(pid_t pid, int wait_ms)
{
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (left_ms(deadline) == 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        ::usleep(10000);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program to its end (killed after kWaitMs) with stdin from
// /dev/null; its stdout is dropped and its stderr returned.
inline RunResult run_program(std::vector<std::string> words, const fs::path &err_file)
{
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(err, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    RunResult r;
    r.exit_code = wait_exit(pid, kWaitMs);
    r.err = slurp(err_file);
    fs::remove(err_file);
    return r;
}

// A small tree of recording sets made by the project's generator:
//   bus1/  date 110601, channels 1 and 2, two files each (08:00:00-08:00:02, 08:00:03-08:00:05)
//   bus2/  date 110602, channel 3, one file from 23:00:00 whose end the recorder never wrote
// plus a text file and a hidden folder that are not served.
inline fs::path make_recordings(const fs::path &root)
{
    fs::remove_all(root);
    fs::create_directories(root / ".hidden");
    const auto gen = [&](std::vector<std::string> args) {
        std::vector<std::string> words{DVRGEN_BIN, "--quiet", "--size", "176x144", "--fps-char", "a"};
        words.insert(words.end(), args.begin(), args.end());
        const RunResult r = run_program(words, root / ".dvrgen.err");
        EXPECT_EQ(r.exit_code, 0) << r.err;
    };
    gen({"--out", (root / "bus1").string(), "--date", "110601", "--channels", "2", "--files", "2", "--length", "2",
         "--gap", "1"});
    gen({"--out", (root / "bus2").string(), "--date", "110602", "--channel-list", "3", "--files", "1", "--length", "3",
         "--start", "230000", "--audio", "none", "--open-end"});
    std::ofstream(root / "notes.txt") << "not a recording\n";
    std::ofstream(root / ".hidden" / "110601-080000-080002-1000a.h264") << "hidden\n";
    return root;
}

// A folder for one test run (under DVR_TEST_TMP when the build gives one),
// removed by the suite.
inline fs::path suite_dir(const std::string &name)
{
#ifdef DVR_TEST_TMP
    const fs::path base = fs::path(DVR_TEST_TMP) / "tools";
#else
    const fs::path base = fs::temp_directory_path();
#endif
    return base / (name + "." + std::to_string(::getpid()));
}

} // namespace simtest
