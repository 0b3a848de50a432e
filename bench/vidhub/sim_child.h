// mediasim as a child of a benchmark, on system-chosen ports: its stdin
// takes control lines, its stdout gives the two port lines and the replies.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace benchsim {

class SimChild {
public:
    static constexpr int kWaitMs = 20000;

    // Starts mediasim on `root` with the user bench:bench, scrambling off,
    // its log in `log`, and the options `extra`; true once both port lines came.
    bool Start(const std::filesystem::path& root, const std::filesystem::path& log,
               const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> words{MEDIASIM_BIN,  "--root",        root.string(), "--user",
                                       "bench:bench", "--no-scramble", "--log",       log.string()};
        words.insert(words.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& w : words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
        int in[2], out[2];
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
            return false;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        const std::string first = ReadLine();
        const std::string prefix = "listening on 127.0.0.1:";
        if (first.rfind(prefix, 0) != 0)
            return false;
        port_ = std::atoi(first.c_str() + prefix.size());
        const std::string media = ReadLine();
        const std::string media_prefix = "media on 127.0.0.1:";
        if (media.rfind(media_prefix, 0) != 0)
            return false;
        media_port_ = std::atoi(media.c_str() + media_prefix.size());
        return true;
    }
    ~SimChild()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            ::close(stdin_);
            ::close(stdout_);
        }
    }
    // Sends a control line; the simulator's one-line reply.
    std::string Control(const std::string& line)
    {
        const std::string text = line + "\n";
        if (::write(stdin_, text.data(), text.size()) != ssize_t(text.size()))
            return {};
        return ReadLine();
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    int media_port() const { return media_port_; }

private:
    std::string ReadLine()
    {
        std::string line;
        char c;
        pollfd p{stdout_, POLLIN, 0};
        while (::poll(&p, 1, kWaitMs) > 0 && ::read(stdout_, &c, 1) == 1 && c != '\n')
            line += c;
        return line;
    }

    pid_t pid_ = -1;
    int stdin_ = -1, stdout_ = -1, port_ = 0, media_port_ = 0;
};

}  // namespace benchsim
