#include "tcp_socket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vh {

namespace {

std::string errno_text(int code)
{
    char buf[128];
    // GNU strerror_r returns the text, which may or may not be buf.
    return std::string(strerror_r(code, buf, sizeof buf));
}

int64_t mono_ms()
{
    using namespace std::chrono;
    // The steady clock does not jump when the system time is set, so deadlines built on it hold.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- wake-up event ----

TWake_Fd::TWake_Fd() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

TWake_Fd::~TWake_Fd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TWake_Fd::Signal()
{
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

void TWake_Fd::Drain()
{
    if (fd_ < 0)
        return;
    uint64_t v;
    [[maybe_unused]] ssize_t n = ::read(fd_, &v, sizeof v);
}

// ---- socket ----

TTcp_Socket::~TTcp_Socket()
{
    CloseSocket();
}

void TTcp_Socket::clear_error()
{
    last_error_ = 0;
    last_error_text_.clear();
}

void TTcp_Socket::fail(int32_t code, const std::string& text)
{
    // Code and text are stored before the hook runs, so the hook can already read them through
    // LastError and LastErrorText.
    last_error_ = code;
    last_error_text_ = std::to_string(code) + "," + text;
    if (hook_) {
        const std::string t = last_error_text_;  // the hook may close us
        hook_(TStatus::error, t);
    }
}

void TTcp_Socket::apply_options(int fd) const
{
    // Lines and frames are written whole; with Nagle's rule a frame behind an
    // unacknowledged one would wait for the peer's delayed ACK (up to 40 ms).
    const int no_delay = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &no_delay, sizeof no_delay);
    if (linger_on_) {
        const linger l{1, linger_ms_ / 1000};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    if (buffer_bytes_ > 0) {
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer_bytes_, sizeof buffer_bytes_);
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer_bytes_, sizeof buffer_bytes_);
    }
    if (reuse_) {
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    }
}

int TTcp_Socket::wait_connected(int fd, int32_t timeout_ms) const
{
    // Fixed once before the loop, so that a poll interrupted by a signal resumes with the time
    // left instead of a fresh timeout.
    const int64_t deadline = mono_ms() + timeout_ms;
    for (;;) {
        // poll() skips an entry whose descriptor is negative, so a missing canceller needs no
        // separate path.
        pollfd p[2] = {{fd, POLLOUT, 0}, {canceller_ ? canceller_->fd() : -1, POLLIN, 0}};
        const int64_t left = deadline - mono_ms();
        if (left <= 0)
            return ETIMEDOUT;
        const int r = ::poll(p, 2, static_cast<int>(left));
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        if (r == 0)
            return ETIMEDOUT;
        // Looked at before the socket, so a cancel wins even when the connection completes at the
        // same moment.
        if (p[1].revents & POLLIN)
            return ECANCELED;
        // A descriptor becomes ready on failure as well as on success; only SO_ERROR tells which,
        // with 0 meaning connected.
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) < 0)
            return errno;
        return err;
    }
}

bool TTcp_Socket::Connect(const std::string& host, const std::string& port, int32_t timeout_ms)
{
    // An old connection is closed first, so its `closed` report reaches the hook before any error
    // of the new attempt.
    CloseSocket();
    clear_error();
    // getaddrinfo takes "70000" as port 4464: only 1..65535 in decimal pass.
    long port_no = 0;
    // 70000 marks a bad port and sticks, because the next character fails the 65535 test: "80x"
    // ends at 70000, as does a longer run of digits. Stopping there also keeps port_no from
    // overflowing.
    for (char c : port)
        port_no = (c >= '0' && c <= '9' && port_no <= 65535) ? port_no * 10 + (c - '0') : 70000;
    if (port.empty() || port_no < 1 || port_no > 65535) {
        fail(EINVAL, "invalid port " + port);
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int gai = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (gai != 0 || found == nullptr) {
        fail(kSockErrHostNotFound, gai != 0 ? ::gai_strerror(gai) : "no address");
        return false;
    }
    // The clock starts after the name lookup, and all addresses share the one deadline.
    const int64_t deadline = mono_ms() + timeout_ms;
    int err = ETIMEDOUT;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            err = errno;
            continue;
        }
        apply_options(fd);
        if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
            err = 0;
        } else if (errno == EINPROGRESS) {
            err = wait_connected(fd, static_cast<int32_t>(std::max<int64_t>(0, deadline - mono_ms())));
        } else {
            err = errno;
        }
        if (err == 0) {
            fd_ = fd;
            break;
        }
        ::close(fd);
        // A refused or unreachable address lets the loop try the next one; a cancel or a used-up
        // deadline ends the whole attempt.
        if (err == ECANCELED || err == ETIMEDOUT)
            break;
    }
    ::freeaddrinfo(found);
    if (fd_ < 0) {
        fail(err, errno_text(err));
        return false;
    }
    return true;
}

int32_t TTcp_Socket::RecvBufferEx(void* buf, int32_t n, int32_t timeout_ms)
{
    clear_error();
    if (fd_ < 0) {
        fail(EBADF, errno_text(EBADF));
        return 0;
    }
    if (n <= 0)
        return 0;
    for (;;) {
        // Without a wait the receive itself tells whether bytes are there.
        if (timeout_ms > 0) {
            pollfd p{fd_, POLLIN, 0};
            const int r = ::poll(&p, 1, timeout_ms);
            if (r < 0 && errno == EINTR)
                continue;
            if (r < 0) {
                const int e = errno;
                fail(e, errno_text(e));
                return 0;
            }
            if (r == 0) {
                fail(kSockErrTimeout, "Connection timed out");
                return 0;
            }
        }
        const ssize_t got = ::recv(fd_, buf, static_cast<size_t>(n), timeout_ms > 0 ? 0 : MSG_DONTWAIT);
        if (got > 0)
            return static_cast<int32_t>(got);
        if (got == 0) {
            fail(kSockErrPeerClosed, "Connection closed by the peer");
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            fail(kSockErrTimeout, "Connection timed out");
            return 0;
        }
        const int e = errno;
        fail(e, errno_text(e));
        return 0;
    }
}

int32_t TTcp_Socket::SendBuffer(const void* buf, int32_t n)
{
    clear_error();
    if (fd_ < 0) {
        fail(EBADF, errno_text(EBADF));
        return 0;
    }
    if (n <= 0)
        return 0;
    for (;;) {
        // May take only part of the data: if 3,000 of 8,000 bytes fit, 3,000 is returned and the
        // caller must send the remaining 5,000 itself.
        const ssize_t sent = ::send(fd_, buf, static_cast<size_t>(n), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<int32_t>(sent);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        const int e = errno;
        fail(e, errno_text(e));
        return 0;
    }
}

void TTcp_Socket::CloseSocket()
{
    if (fd_ < 0)
        return;
    if (before_close_)
        before_close_();
    ::close(fd_);
    fd_ = -1;
    if (hook_) {
        const StatusHook hook = hook_;  // the hook may replace itself
        hook(TStatus::closed, "");
    }
}

}  // namespace vh
