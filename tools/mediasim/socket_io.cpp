/*
 * Wraps recv and send for non-blocking sockets so that "try again later" is no failure: the caller
 * sees zero bytes and an empty reason, and a filled reason means the connection is over.
 */
#include "socket_io.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace mediasim {

namespace {

// An interrupted call counts as "not now" too; the next round repeats it.
bool would_block(int err) { return err == EAGAIN || err == EWOULDBLOCK || err == EINTR; }

} // namespace

ReadResult read_some(int fd, char *block)
{
    ReadResult r;
    const ssize_t n = ::recv(fd, block, kReadBlock, 0);
    if (n > 0)
        r.count = static_cast<size_t>(n);
    else if (n == 0)
        r.ended = "closed by the client";
    else if (!would_block(errno))
        r.ended = std::string("receive failed: ") + std::strerror(errno);
    return r;
}

// `limit` must not exceed the size of `out`, as the loop reads up to it without a check.
size_t send_some(int fd, std::string &out, size_t limit, std::string &failed)
{
    size_t sent = 0;
    while (sent < limit) {
        const ssize_t n = ::send(fd, out.data() + sent, limit - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && !would_block(errno))
                failed = std::string("send failed: ") + std::strerror(errno);
            break;
        }
        sent += static_cast<size_t>(n);
    }
    // Erased once after the loop, also when the connection broke midway.
    out.erase(0, sent);
    return sent;
}

void set_no_delay(int fd)
{
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

} // namespace mediasim
