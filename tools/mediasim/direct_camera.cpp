// The simulated direct camera's port and loop.
#include "direct_camera.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "listener.h"
#include "socket_io.h"

namespace mediasim {

std::string make_challenge()
{
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 gen{std::random_device{}()};
    // The array also holds the terminating zero, so its size is 63 and the last index to pick is
    // 61, the "9".
    std::uniform_int_distribution<size_t> pick(0, sizeof kChars - 2);
    std::string out(16, ' ');
    for (char &c : out)
        c = kChars[pick(gen)];
    return out;
}

DirectCamera::~DirectCamera()
{
    // The loop polls listen_fd_, so its thread must have ended before the socket is closed.
    Stop();
    if (listen_fd_ >= 0)
        ::close(listen_fd_);
}

bool DirectCamera::Listen(const std::string &host, int port, std::string &error)
{
    listen_fd_ = open_listener(host, port, address_, error);
    return listen_fd_ >= 0;
}

void DirectCamera::Start()
{
    // Assigning to a std::thread that is still joinable would end the program, so a second Start
    // does nothing.
    if (listen_fd_ >= 0 && !thread_.joinable())
        thread_ = std::thread([this] { Run(); });
}

// Nothing wakes the poll in Run, so the join can take until its timeout, at most kStopCheckMs,
// runs out. Run closes the clients before it returns.
void DirectCamera::Stop()
{
    stop_ = true;
    if (thread_.joinable())
        thread_.join();
}

// Each round waits for sockets or the earliest due time, reads input, lets sessions produce output
// and sends it, then accepts and removes clients.
void DirectCamera::Run()
{
    std::vector<pollfd> fds;
    while (!stop_) {
        fds.clear();
        fds.push_back({listen_fd_, POLLIN, 0});
        auto next = DirectSession::Time::max();
        for (const auto &c : clients_) {
            // POLLOUT is asked for only while output waits; an idle socket is nearly always
            // writable and would make poll return at once.
            const bool pending = !c->session->output().empty();
            fds.push_back({c->fd, static_cast<short>(POLLIN | (pending ? POLLOUT : 0)), 0});
            next = std::min(next, c->session->due());
        }
        const auto now = std::chrono::steady_clock::now();
        // The wait is rounded up: for a session due in 12.3 ms it is 13 ms, since 12 would wake
        // the loop too early. The cap keeps stop_ checked regularly.
        int timeout = kStopCheckMs;
        if (next <= now)
            timeout = 0;
        else if (next != DirectSession::Time::max())
            timeout = static_cast<int>(
                std::min<long long>(kStopCheckMs, std::chrono::ceil<std::chrono::milliseconds>(next - now).count()));
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR)
            break;
        // Slot i + 1 belongs to client i. This holds because closed clients are only marked with
        // fd -1 and erased at the end of the round, and new ones are accepted after this loop.
        const size_t polled = fds.size() - 1;
        for (size_t i = 0; i < polled && i < clients_.size(); ++i)
            if (fds[1 + i].revents & (POLLIN | POLLHUP | POLLERR))
                Receive(*clients_[i]);
        const auto later = std::chrono::steady_clock::now();
        for (auto &c : clients_) {
            if (c->fd < 0)
                continue;
            c->session->Produce(later);
            Flush(*c);
        }
        if (fds[0].revents & POLLIN)
            Accept();
        clients_.erase(std::remove_if(clients_.begin(), clients_.end(), [](const auto &c) { return c->fd < 0; }),
                       clients_.end());
    }
    for (auto &c : clients_)
        Close(*c, "camera stopped");
    clients_.clear();
}

void DirectCamera::Accept()
{
    // Takes waiting connections until accept4 fails, so the listening socket must be non-blocking
    // or the last call would hold up all clients.
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr *>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        set_no_delay(fd);
        const std::string who = "direct " + address_text(peer);
        if (clients_.size() >= kMaxClients) {
            log_.Line(who, "refused: already " + std::to_string(clients_.size()) + " clients");
            ::close(fd);
            continue;
        }
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->session = std::make_unique<DirectSession>(spec_, log_, who, make_challenge());
        log_.Line(who, "connected, challenge sent");
        // If this fails, the client is added with fd -1 and removed by Run at the end of the same
        // round.
        Flush(*c);
        clients_.push_back(std::move(c));
    }
}

void DirectCamera::Receive(Client &c)
{
    char block[kReadBlock];
    const ReadResult r = read_some(c.fd, block);
    if (!r.ended.empty()) {
        Close(c, r.ended);
        return;
    }
    // A read of 0 bytes without an end reason just means no data now. Output still queued for a
    // dropped client is not sent.
    if (r.count > 0 && !c.session->Receive(reinterpret_cast<const uint8_t *>(block), r.count))
        Close(c, c.session->drop_reason() + ": client dropped");
}

void DirectCamera::Flush(Client &c)
{
    std::string &out = c.session->output();
    std::string failed;
    send_some(c.fd, out, out.size(), failed);
    if (!failed.empty())
        Close(c, failed);
}

void DirectCamera::Close(Client &c, const std::string &why)
{
    // Makes a second Close harmless: the first one's reason is logged and the descriptor, whose
    // number may be in use again, is not closed twice.
    if (c.fd < 0)
        return;
    log_.Line(c.session->peer(), why);
    ::close(c.fd);
    c.fd = -1;
}

} // namespace mediasim
