// The UDP socket of the map window and the thread that receives its datagrams.
#ifndef GEOVIEW_DATAGRAM_RECEIVER_H
#define GEOVIEW_DATAGRAM_RECEIVER_H

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace geoview {

// A datagram socket bound to 127.0.0.1 at `port` (0: the system picks one);
// -1 on failure with the reason in `error`. The caller owns the descriptor.
int open_loopback_udp(int port, std::string *error);

// Port a bound socket listens on, or -1.
int bound_port(int fd);

// Sends `text` as one datagram from socket `fd` to 127.0.0.1 at `port`
// without waiting; false when it could not be sent. Any thread.
bool send_loopback(int fd, int port, std::string_view text);

// Owns the socket and the receiver thread. start() and stop() are called by
// the owner's thread only; the destructor stops the thread.
class TDatagram_receiver {
public:
    // Called on the receiver thread with a copy of each non-empty datagram
    // of at most 65,536 bytes; the callee owns the copy.
    using Deliver = std::function<void(std::string datagram)>;

    TDatagram_receiver(int fd, Deliver deliver);
    ~TDatagram_receiver();
    TDatagram_receiver(const TDatagram_receiver &) = delete;
    TDatagram_receiver &operator=(const TDatagram_receiver &) = delete;

    // Starts the thread once; later calls do nothing.
    void start();
    // Ends the thread and waits for it.
    void stop();
    int port() const { return bound_port(fd_); }

private:
    void run();

    const int fd_;
    const Deliver deliver_;
    int wake_fd_ = -1; // eventfd: written by stop() to end the wait
    std::atomic<bool> stop_requested_{false};
    std::thread thread_;
};

} // namespace geoview

#endif
