// The simulator's server loop.
#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ex_funcs.h"
#include "media_listener.h"
#include "socket_io.h"

namespace mediasim {

// Serves all clients from one thread in poll() rounds. Bytes read from a client are cut into lines
// for its session, whose answers collect in the session's output until Flush sends them. Closing a
// client only sets its descriptor to -1; the entry stays in clients_ until the sweep at the end of
// the round, so indexes remain valid and loops over the list have to skip such entries. Listen
// must succeed before Run, which leaves everything closed when it returns.
std::string address_text(const sockaddr_in &a)
{
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

int open_listener(const std::string &host, int port, std::string &address, std::string &error)
{
    addrinfo hints{};
    // IPv4 only, which is what makes the copy into a sockaddr_in below valid.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo *found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0 || !found) {
        error = "cannot resolve " + host + ": " + gai_strerror(rc);
        return -1;
    }
    sockaddr_in addr{};
    std::memcpy(&addr, found->ai_addr, sizeof addr);
    freeaddrinfo(found);

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // Address reuse has to be set before bind to have an effect on it.
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0) {
        // The message is built before close, which could overwrite errno.
        error = "cannot listen on " + host + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    socklen_t len = sizeof addr;
    // Reads the address back, because with port 0 the real port is known only after bind.
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    address = address_text(addr);
    return fd;
}

// Covers a server that listened but did not run. After Run the list is empty and listen_fd_ is -1,
// so nothing is closed twice.
Server::~Server()
{
    for (auto &c : clients_)
        if (c->fd >= 0)
            ::close(c->fd);
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

bool Server::Listen(const std::string &host, int port, std::string &error)
{
    listen_fd_ = open_listener(host, port, address_, error);
    return listen_fd_ >= 0;
}

void Server::Run(int stop_fd)
{
    std::vector<pollfd> fds;
    while (!stop_) {
        int timeout = ExpireHalfClosed();
        fds.clear();
        // The slots are fixed: 0 is the stop descriptor, 1 the listening socket, 2 stdin, and the
        // clients follow from 3 in the order of clients_. A new fixed slot means changing each of
        // these numbers below.
        fds.push_back({stop_fd, POLLIN, 0});
        fds.push_back({listen_fd_, POLLIN, 0});
        // poll() ignores a negative descriptor. Without this, a stdin at its end would be reported
        // ready in every round and the loop would spin.
        fds.push_back({control_open_ ? STDIN_FILENO : -1, POLLIN, 0});
        // POLLOUT is asked for only with output waiting, a flood unfinished, or a closing session
        // whose sending side is still open, which Flush then shuts. An idle socket is nearly
        // always writable, so asking every time would make poll() return at once.
        for (const auto &c : clients_)
            fds.push_back({c->fd,
                           static_cast<short>(POLLIN | (c->session->output().empty() && !c->flood_left &&
                                                                !(c->session->closing() && !c->half_closed)
                                                            ? 0
                                                            : POLLOUT)),
                           0});
        const size_t media_first = fds.size();
        if (media_) {
            // The media side appends its own descriptors and may name a time-out; the shorter one
            // wins, and a negative one means no limit.
            const int media_timeout = media_->Prepare(fds);
            if (media_timeout >= 0)
                timeout = timeout < 0 ? media_timeout : std::min(timeout, media_timeout);
        }
        if (::poll(fds.data(), fds.size(), timeout) < 0) {
            if (errno == EINTR)
                continue;
            shared_.log.Line("server", std::string("poll failed: ") + std::strerror(errno));
            break;
        }
        if (fds[0].revents)
            break;
        // Clients first: those accepted in this round are not in `fds`.
        const size_t polled = media_first - 3;
        for (size_t i = 0; i < polled; ++i) {
            Client &c = *clients_[i];
            const short ev = fds[i + 3].revents;
            // Hang-ups and errors go through Receive too, so that the read finds the reason and
            // closes the client.
            if (ev & (POLLIN | POLLHUP | POLLERR))
                Receive(c);
            // Receive may just have closed this client, and its descriptor must not be used again.
            if (!c.drop && (ev & POLLOUT))
                Flush(c);
        }
        if (media_)
            media_->Handle(fds, media_first);
        if (fds[2].revents)
            ReadControl();
        if (fds[1].revents & POLLIN)
            Accept();
        // The one place in the loop where entries leave the list. Moved any earlier, it would
        // break the match between clients_ and fds.
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto &c) { return c->fd < 0; }),
                       clients_.end());
    }
    if (!clients_.empty())
        shared_.log.Line("server", "stopping: closing " + std::to_string(clients_.size()) + " clients");
    for (auto &c : clients_)
        CloseClient(*c, "server stopped");
    clients_.clear();
    if (media_)
        media_->CloseAll();
    ::close(listen_fd_);
    listen_fd_ = -1;
    shared_.log.Line("server", "stopped");
}

void Server::Accept()
{
    // Takes every waiting connection; the non-blocking listening socket ends the loop once none is
    // left.
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN, or a connection that went away before it was taken
        set_no_delay(fd);
        const std::string who = address_text(peer);
        // Clients closed in this round are still in the list until its end.
        const auto live = static_cast<size_t>(
            std::count_if(clients_.begin(), clients_.end(), [](const auto &c) { return c->fd >= 0; }));
        // A surplus connection is accepted and closed at once. Left waiting, it would keep the
        // listening socket readable and poll() would not sleep.
        if (live >= max_clients_) {
            shared_.log.Line(who, "refused: already " + std::to_string(live) + " clients");
            ::close(fd);
            continue;
        }
        // The local end of this connection is the address the client really reached, even if the
        // server listens on all interfaces.
        sockaddr_in self{};
        len = sizeof self;
        getsockname(fd, reinterpret_cast<sockaddr *>(&self), &len);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->session = std::make_unique<Session>(shared_, who, address_text(self));
        shared_.log.Line(who, "connected");
        c->session->Start();
        // Sends at once what Start queued. If that fails the entry joins the list with descriptor
        // -1 and is swept at the end of this round.
        Flush(*c);
        clients_.push_back(std::move(c));
    }
}

// Returns the shortest wait among the half-closed clients, so that poll() wakes in time to close
// them.
int Server::ExpireHalfClosed()
{
    const auto now = std::chrono::steady_clock::now();
    int timeout = -1;
    for (auto &c : clients_) {
        if (c->fd < 0 || !c->half_closed)
            continue;
        if (now >= c->close_by) {
            CloseClient(*c, "closed: the client did not close after the reply");
            continue;
        }
        // The cast cuts off fractions, so 0.4 ms would become a time-out of 0 and poll() would
        // return early again and again; the added 1 rounds up past the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c->close_by - now).count() + 1;
        timeout = timeout < 0 ? static_cast<int>(left) : std::min(timeout, static_cast<int>(left));
    }
    return timeout;
}

void Server::Receive(Client &c)
{
    char block[kReadBlock];
    const ReadResult r = read_some(c.fd, block);
    if (!r.ended.empty()) {
        CloseClient(c, r.ended);
        return;
    }
    // A half-closed client is still read, since that is how its own close is noticed, but its
    // bytes are thrown away.
    if (r.count == 0 || c.half_closed)
        return;
    c.in.append(block, r.count);
    size_t from = 0;
    // `line` points into c.in, so the buffer must not change until the loop is over. A session
    // that starts closing ends the loop, and later lines are not handled.
    for (size_t lf; !c.session->closing() && (lf = c.in.find('\n', from)) != std::string::npos; from = lf + 1) {
        std::string_view line(c.in.data() + from, lf - from);
        // A CR before the line feed is dropped, so that a person can type
        // lines with telnet; clients of this system send none.
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        c.session->HandleLine(line);
    }
    c.in.erase(0, from);
    if (c.session->closing())
        c.in.clear(); // nothing more is read from a client that is being closed
    // Only the unfinished tail is measured: 65,536 bytes without a line feed are still accepted,
    // one more drops the client.
    if (c.in.size() > kMaxLine) {
        CloseClient(c, "a line longer than " + std::to_string(kMaxLine) + " bytes: client dropped");
        return;
    }
    Flush(c);
}

void Server::Refill(Client &c)
{
    std::string &out = c.session->output();
    // Queues only up to the low-water mark, so a flood of millions of lines does not pile up in
    // memory. While flood_left is above 0, Run keeps asking for POLLOUT and each Flush comes back
    // here.
    while (c.flood_left > 0 && out.size() < kFloodLowWater) {
        c.session->SendQuietly(c.flood_message);
        if (--c.flood_left == 0)
            shared_.log.Line(c.session->peer(), "flood sent");
    }
}

// May close the client, so a caller has to check the descriptor or `drop` before using the socket
// again.
void Server::Flush(Client &c)
{
    Refill(c);
    std::string &out = c.session->output();
    if (out.size() > kMaxOutput) {
        CloseClient(c, "more than " + std::to_string(kMaxOutput) + " bytes unsent: client dropped");
        return;
    }
    std::string failed;
    send_some(c.fd, out, out.size(), failed);
    if (!failed.empty()) {
        CloseClient(c, failed);
        return;
    }
    // Shuts the sending side only when the last reply has left the buffer. half_closed keeps this
    // from happening twice, which would push the deadline back.
    if (out.empty() && c.session->closing() && !c.half_closed) {
        ::shutdown(c.fd, SHUT_WR);
        c.half_closed = true;
        c.close_by = std::chrono::steady_clock::now() + kLingerAfterReply;
    }
}

void Server::CloseClient(Client &c, std::string_view why)
{
    // Makes a second call harmless: only the first reason is logged, and a descriptor number that
    // may since have been reused is not closed.
    if (c.fd < 0)
        return;
    shared_.log.Line(c.session->peer(), std::string(why));
    ::close(c.fd);
    c.fd = -1;
    c.drop = true;
}

void Server::ReadControl()
{
    char block[4096];
    // One read per round, because stdin may be blocking and poll() vouches for no more than one.
    const ssize_t n = ::read(STDIN_FILENO, block, sizeof block);
    if (n <= 0) {
        // An interrupted or empty read is not the end. At a real end or error an unfinished last
        // line is discarded.
        if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            control_open_ = false; // end of input: serve on without control lines
            control_in_.clear();
        }
        return;
    }
    control_in_.append(block, static_cast<size_t>(n));
    size_t from = 0;
    // "quit" sets stop_, so lines after it in the same block are not carried out.
    for (size_t lf; !stop_ && (lf = control_in_.find('\n', from)) != std::string::npos; from = lf + 1) {
        std::string_view line(control_in_.data() + from, lf - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Control(line);
    }
    control_in_.erase(0, from);
    if (control_in_.size() > kMaxLine) {
        Reply("control line too long: ignored");
        control_in_.clear();
    }
}

void Server::Control(std::string_view line)
{
    const size_t blank = line.find(' ');
    const std::string_view word = line.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : line.substr(blank + 1);
    size_t count = 0;
    if (word.empty()) {
        return;
    } else if (word == "redt" && !rest.empty()) {
        // Flush can close a client in the middle of this loop, but it leaves the list itself
        // alone, so the iteration stays valid.
        for (auto &c : clients_)
            if (c->fd >= 0 && !c->half_closed) {
                c->session->Send("redt " + std::string(rest));
                Flush(*c);
                ++count;
            }
        Reply("redt sent to " + std::to_string(count) + " clients");
    } else if (word == "send" && !rest.empty()) {
        for (auto &c : clients_)
            if (c->fd >= 0 && !c->half_closed && c->session->logged_in()) {
                c->session->Send(rest);
                Flush(*c);
                ++count;
            }
        Reply("sent to " + std::to_string(count) + " clients");
    } else if (word == "flood" && !rest.empty()) {
        std::string message(rest);
        // split_first takes N off the front: "3 hello" leaves "hello" in message. Text that is no
        // number becomes -1 and is refused below.
        const std::string n_text = vh::split_first(message, " ");
        const int64_t n = vh::str_to_int_def(n_text, -1);
        if (n < 1 || static_cast<uint64_t>(n) > kMaxFlood || message.empty()) {
            Reply("flood N MESSAGE, N from 1 to " + std::to_string(kMaxFlood));
            return;
        }
        for (auto &c : clients_)
            if (c->fd >= 0 && !c->half_closed && c->session->logged_in()) {
                shared_.log.Line(c->session->peer(), "flooding " + n_text + " lines: " + message);
                // Replaces whatever was left of an earlier flood to this client.
                c->flood_left = static_cast<uint64_t>(n);
                c->flood_message = message;
                Flush(*c);
                ++count;
            }
        Reply("flooding " + std::to_string(count) + " clients");
    } else if (word == "drop") {
        // Unlike the sending controls, this one includes half-closed clients.
        for (auto &c : clients_)
            if (c->fd >= 0) {
                CloseClient(*c, "dropped by the operator");
                ++count;
            }
        Reply("dropped " + std::to_string(count) + " clients");
    } else if (word == "clients") {
        std::string text;
        for (const auto &c : clients_)
            if (c->fd >= 0) {
                text += " " + c->session->peer() + (c->session->logged_in() ? "" : " (not logged in)");
                ++count;
            }
        Reply(std::to_string(count) + " clients" + (text.empty() ? "" : ":" + text));
    } else if (word == "rescan") {
        // Scans into a separate catalogue, so a failed scan leaves the one in use untouched.
        Catalog fresh;
        std::string error;
        std::vector<std::string> warnings;
        if (!fresh.Scan(root_, group_mode_, error, warnings)) {
            Reply("rescan failed: " + error);
            return;
        }
        for (const auto &w : warnings)
            shared_.log.Line("server", w);
        shared_.catalog = std::move(fresh);
        Reply("cameras " + std::to_string(shared_.catalog.cameras().size()) + ", files " +
              std::to_string(shared_.catalog.file_count()));
    } else if (word == "agents") {
        Reply(shared_.agents.Describe());
    } else if (word == "agent" && !rest.empty()) {
        // "agent CAMID LINE": LINE to that camera's agent ("up", "settime ...", "zoom ...").
        std::string message(rest);
        // The split leaves LINE in message: "7 zoom in" gives id 7 and "zoom in", so an empty
        // message means that no LINE was given.
        const int64_t id = vh::str_to_int_def(vh::split_first(message, " "), 0);
        const AgentCamera *cam = shared_.agents.Find(static_cast<int32_t>(id));
        if (!cam || !cam->agent || message.empty()) {
            Reply("agent CAMID LINE, to the agent of an online agent camera");
            return;
        }
        cam->agent->Send(message);
        Reply("sent to the agent of camera " + std::to_string(id));
    } else if (word == "quit") {
        stop_ = true;
        Reply("stopping");
    } else if (word == "help") {
        Reply("controls: redt ADDR | send MESSAGE | flood N MESSAGE | drop | clients | rescan | agents | "
              "agent CAMID LINE | streams | shuffle on|off | cut N|off | quit");
    } else if (std::string reply; media_ && media_->Control(word, rest, reply)) {
        // Only what no branch above took gets to the media side, including a word such as "redt"
        // typed without its argument.
        Reply(reply);
    } else {
        Reply("unknown control \"" + std::string(line) + "\" (help lists them)");
    }
}

void Server::Reply(std::string_view text)
{
    // The view need not end in a zero, hence the explicit length. The flush matters when stdout is
    // a pipe, where the answer would otherwise sit in the buffer.
    std::fprintf(stdout, "%.*s\n", static_cast<int>(text.size()), text.data());
    std::fflush(stdout);
}

} // namespace mediasim
