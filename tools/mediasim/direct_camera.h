// The simulated direct camera: a listening port that speaks the direct-camera
// protocol (direct_session.h) to every client and streams one catalogue
// camera's live video. It runs on a thread of its own with its own poll()
// loop; it shares nothing with the server loop but the log (whose lines are
// single writes) and its camera settings, copied at the start.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "direct_session.h"

namespace mediasim {

class DirectCamera {
public:
    inline static constexpr size_t kMaxClients = 16;
    inline static constexpr int kStopCheckMs = 50;

    DirectCamera(DirectCameraSpec spec, Log &log) : spec_(std::move(spec)), log_(log) {}
    ~DirectCamera();
    DirectCamera(const DirectCamera &) = delete;
    DirectCamera &operator=(const DirectCamera &) = delete;

    // Binds host:port (0: the system chooses). False with `error` set.
    bool Listen(const std::string &host, int port, std::string &error);
    const std::string &address() const { return address_; }
    // Starts the camera's thread; Stop (or the destructor) ends it and closes
    // every client.
    void Start();
    void Stop();

private:
    struct Client {
        int fd = -1;
        std::unique_ptr<DirectSession> session;
    };

    void Run();
    void Accept();
    void Receive(Client &c);
    void Flush(Client &c);
    void Close(Client &c, const std::string &why);

    const DirectCameraSpec spec_;
    Log &log_;
    int listen_fd_ = -1;
    std::string address_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    // -- The camera's thread only (after Start).
    std::vector<std::unique_ptr<Client>> clients_;
};

// 16 characters from [A-Za-z0-9], new for every connection.
std::string make_challenge();

} // namespace mediasim
