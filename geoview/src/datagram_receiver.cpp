/*
 * Carries datagrams over the loopback address: free functions open, query and send from a socket,
 * and a receiver thread hands each accepted datagram to a callback. The thread sleeps in poll on
 * two descriptors, the socket and an eventfd, so that stop() can end a wait that has no time
 * limit. The receiver takes over the socket it is given and closes it after the thread has been
 * joined.
 */
#include "datagram_receiver.h"

#include "map_command.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace geoview {

int open_loopback_udp(int port, std::string *error)
{
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        if (error)
            *error = std::string("no datagram socket: ") + std::strerror(errno);
        return -1;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        if (error)
            *error = "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

int bound_port(int fd)
{
    sockaddr_in addr{};
    socklen_t len = sizeof addr;
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
        return -1;
    return ntohs(addr.sin_port);
}

bool send_loopback(int fd, int port, std::string_view text)
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return sendto(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to),
                  sizeof to) == static_cast<ssize_t>(text.size());
}

TDatagram_receiver::TDatagram_receiver(int fd, Deliver deliver)
    : fd_(fd), deliver_(std::move(deliver)), wake_fd_(eventfd(0, EFD_CLOEXEC))
{
}

TDatagram_receiver::~TDatagram_receiver()
{
    // The thread polls both descriptors, so it must be joined before they are closed.
    stop();
    if (wake_fd_ >= 0)
        close(wake_fd_);
    if (fd_ >= 0)
        close(fd_);
}

void TDatagram_receiver::start()
{
    if (thread_.joinable() || fd_ < 0 || wake_fd_ < 0)
        return;
    stop_requested_ = false;
    thread_ = std::thread([this] { run(); });
}

void TDatagram_receiver::stop()
{
    if (!thread_.joinable())
        return;
    // The flag ends the loop at its next test, and the write wakes a poll that is already waiting.
    // run() does not read the counter, so the eventfd stays readable and also cuts the 15 ms waits
    // short.
    stop_requested_ = true;
    const uint64_t one = 1;
    if (write(wake_fd_, &one, sizeof one) < 0) {
        // The counter cannot overflow with one write; nothing else can fail here.
    }
    thread_.join();
}

void TDatagram_receiver::run()
{
    // One byte more than the largest accepted datagram; MSG_TRUNC reports the
    // real length of anything longer, which is then dropped.
    std::vector<char> buffer(kMaxDatagram + 1);
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    while (!stop_requested_) {
        fds[0].revents = fds[1].revents = 0;
        if (poll(fds, 2, -1) < 0) {
            if (errno != EINTR)
                poll(&fds[1], 1, 15); // retry after 15 ms unless told to stop
            continue;
        }
        if (fds[1].revents)
            break;
        if (!(fds[0].revents & POLLIN))
            continue;
        // MSG_DONTWAIT keeps the thread from blocking here, where stop() could not wake it, if the
        // data poll reported is gone by now.
        const ssize_t n = recv(fd_, buffer.data(), buffer.size(), MSG_TRUNC | MSG_DONTWAIT);
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                poll(&fds[1], 1, 15);
            continue;
        }
        // Zero means an empty datagram, not an end of stream. The upper bound also protects the
        // copy below, since n is the real length and may exceed the buffer.
        if (n == 0 || static_cast<size_t>(n) > kMaxDatagram)
            continue;
        deliver_(std::string(buffer.data(), static_cast<size_t>(n)));
    }
}

} // namespace geoview
