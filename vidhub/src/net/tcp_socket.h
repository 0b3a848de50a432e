// The core's own small TCP client socket on POSIX sockets.
//
// Connect resolves with getaddrinfo and connects without blocking, waiting at
// most a given time (and ending at once when its canceller fires), so that a
// connection that is being closed never waits minutes on an unreachable
// address. After connecting the descriptor stays non-blocking: receives wait
// with poll() and sends take what the kernel accepts now.
//
// Error codes are errno values, except three that the connection tests for:
// a receive wait that ends without data is 10060, a peer that closed the
// connection is 10101, and a name that does not resolve is 11001. The status
// hook reports errors as "<code>,<text>" and the closing of a valid handle.
#ifndef VIDHUB_NET_TCP_SOCKET_H
#define VIDHUB_NET_TCP_SOCKET_H

#include <cstdint>
#include <functional>
#include <string>

namespace vh {

inline constexpr int32_t kSockErrTimeout = 10060;     // receive wait ended without data
inline constexpr int32_t kSockErrPeerClosed = 10101;  // the peer closed its side
inline constexpr int32_t kSockErrHostNotFound = 11001;
inline constexpr int32_t kConnectTimeoutMs = 5000;

// An event descriptor that any thread signals and one waiter drains: the
// wake-up of a connection's worker blocked in poll().
class TWake_Fd {
public:
    TWake_Fd();
    ~TWake_Fd();
    TWake_Fd(const TWake_Fd&) = delete;
    TWake_Fd& operator=(const TWake_Fd&) = delete;

    // Any thread: readable from now until Drain().
    void Signal();
    void Drain();
    // -1 when no event descriptor could be made.
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Cuts a Connect in progress short from any thread. One canceller may serve
// many sockets in turn; Reset() makes it quiet again.
class TSocket_Canceller {
public:
    // Any thread. A Connect running now or started later fails with ECANCELED
    // until Reset().
    void Cancel() { event_.Signal(); }
    void Reset() { event_.Drain(); }
    // Readable while cancelled; -1 when no event descriptor could be made.
    int fd() const { return event_.fd(); }

private:
    TWake_Fd event_;
};

// One TCP client connection. Not thread-safe: one thread uses it (the
// canceller is the only way in from another thread).
class TTcp_Socket {
public:
    enum class TStatus { closed, error };
    // Called on the socket's thread, also from inside Connect, RecvBufferEx,
    // SendBuffer and CloseSocket; the hook may close the socket.
    using StatusHook = std::function<void(TStatus status, const std::string& text)>;

    TTcp_Socket() = default;
    ~TTcp_Socket();  // CloseSocket()
    TTcp_Socket(const TTcp_Socket&) = delete;
    TTcp_Socket& operator=(const TTcp_Socket&) = delete;

    // Options applied to the descriptor that Connect makes. Linger time is
    // rounded down to whole seconds, so 15 ms means: close resets at once.
    void SetLinger(bool on, int32_t ms) { linger_on_ = on, linger_ms_ = ms; }
    void SetBuffers(int32_t bytes) { buffer_bytes_ = bytes; }  // send and receive, 0: system default
    void SetReuseAddress(bool on) { reuse_ = on; }
    void SetStatusHook(StatusHook hook) { hook_ = std::move(hook); }
    void SetCanceller(TSocket_Canceller* canceller) { canceller_ = canceller; }
    // Runs just before a valid descriptor is closed (before the status hook):
    // an owner that sends on the descriptor from other threads forgets it here.
    void SetBeforeClose(std::function<void()> before) { before_close_ = std::move(before); }

    // Resolves host and the decimal port text (1..65535, else EINVAL) and connects to the first
    // address that answers within timeout_ms in total. False with LastError set.
    bool Connect(const std::string& host, const std::string& port, int32_t timeout_ms = kConnectTimeoutMs);
    // Up to n bytes, waiting at most timeout_ms for the first. 0 with LastError
    // 10060 when nothing came, 10101 when the peer closed, or another error.
    int32_t RecvBufferEx(void* buf, int32_t n, int32_t timeout_ms);
    // Bytes the kernel took now (0 when its buffer is full: no error). A
    // failure returns 0 with LastError set. Never raises SIGPIPE.
    int32_t SendBuffer(const void* buf, int32_t n);
    // Closes a valid handle and reports `closed`; nothing otherwise.
    void CloseSocket();

    int32_t LastError() const { return last_error_; }
    const std::string& LastErrorText() const { return last_error_text_; }
    bool Valid() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    void apply_options(int fd) const;
    // Records the error and reports it through the hook.
    void fail(int32_t code, const std::string& text);
    void clear_error();
    // 0 once fd is connected, else the errno value (ETIMEDOUT, ECANCELED, ...).
    int wait_connected(int fd, int32_t timeout_ms) const;

    int fd_ = -1;
    int32_t last_error_ = 0;
    std::string last_error_text_;
    bool linger_on_ = false;
    int32_t linger_ms_ = 0;
    int32_t buffer_bytes_ = 0;
    bool reuse_ = false;
    StatusHook hook_;
    TSocket_Canceller* canceller_ = nullptr;
    std::function<void()> before_close_;
};

}  // namespace vh

#endif
