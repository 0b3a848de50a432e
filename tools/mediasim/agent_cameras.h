// Cameras that log in to the simulator themselves (camera agents) and whose
// live video the simulator relays to the clients that watch them.
//
// An agent camera is configured as "USER:CAMID[:TITLE]"; its agent logs in on
// the command port with "cam_lg u=USER,p=PASS,s=SN,type=win32," (PASS is the
// user's password of the user table) and is answered "rlg t=TOKEN,r=1," (or
// "rlg r=0," and the connection closed). While the agent is logged in the
// camera is online in the device list. When a client asks for its live video,
// the agent gets "rls s=MEDIAHOST:PORT,k=KEY,ch_id=N," with a fresh stream
// key; it opens a media connection and sends "lsa t=TOKEN,k=KEY,...", answered
// "rlsa ret=1,cam_id=ID,t=STREAM," (ret=0 for an unknown token or key), and
// then media frames, which every watching client gets as they came. When the
// last watcher leaves the agent gets "cc ch_id=N,". A second login of the same
// camera replaces the first (whose connection is closed); an agent that goes
// away ends the streams of its watchers, which then find the camera offline.
//
// Single-threaded (the server loop's thread): the sessions call in, and the
// table calls the sessions back only to queue lines and frames.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sim_log.h"

namespace mediasim {

class Session;
class MediaSession;

struct AgentCamera {
    std::string user;
    int32_t id = 0;
    std::string title;
    int channel = 0; // "ch_id" of rls and cc

    // While its agent is logged in.
    Session *agent = nullptr;
    std::string token;                    // the agent's login token, presented again with "lsa"
    std::string stream_key;               // the key of the last "rls"; empty while nobody watches
    MediaSession *source = nullptr;       // the agent's media connection after "lsa"
    std::vector<MediaSession *> watchers; // clients whose live stream is this camera's
    uint64_t relayed = 0;                 // frames relayed since the last "rls"
};

class AgentCameras {
public:
    inline static constexpr int32_t kGroupId = 1'000'000; // the device group of agent cameras
    inline static constexpr const char *kGroupName = "agent cameras";

    explicit AgentCameras(Log &log) : log_(log) {}

    // Adds "USER:CAMID[:TITLE]". False with `error` set for a malformed entry,
    // an id outside 1..89,999,999 (the direct camera's ids lie above), or a
    // user or id given twice.
    bool Add(std::string_view entry, std::string &error);
    const std::vector<AgentCamera> &cameras() const { return cameras_; }
    AgentCamera *Find(int32_t id);
    const AgentCamera *FindByUser(std::string_view user) const;

    // The "setd" lines of the agent cameras inserted before the list's last line ("setd_e").
    void AddToDeviceList(std::vector<std::string> &lines) const;

    // The agent of camera `id` logged in on `agent` with `token`; an earlier agent of the camera is displaced
    // (its connection closed, its watchers' streams ended).
    void LogIn(int32_t id, Session &agent, const std::string &token);
    // The session is gone or no longer an agent: its camera goes offline and its watchers' streams end.
    void LogOut(Session &agent);

    // Adds a watcher of camera `id`; the first one makes the agent send its video ("rls").
    // False with `why` set when the camera's agent is not logged in.
    bool Watch(int32_t id, MediaSession &watcher, std::string &why);
    // The watcher's live stream ended; the last one leaving closes the agent's stream ("cc").
    void Unwatch(MediaSession &watcher);
    // The agent's "lsa": the camera whose agent token and stream key these are, or 0.
    int32_t AcceptSource(std::string_view token, std::string_view key, MediaSession &source);
    // The agent's media connection ended (the agent reconnects with the same key).
    void SourceGone(MediaSession &source);
    // One whole media frame (header and payload) from an accepted source, to every watcher.
    void Relay(MediaSession &source, const uint8_t *frame, size_t n);

    // The operator's list ("agents" control line).
    std::string Describe() const;

private:
    // Ends every watcher's stream and the agent's media connection.
    void EndStream(AgentCamera &cam, const std::string &why);

    Log &log_;
    std::vector<AgentCamera> cameras_;
};

} // namespace mediasim
