// Test helpers for the connection tests: a listener on 127.0.0.1 with a
// system-chosen port, the accepted peer as the server side, a port that
// refuses, a listener whose backlog is full (connects to it hang), and a
// virtual clock. Every wait is bounded so that a broken build fails instead
// of hanging.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "jov_clock.h"

namespace nettest {

inline constexpr int kWaitMs = 10000;  // upper bound of every wait

inline int64_t real_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Waits until pred() holds or kWaitMs have passed; returns pred().
inline bool wait_until(const std::function<bool()>& pred, int max_ms = kWaitMs)
{
    const int64_t end = real_ms() + max_ms;
    while (!pred()) {
        if (real_ms() > end)
            return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The server side of one accepted connection.
class Peer {
public:
    explicit Peer(int fd = -1) : fd_(fd) {}
    Peer(Peer&& o) noexcept : fd_(o.fd_), pending_(std::move(o.pending_)) { o.fd_ = -1; }
    Peer& operator=(Peer&& o) noexcept
    {
        std::swap(fd_, o.fd_);
        std::swap(pending_, o.pending_);
        return *this;
    }
    ~Peer() { Close(); }
    bool valid() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

    bool Send(const std::string& bytes)
    {
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }

    // The next line without its line feed; nullopt when the peer closed or
    // nothing came within max_ms (0: only what is already queued).
    std::optional<std::string> ReadLine(int max_ms = kWaitMs)
    {
        const int64_t end = real_ms() + max_ms;
        for (;;) {
            const size_t lf = pending_.find('\n');
            if (lf != std::string::npos) {
                std::string line = pending_.substr(0, lf);
                pending_.erase(0, lf + 1);
                return line;
            }
            const int64_t left = end - real_ms();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0)
                return std::nullopt;
            char buf[65536];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return std::nullopt;
            pending_.append(buf, static_cast<size_t>(n));
        }
    }

    // True when the client closed the connection (EOF or reset) within max_ms;
    // bytes that come first are skipped.
    bool WaitClosed(int max_ms = kWaitMs)
    {
        const int64_t end = real_ms() + max_ms;
        for (;;) {
            const int64_t left = end - real_ms();
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0)
                return false;
            char buf[4096];
            if (::recv(fd_, buf, sizeof buf, 0) <= 0)
                return true;
        }
    }

    int fd() const { return fd_; }

private:
    int fd_;
    std::string pending_;
};

class Listener {
public:
    explicit Listener(int backlog = 8)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, backlog);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~Listener() { Close(); }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    int port() const { return port_; }
    std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

    // The next client, or an invalid peer after max_ms.
    Peer Accept(int max_ms = kWaitMs)
    {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, max_ms) <= 0)
            return Peer();
        return Peer(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
    }
    // True when a client is waiting to be accepted now.
    bool Pending()
    {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A port on 127.0.0.1 where nobody listens: connects are refused at once.
inline int refused_port()
{
    Listener l;
    return l.port();
}

// A listener with a backlog of 0 whose one slot a filler connection takes:
// further connects hang in the SYN phase until their own time-out.
class FullBacklog {
public:
    FullBacklog() : listener_(0)
    {
        filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(listener_.port()));
        ::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    ~FullBacklog() { ::close(filler_); }
    std::string address() const { return listener_.address(); }
    int port() const { return listener_.port(); }

private:
    Listener listener_;
    int filler_ = -1;
};

// Virtual milliseconds: time moves only by advance() and by sleeps, which
// return at once. on_sleep, when set, runs before each sleep (a test uses it
// to let the server catch up at a known point).
class TestClock : public vh::TJov_Clock {
public:
    explicit TestClock(int64_t start = 1000000) : now_(start) {}
    int64_t now_ms() override { return now_; }
    void sleep_ms(int ms) override
    {
        if (on_sleep)
            on_sleep(ms);
        now_ += ms;
        slept_ += ms;
    }
    void advance(int64_t ms) { now_ += ms; }
    int64_t slept() const { return slept_; }
    std::function<void(int)> on_sleep;

private:
    std::atomic<int64_t> now_;
    std::atomic<int64_t> slept_{0};
};

}  // namespace nettest
