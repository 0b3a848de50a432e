// One client's session with the simulated media server: the greeting, the
// client's answer that names the session key, the login, and the message
// table. A session does no socket work: the server loop feeds it received
// lines and sends what it queues. Single-threaded (the server loop's thread).
//
// Line protocol: one message per line ended by a line feed; a message is a
// command word, optionally a blank and a parameter string. Once the client's
// answer "0000<crypt_enabled KEY scrambled under f2>" has arrived on a
// scrambling server, every line in both directions is scrambled with KEY.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "agent_cameras.h"
#include "catalog.h"
#include "sim_log.h"
#include "users.h"

namespace mediasim {

struct Options {
    bool scramble = true;
    std::string redirect; // sent as "redt ADDR" after every accepted login when not empty
};

// What a login grants; kept by token for the stream and download connections
// that present it later.
struct Grant {
    std::string user;
    std::string stream_key;
};

// State that all sessions share, owned by the server loop.
struct Shared {
    Catalog catalog;
    Users users;
    Log log;
    AgentCameras agents{log};
    Options options;
    std::map<std::string, Grant> grants; // by token
    int media_port = 0;                  // the media port, named by "setsvr" and "get_mfs" (0: none)
};

class Session {
public:
    // `self` is this server's "host:port" as the client reached it; "get_mfs"
    // and "setsvr" name the media port on the same host.
    Session(Shared &shared, std::string peer, std::string self);
    ~Session();

    // Queues the greeting; called once right after the connection is accepted.
    void Start();
    // Handles one line as received (line feed removed).
    void HandleLine(std::string_view wire_line);
    // Queues one message (scrambled when the session is) and logs it.
    void Send(std::string_view message);
    // The same without a log line (floods).
    void SendQuietly(std::string_view message);

    // Bytes waiting to be sent; the server loop takes them from the front.
    std::string &output() { return output_; }
    // The server closes the connection once the output has been sent.
    bool closing() const { return closing_; }
    bool logged_in() const { return logged_in_; }
    const std::string &peer() const { return peer_; }
    // "host:port" of the media port as this client reaches it.
    std::string MediaAddress() const;
    // A newer login of this session's agent camera replaced it: the connection is closed.
    void Displace();

private:
    void HandleAnswer(std::string_view line);
    void HandleMessage(const std::string &word, const std::string &params);
    void Login(const std::string &params);
    void Request(const std::string &word, const std::string &params);
    void SendAll(const std::vector<std::string> &messages);
    // A camera agent's login ("cam_lg") and its lines afterwards.
    void AgentLogin(const std::string &params);
    void AgentMessage(const std::string &word, const std::string &params);

    Shared &shared_;
    std::string peer_, self_;
    std::string challenge_;   // f2 of the greeting
    std::string session_key_; // empty until the client's answer has named it
    bool answered_ = false;
    bool logged_in_ = false;
    bool closing_ = false;
    std::string user_, token_, stream_key_;
    int32_t agent_camera_ = 0; // the camera whose agent this session is (0: a client)
    std::string output_;
};

} // namespace mediasim
