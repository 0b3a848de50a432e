// The simulator's server loop: one thread, one poll() over the listening
// socket, the clients, the control lines on stdin and a stop descriptor.
// Sockets are non-blocking; every client has its own line buffer (bounded:
// a line longer than kMaxLine drops that client) and output buffer (bounded:
// a client that stops reading is dropped), and the number of clients is bounded.
//
// Control lines on stdin (answers go to stdout, one line each):
//   redt ADDR     send "redt ADDR" to every client
//   send MESSAGE  send MESSAGE to every logged-in client
//   flood N MESSAGE  send MESSAGE N times to every logged-in client, as fast
//                 as each reads (for measuring a client's line rate)
//   drop          close every client connection
//   clients       the number of clients and their addresses
//   rescan        read the root folder again
//   agents        the agent cameras, online or not, and their streams
//   agent CAMID LINE  send LINE to the agent of camera CAMID
//   quit          stop, as SIGINT and SIGTERM do
// and those of the media side (media_listener.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"

struct sockaddr_in;

namespace mediasim {

class MediaServer;

// "a.b.c.d:port" of an IPv4 socket address.
std::string address_text(const sockaddr_in &a);
// A non-blocking listening socket on host:port (port 0: the system chooses)
// with address reuse, so that a restarted server gets the same port at once;
// `address` is set to its "host:port". -1 with `error` set on failure.
int open_listener(const std::string &host, int port, std::string &address, std::string &error);

class Server {
public:
    inline static constexpr size_t kMaxLine = 64 * 1024;
    inline static constexpr size_t kMaxOutput = 64u << 20;
    inline static constexpr size_t kDefaultMaxClients = 256;
    inline static constexpr std::chrono::milliseconds kLingerAfterReply{2000};
    inline static constexpr size_t kFloodLowWater = 256 * 1024;
    inline static constexpr uint64_t kMaxFlood = 100'000'000;

    explicit Server(Shared &shared) : shared_(shared) {}
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Binds host:port (port 0: the system chooses) with address reuse, so a
    // restarted server gets the same port at once. False with `error` set.
    bool Listen(const std::string &host, int port, std::string &error);
    // "host:port" of the listening socket.
    const std::string &address() const { return address_; }

    // Serves until `stop_fd` becomes readable or "quit" is read; closes every
    // client and the listening socket before it returns.
    void Run(int stop_fd);

    void set_max_clients(size_t n) { max_clients_ = n; }
    // The media port's clients, served in the same loop; may stay unset.
    void set_media(MediaServer *media) { media_ = media; }
    // Where "rescan" reads from.
    void set_root(std::string root, GroupMode mode)
    {
        root_ = std::move(root);
        group_mode_ = mode;
    }

private:
    struct Client {
        int fd = -1;
        std::unique_ptr<Session> session;
        std::string in;
        bool drop = false; // close at the end of this round
        // After a last reply (a refused login) the sending side is shut and
        // the client's own close awaited, so that the reply is not lost to a
        // reset; what it still sends is discarded.
        bool half_closed = false;
        std::chrono::steady_clock::time_point close_by;
        // Lines of a flood still to be queued; queued a batch at a time while the output runs low.
        uint64_t flood_left = 0;
        std::string flood_message;
    };

    void Accept();
    void Receive(Client &c);
    void Flush(Client &c);
    // Tops the output up with flood lines while it is below kFloodLowWater.
    void Refill(Client &c);
    void CloseClient(Client &c, std::string_view why);
    // Poll time-out in ms: -1 unless a half-closed client is waiting; closes those whose time is up.
    int ExpireHalfClosed();
    void ReadControl();
    void Control(std::string_view line);
    void Reply(std::string_view text);

    Shared &shared_;
    MediaServer *media_ = nullptr;
    int listen_fd_ = -1;
    std::string address_;
    std::string root_;
    GroupMode group_mode_ = GroupMode::folder;
    size_t max_clients_ = kDefaultMaxClients;
    std::vector<std::unique_ptr<Client>> clients_;
    bool control_open_ = true;
    std::string control_in_;
    bool stop_ = false;
};

} // namespace mediasim
