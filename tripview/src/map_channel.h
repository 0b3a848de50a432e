// Datagrams to the map window: one IPv4 UDP socket, never bound, every text
// sent as one datagram to 127.0.0.1 without its terminating zero.
#pragma once

#include <QByteArray>

class TMapChannel {
public:
    static constexpr int kMapPort = 19931;

    explicit TMapChannel(int port = kMapPort);
    ~TMapChannel();
    TMapChannel(const TMapChannel &) = delete;
    TMapChannel &operator=(const TMapChannel &) = delete;

    // False when the socket could not be made; sends then do nothing.
    bool ok() const { return fd_ >= 0; }
    // Any thread; a failed send is dropped (no answer is expected).
    void send(const QByteArray &text) const;
    void send(const char *text, size_t len) const;

private:
    int fd_ = -1;
    int port_;
};
