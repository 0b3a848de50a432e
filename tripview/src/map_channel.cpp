/*
 * Owns one UDP socket from constructor to destructor and hands each text to the kernel without
 * waiting, so no caller blocks on the map window.
 */
#include "map_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TMapChannel::TMapChannel(int port) : port_(port) { fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); }

TMapChannel::~TMapChannel()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void TMapChannel::send(const QByteArray &text) const { send(text.constData(), size_t(text.size())); }

void TMapChannel::send(const char *text, size_t len) const
{
    // An empty text still goes out, as a datagram of length 0.
    if (fd_ < 0 || !text)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port_));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(fd_, text, len, MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to);
}
