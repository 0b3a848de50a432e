// The simulator's media port: stream and download connections. It runs in
// the server loop's poll() (the same thread as the command sessions, so the
// catalogue and the logins' grants need no lock): the loop asks it for its
// descriptors and time-out, then hands it the results. Bounded like the
// command side: clients, bytes read per round, bytes queued per client.
//
// Control lines for the media side (answers on stdout, one line each):
//   streams          the media clients and what each is served
//   shuffle on|off   named-file blocks out of order from the next download on
//   cut N            the next download connections to pass N bytes are
//                    closed there, once (a test of reconnecting clients)
//   cut off          no cut
#pragma once

#include <poll.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "media_session.h"

namespace mediasim {

class MediaServer {
public:
    inline static constexpr size_t kDefaultMaxClients = 256;

    MediaServer(Shared &shared, MediaOptions &options) : shared_(shared), options_(options) {}
    ~MediaServer();
    MediaServer(const MediaServer &) = delete;
    MediaServer &operator=(const MediaServer &) = delete;

    // Binds host:port (port 0: the system chooses) with address reuse. False with `error` set.
    bool Listen(const std::string &host, int port, std::string &error);
    const std::string &address() const { return address_; }
    int port() const { return port_; }
    void set_max_clients(size_t n) { max_clients_ = n; }
    // Closes the download connections that pass `bytes` bytes, until one has been cut (0: none).
    void set_cut(uint64_t bytes) { cut_at_ = bytes; }

    // Appends the listening socket and the clients to `fds` and returns the
    // poll time-out in milliseconds (-1: none).
    int Prepare(std::vector<pollfd> &fds);
    // Handles the results of the descriptors Prepare appended, from fds[first] on.
    void Handle(const std::vector<pollfd> &fds, size_t first);
    // Carries out a control line of the media side; false when the word is not one of them.
    bool Control(std::string_view word, std::string_view rest, std::string &reply);
    // Closes every client and the listening socket.
    void CloseAll();

private:
    struct Client {
        int fd = -1;
        std::unique_ptr<MediaSession> session;
        uint64_t sent = 0;   // bytes sent on the connection
        uint64_t cut_at = 0; // closed when `sent` reaches it (0: never)
    };

    void Accept();
    void Receive(Client &c);
    void Flush(Client &c);
    void CloseClient(Client &c, std::string_view why);

    Shared &shared_;
    MediaOptions &options_;
    int listen_fd_ = -1;
    std::string address_;
    int port_ = 0;
    size_t max_clients_ = kDefaultMaxClients;
    uint64_t cut_at_ = 0;
    std::vector<std::unique_ptr<Client>> clients_;
    size_t polled_ = 0; // clients that Prepare put into the poll set
};

} // namespace mediasim
