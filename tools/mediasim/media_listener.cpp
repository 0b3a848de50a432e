// The media port's clients inside the server loop.
#include "media_listener.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ex_funcs.h"
#include "listener.h"
#include "socket_io.h"

namespace mediasim {

namespace {

// Bytes sent to one client per round, so that one fast download does not starve the others.
constexpr size_t kSendPerRound = 1024 * 1024;

} // namespace

// Harmless after an earlier CloseAll(), which leaves no clients and a descriptor of -1.
MediaServer::~MediaServer() { CloseAll(); }

bool MediaServer::Listen(const std::string &host, int port, std::string &error)
{
    listen_fd_ = open_listener(host, port, address_, error);
    if (listen_fd_ < 0)
        return false;
    port_ = std::atoi(address_.substr(address_.rfind(':') + 1).c_str());
    return true;
}

// Adds the listening socket first and then the clients in the order of clients_. Handle() pairs
// results with clients by position alone, so clients_ must keep its order between the two calls.
int MediaServer::Prepare(std::vector<pollfd> &fds)
{
    fds.push_back({listen_fd_, POLLIN, 0});
    const auto now = std::chrono::steady_clock::now();
    auto next = SteadyTime::max();
    for (const auto &c : clients_) {
        // POLLOUT is asked for only with bytes queued; an idle socket is nearly always writable,
        // and poll() would return at once, over and over.
        const bool pending = !c->session->output().empty();
        fds.push_back({c->fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0});
        next = std::min(next, c->session->due());
    }
    polled_ = clients_.size();
    if (next == SteadyTime::max())
        return -1;
    // Also catches SteadyTime::min(), which sessions use for "at once" and which would overflow in
    // the subtraction below.
    if (next <= now)
        return 0;
    // Rounded up, so that the loop does not wake just before a frame is due.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(next - now).count();
    // Capped at a minute so that it fits an int; waking early costs nothing but another round.
    return static_cast<int>(std::min<long long>(ms, 60'000));
}

// Reads from the polled clients first, then produces and sends for all, then accepts. Closed
// clients keep their place with fd -1 and are erased last, because the first loop finds clients by
// index.
void MediaServer::Handle(const std::vector<pollfd> &fds, size_t first)
{
    for (size_t i = 0; i < polled_ && first + 1 + i < fds.size(); ++i) {
        Client &c = *clients_[i];
        const short ev = fds[first + 1 + i].revents;
        // A hang-up or error also goes to the read, which reports the reason for the log.
        if (c.fd >= 0 && (ev & (POLLIN | POLLHUP | POLLERR)))
            Receive(c);
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto &c : clients_) {
        if (c->fd < 0)
            continue;
        // Called for every client whatever poll() reported, since frames come due by time and not
        // by socket events.
        c->session->Produce(now);
        // The reason may come from Produce or from another session's turn, for example when an
        // agent camera goes away.
        if (!c->session->drop_reason().empty()) {
            CloseClient(*c, c->session->drop_reason() + ": client dropped");
            continue;
        }
        // A download while a cut is armed is closed when it passes the cut.
        if (cut_at_ && !c->cut_at && c->session->downloading())
            c->cut_at = cut_at_;
        Flush(*c);
    }
    if (fds[first].revents & POLLIN)
        Accept();
    clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto &c) { return c->fd < 0; }),
                   clients_.end());
}

// Takes waiting connections until accept4 fails, then returns to the loop.
void MediaServer::Accept()
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        set_no_delay(fd);
        const std::string who = "media " + address_text(peer);
        // Clients closed earlier in this round are still in the list, so only those with an open
        // descriptor count against the limit.
        const auto live = static_cast<size_t>(
            std::count_if(clients_.begin(), clients_.end(), [](const auto &c) { return c->fd >= 0; }));
        if (live >= max_clients_) {
            shared_.log.Line(who, "refused: already " + std::to_string(live) + " media clients");
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->session = std::make_unique<MediaSession>(shared_, options_, who, std::chrono::steady_clock::now());
        shared_.log.Line(who, "connected");
        clients_.push_back(std::move(c));
    }
}

// Reads at most one block a round, so a client that sends a lot cannot hold up the others.
void MediaServer::Receive(Client &c)
{
    char block[kReadBlock];
    const ReadResult r = read_some(c.fd, block);
    if (!r.ended.empty()) {
        CloseClient(c, r.ended);
        return;
    }
    if (r.count > 0 && !c.session->Receive(reinterpret_cast<const uint8_t *>(block), r.count))
        CloseClient(c, c.session->drop_reason() + ": client dropped");
}

void MediaServer::Flush(Client &c)
{
    std::string &out = c.session->output();
    size_t limit = std::min(out.size(), kSendPerRound);
    // With a cut at 1000 and 900 bytes sent, 100 more may go. The inner min keeps the unsigned
    // subtraction from wrapping.
    if (c.cut_at)
        limit = std::min<uint64_t>(limit, c.cut_at - std::min(c.sent, c.cut_at));
    std::string failed;
    const size_t sent = send_some(c.fd, out, limit, failed);
    if (!failed.empty()) {
        CloseClient(c, failed);
        return;
    }
    c.sent += sent;
    if (c.cut_at && c.sent >= c.cut_at) {
        cut_at_ = 0; // once: the client's reconnection is served whole
        CloseClient(c, "download cut after " + std::to_string(c.sent) + " bytes");
    }
}

// Only marks the client by setting fd to -1; the object stays until Handle() or CloseAll() removes
// it, so references held by callers remain valid.
void MediaServer::CloseClient(Client &c, std::string_view why)
{
    if (c.fd < 0)
        return;
    shared_.log.Line(c.session->peer(), std::string(why));
    ::close(c.fd);
    c.fd = -1;
}

bool MediaServer::Control(std::string_view word, std::string_view rest, std::string &reply)
{
    if (word == "streams") {
        std::string text;
        size_t count = 0;
        for (const auto &c : clients_)
            if (c->fd >= 0) {
                text += " " + c->session->peer() + " (" + c->session->describe() + ")";
                ++count;
            }
        reply = std::to_string(count) + " media clients" + (text.empty() ? "" : ":" + text);
    } else if (word == "shuffle" && (rest == "on" || rest == "off")) {
        // Changes the options that all sessions share. A download takes the setting when it is
        // opened, so running ones keep their order.
        options_.shuffle = rest == "on";
        reply = std::string("shuffle ") + (options_.shuffle ? "on" : "off");
    } else if (word == "shuffle") {
        reply = "shuffle on|off";
    } else if (word == "cut") {
        // Text that is not a number becomes -1 and gets the usage reply; "cut 0" does the same as
        // "cut off".
        const int64_t n = rest == "off" ? 0 : vh::str_to_int_def(rest, -1);
        if (n < 0) {
            reply = "cut N (bytes, 1 or more) or cut off";
            return true;
        }
        cut_at_ = static_cast<uint64_t>(n);
        for (auto &c : clients_)
            c->cut_at = c->session->downloading() && c->sent < cut_at_ ? cut_at_ : 0;
        reply = n ? "downloads cut after " + std::to_string(n) + " bytes, once" : "cut off";
    } else {
        // Not a word of the media side, so the caller may try it elsewhere; a known word with bad
        // arguments returns true with a usage reply.
        return false;
    }
    return true;
}

void MediaServer::CloseAll()
{
    for (auto &c : clients_)
        CloseClient(*c, "server stopped");
    clients_.clear();
    // Keeps a later Handle() from indexing clients that are gone.
    polled_ = 0;
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
    listen_fd_ = -1;
}

} // namespace mediasim
