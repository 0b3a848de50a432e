// The agent cameras: logins, stream keys, and the relay of their video.
#include "agent_cameras.h"

#include <algorithm>

#include "ex_funcs.h"
#include "media_session.h"
#include "session.h"

namespace mediasim {

namespace {

constexpr int64_t kMaxAgentCameraId = 89'999'999;

std::string num(int64_t v) { return std::to_string(v); }

std::string who(const AgentCamera &cam) { return "agent camera " + num(cam.id); }

} // namespace

// Splits the entry at its first two colons only, so a title may hold colons itself: "gate:7:North:
// door" gives user "gate", id 7 and title "North: door". On failure cameras_ is left as it was.
bool AgentCameras::Add(std::string_view entry, std::string &error)
{
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        error = "an agent camera is USER:CAMID[:TITLE], not \"" + std::string(entry) + "\"";
        return false;
    }
    AgentCamera cam;
    cam.user = std::string(entry.substr(0, colon));
    std::string_view rest = entry.substr(colon + 1);
    const size_t title_colon = rest.find(':');
    const std::string id_text(rest.substr(0, title_colon));
    cam.title = title_colon == std::string_view::npos ? cam.user : std::string(rest.substr(title_colon + 1));
    const int64_t id = vh::str_to_int_def(id_text, 0);
    // The number must print back as the same text, so "007" is refused even though its value is in
    // range; each id has one spelling.
    if (id < 1 || id > kMaxAgentCameraId || num(id) != id_text) {
        error = "the camera id of an agent camera is a number from 1 to " + num(kMaxAgentCameraId) + ", not \"" +
                id_text + "\"";
        return false;
    }
    cam.id = static_cast<int32_t>(id);
    // A trailing colon, as in "gate:7:", leaves an empty title, which falls back to the user name
    // just as a missing one does.
    if (cam.title.empty())
        cam.title = cam.user;
    for (const AgentCamera &c : cameras_)
        if (c.user == cam.user || c.id == cam.id) {
            error = "agent camera user \"" + cam.user + "\" or id " + id_text + " given twice";
            return false;
        }
    cameras_.push_back(std::move(cam));
    return true;
}

// The pointer leads into cameras_, so it must not be kept across an Add, which may move the
// elements. The same holds for FindByUser.
AgentCamera *AgentCameras::Find(int32_t id)
{
    const auto it = std::find_if(cameras_.begin(), cameras_.end(), [&](const AgentCamera &c) { return c.id == id; });
    return it == cameras_.end() ? nullptr : &*it;
}

const AgentCamera *AgentCameras::FindByUser(std::string_view user) const
{
    const auto it = std::find_if(cameras_.begin(), cameras_.end(),
                                 [&](const AgentCamera &c) { return c.user == user; });
    return it == cameras_.end() ? nullptr : &*it;
}

void AgentCameras::AddToDeviceList(std::vector<std::string> &lines) const
{
    std::vector<std::string> own;
    for (const AgentCamera &c : cameras_)
        own.push_back("setd i=" + num(c.id) + ",n=" + vh::url_encode(c.title) + ",s=" + (c.agent ? "1" : "0") +
                      ",gid=" + num(kGroupId) + ",gname=" + vh::url_encode(kGroupName) + ",");
    // An empty list has no last line to stay in front of, and end() - 1 would be invalid there, so
    // the new lines then simply become the list.
    lines.insert(lines.empty() ? lines.end() : lines.end() - 1, own.begin(), own.end());
}

void AgentCameras::LogIn(int32_t id, Session &agent, const std::string &token)
{
    AgentCamera *cam = Find(id);
    if (!cam)
        return;
    // A repeated login on the same session skips this block: the running stream stays and just the
    // token changes, which a later AcceptSource must then match.
    if (cam->agent && cam->agent != &agent) {
        // The stream's key belongs to the old agent's token: its watchers start again with the new agent.
        log_.Line(who(*cam), "a new login replaces the agent on " + cam->agent->peer());
        // The record lets go of the old session before Displace is called, so a LogOut that
        // follows from it matches no camera here and cannot take the new agent offline.
        Session *old = cam->agent;
        EndStream(*cam, "the camera's agent logged in again");
        cam->agent = nullptr;
        old->Displace();
    }
    cam->agent = &agent;
    cam->token = token;
    log_.Line(who(*cam), "online (agent " + agent.peer() + ")");
}

void AgentCameras::LogOut(Session &agent)
{
    for (AgentCamera &cam : cameras_) {
        if (cam.agent != &agent)
            continue;
        EndStream(cam, "the camera's agent went away");
        cam.agent = nullptr;
        cam.token.clear();
        log_.Line(who(cam), "offline");
    }
}

// The first watcher starts the stream; later ones join it and get frames from that point on.
// Nothing is added when the camera is offline.
bool AgentCameras::Watch(int32_t id, MediaSession &watcher, std::string &why)
{
    AgentCamera *cam = Find(id);
    if (!cam || !cam->agent) {
        why = "agent camera " + num(id) + " is offline";
        return false;
    }
    cam->watchers.push_back(&watcher);
    // The stream key doubles as the sign that the agent has been asked for video. An empty key
    // means a new request, with a new key and the frame count back at zero.
    if (cam->stream_key.empty()) {
        cam->stream_key = vh::random_digits(8);
        cam->relayed = 0;
        cam->agent->Send("rls s=" + cam->agent->MediaAddress() + ",k=" + cam->stream_key +
                         ",ch_id=" + num(cam->channel) + ",");
    }
    log_.Line(who(*cam),
              watcher.peer() + " watches (" + num(static_cast<int64_t>(cam->watchers.size())) + " watching)");
    return true;
}

void AgentCameras::Unwatch(MediaSession &watcher)
{
    for (AgentCamera &cam : cameras_) {
        const auto it = std::find(cam.watchers.begin(), cam.watchers.end(), &watcher);
        if (it == cam.watchers.end())
            continue;
        cam.watchers.erase(it);
        log_.Line(who(cam), watcher.peer() + " stopped watching (" + num(static_cast<int64_t>(cam.watchers.size())) +
                                " watching)");
        // EndStream takes the watchers out of the list before it tells them, so an Unwatch coming
        // from there finds no entry and does not get this far. Here it is left to drop the agent's
        // media connection and the key, so that the next Watch asks afresh.
        if (cam.watchers.empty() && !cam.stream_key.empty()) {
            if (cam.agent)
                cam.agent->Send("cc ch_id=" + num(cam.channel) + ",");
            EndStream(cam, "nobody watches");
        }
    }
}

int32_t AgentCameras::AcceptSource(std::string_view token, std::string_view key, MediaSession &source)
{
    // A camera that nobody watches has an empty stream key, which an empty key from the connection
    // would otherwise equal.
    if (token.empty() || key.empty())
        return 0;
    for (AgentCamera &cam : cameras_) {
        if (!cam.agent || cam.token != token || cam.stream_key != key)
            continue;
        // The old connection is ended before the new one is stored. Whether its SourceGone comes
        // during that call or later, it cannot clear the new source.
        if (cam.source && cam.source != &source) {
            log_.Line(who(cam), "a new media connection replaces " + cam.source->peer());
            cam.source->EndStream("replaced by a new media connection of the agent");
        }
        cam.source = &source;
        return cam.id;
    }
    return 0;
}

// Only the source is cleared. Watchers, token and stream key stay, so the agent can come back
// through AcceptSource with the same pair and the relay goes on for the same watchers.
void AgentCameras::SourceGone(MediaSession &source)
{
    for (AgentCamera &cam : cameras_)
        if (cam.source == &source) {
            cam.source = nullptr;
            log_.Line(who(cam), "the agent's media connection ended");
        }
}

// A frame from a connection that is no camera's current source, such as a replaced one, matches
// nothing and is dropped.
void AgentCameras::Relay(MediaSession &source, const uint8_t *frame, size_t n)
{
    for (AgentCamera &cam : cameras_) {
        if (cam.source != &source)
            continue;
        // Counts frames, not deliveries: one frame to three watchers adds 1.
        if (cam.relayed++ == 0)
            log_.Line(who(cam), "first frame from the agent, relayed to " +
                                    num(static_cast<int64_t>(cam.watchers.size())) + " watchers");
        // This walks the live list, so Deliver must not lead back into Unwatch or EndStream, which
        // would change the list under the loop.
        for (MediaSession *w : cam.watchers)
            w->Deliver(frame, n);
    }
}

void AgentCameras::EndStream(AgentCamera &cam, const std::string &why)
{
    // The sessions are told first and forgotten, so that their own endings find nothing left to undo.
    std::vector<MediaSession *> watchers;
    watchers.swap(cam.watchers);
    for (MediaSession *w : watchers)
        w->EndStream(why);
    if (cam.source)
        cam.source->EndStream(why);
    cam.source = nullptr;
    // Without a key no stream was asked for, so an idle camera going offline logs no stream end.
    if (!cam.stream_key.empty())
        log_.Line(who(cam), "stream ended after " + num(static_cast<int64_t>(cam.relayed)) + " frames: " + why);
    // From here on AcceptSource refuses the old key, and the next Watch sends a new request.
    cam.stream_key.clear();
}

// Watcher counts appear only for cameras with a stream, for example "2 agent cameras: 7 online
// (PEER) 1 watching, streaming, 8 offline".
std::string AgentCameras::Describe() const
{
    std::string text = num(static_cast<int64_t>(cameras_.size())) + " agent cameras";
    for (const AgentCamera &c : cameras_) {
        text += std::string(&c == &cameras_.front() ? ":" : ",") + " " + num(c.id) +
                (c.agent ? " online (" + c.agent->peer() + ")" : " offline");
        if (!c.stream_key.empty())
            text += " " + num(static_cast<int64_t>(c.watchers.size())) + " watching" +
                    (c.source ? ", streaming" : ", waiting for the agent");
    }
    return text;
}

} // namespace mediasim
