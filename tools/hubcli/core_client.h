// A core instance driven through the exports of libvidhub.so only. The core
// calls back on its own threads (network, stream, download); the callback
// copies what it needs into the state below and wakes the waiting command.
// Every wait is bounded; one CoreClient per process.
#ifndef HUBCLI_CORE_CLIENT_H
#define HUBCLI_CORE_CLIENT_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hubcli {

struct Camera {
    int32_t id = 0;
    std::string name;
    bool online = false;
    std::string group;
};

struct RecordedFile {
    int32_t id = 0;
    std::string date;
    std::string name;
    int32_t length = 0; // seconds
};

// One download progress report (the core's event 107 text); `error` is set
// on the last report of a download that failed.
struct Progress {
    std::string saveto, fname, error;
    int32_t cam = 0, file = 0, percent = 0, speed = 0;
};

// A recording that stopped on its own (event 38) or a stream that came back
// after a lost server connection (event 902).
struct StreamNote {
    int32_t cam = 0, file = 0;
    std::string saveto, error; // event 38
    long long gap_ms = 0;      // event 902
    int losses_before = 0;     // State::losses when it came
};

// "key=value," text: the value of `key` (case-insensitive), empty if absent.
std::string param_value(const std::string &text, const std::string &key);
std::string url_encode(const std::string &text);
std::string url_decode(const std::string &text);

class CoreClient {
public:
    // The state shared with the core's threads; read it under Wait's predicate.
    struct State {
        bool connected = false; // event 1 seen (and no event 2 since)
        int losses = 0;         // connections lost after a login
        bool ever_connected = false;
        bool login_ok = false;
        bool login_refused = false;
        bool have_cameras = false; // extended device list seen
        std::vector<Camera> cameras;
        int file_lists = 0; // file-list events so far
        std::vector<RecordedFile> files;
        std::set<std::pair<int32_t, int32_t>> accepted, ended; // (camera, file) of events 12 and 21
        std::vector<StreamNote> record_failures, resumed;
        int progress_reports = 0;
        std::vector<Progress> progress;
    };

    CoreClient();
    ~CoreClient(); // disconnects and frees the instance (closing its files)
    CoreClient(const CoreClient &) = delete;
    CoreClient &operator=(const CoreClient &) = delete;

    // Creates the instance for HOST, PORT with the user's credentials.
    void Init(const std::string &host, int port, const std::string &user, const std::string &password);
    int32_t Command(int32_t code, const std::string &text);
    // A command whose parameters the core reads as a NUL-terminated text.
    int32_t RawCommand(int32_t code, const std::string &text);

    // Waits until `done` holds (called under the lock) or `timeout` passes;
    // the result of `done` at the end.
    bool Wait(const std::function<bool(const State &)> &done, std::chrono::milliseconds timeout);
    // Calls `visit` with the state under the lock.
    void Read(const std::function<void(const State &)> &visit);

    // Connects and logs in. On failure `error` says why (refused, no
    // connection, no answer) and the result is false.
    bool Login(std::chrono::milliseconds timeout, std::string &error);

private:
    static void on_event(int32_t user, int32_t code, void *data, int32_t len);
    void handle(int32_t code, void *data, int32_t len);

    int32_t handle_ = 0;
    std::string address_;

    // -- Guarded by lock_.
    std::mutex lock_;
    std::condition_variable state_changed_;
    State state_;
};

} // namespace hubcli

#endif
