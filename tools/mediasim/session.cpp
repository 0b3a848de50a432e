// One client's session: handshake, login and the message table.
#include "session.h"

#include <random>

#include "ex_funcs.h"
#include "wire_text.h"
#include "replies.h"

namespace mediasim {

namespace {

// The count is in bytes and covers only the log: the message itself is sent or handled whole.
constexpr size_t kLogTextMax = 400; // longer messages (JSON lists) are cut in the log

// Sixteen hex digits use up all 64 bits of one random number, the lowest four bits first: a number
// ending in hex 1f gives a token starting "f1". The generator is seeded once, on the first call,
// and then serves every session.
std::string new_token()
{
    static std::mt19937_64 gen{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::string t;
    for (uint64_t v = gen(), i = 0; i < 16; ++i, v >>= 4)
        t += hex[v & 15];
    return t;
}

std::string log_text(std::string_view text)
{
    if (text.size() <= kLogTextMax)
        return std::string(text);
    // A text of 1000 bytes becomes its first 400 bytes and "... (1000 bytes)", so the log still
    // tells the full size.
    return std::string(text.substr(0, kLogTextMax)) + "... (" + std::to_string(text.size()) + " bytes)";
}

int32_t to_id(int64_t v) { return static_cast<int32_t>(v); }

} // namespace

Session::Session(Shared &shared, std::string peer, std::string self)
    : shared_(shared), peer_(std::move(peer)), self_(std::move(self))
{
}

// Takes back what the session registered in the shared state, so `shared_` must outlive it. After
// Displace the camera id is 0 and LogOut is not called.
Session::~Session()
{
    if (agent_camera_)
        shared_.agents.LogOut(*this);
    if (!token_.empty())
        shared_.grants.erase(token_);
}

void Session::Start()
{
    // Greeting "f1:f2:f3:f4": f2 a challenge, f4 a key and f3 the challenge
    // scrambled under f4, which the client checks before it scrambles.
    // Without scrambling the server still sends four fields, with an f3 that
    // does not check out: the client then answers, and turns scrambling off
    // even when an earlier connection had it on.
    challenge_ = vh::random_digits(8);
    const std::string key = vh::random_digits(4);
    // With scrambling off, challenge 12345678 and key 4321, the line is
    // "mediasim:12345678:00:4321".
    const std::string greeting = shared_.options.scramble ? vh::make_greeting("mediasim", challenge_, key)
                                                          : "mediasim:" + challenge_ + ":00:" + key;
    shared_.log.Line(peer_, "<<< " + greeting);
    output_ += greeting + "\n";
}

// The session's state decides how a line is read: with a session key it is unscrambled, before the
// handshake answer a line with the answer's prefix goes to HandleAnswer, and otherwise it is taken
// as plain text. An empty line is dropped without a log entry.
void Session::HandleLine(std::string_view wire)
{
    if (wire.empty())
        return;
    std::string line;
    if (!session_key_.empty()) {
        line = vh::unscramble_text(wire, session_key_);
        // An empty result stands for a failure here, since empty wire lines have already been
        // dropped above.
        if (line.empty()) {
            shared_.log.Line(peer_, "a line of " + std::to_string(wire.size()) + " bytes does not unscramble: ignored");
            return;
        }
    } else if (!answered_ && wire.substr(0, vh::kAnswerPrefix.size()) == vh::kAnswerPrefix) {
        shared_.log.Line(peer_, ">>> " + log_text(wire));
        HandleAnswer(wire);
        return;
    } else {
        line = std::string(wire);
    }
    // Passwords are masked in the log copy only; `line` keeps them for the login handlers.
    shared_.log.Line(peer_, ">>> " + log_text(mask_passwords(line)));
    if (line == vh::kProbeLine)
        return; // the greeting went out when the connection was accepted
    // The line is moved away here, so logging and the probe test have to come before. The command
    // word is lowered because the message table compares in lower case; the parameters keep their
    // case.
    const vh::TMessage m = vh::split_message(std::move(line));
    HandleMessage(vh::lower_ascii(m.word), m.params);
}

void Session::HandleAnswer(std::string_view line)
{
    // Set even when the answer turns out to hold no key: an answer is taken once per connection,
    // and a later line with the same prefix is handled as an ordinary message.
    answered_ = true;
    const std::string key = vh::answer_session_key(line, challenge_);
    if (key.empty()) {
        shared_.log.Line(peer_, "the handshake answer names no session key: lines stay plain");
        return;
    }
    if (!shared_.options.scramble) {
        shared_.log.Line(peer_, "handshake answered; scrambling is off: lines stay plain");
        return;
    }
    // From here HandleLine unscrambles and SendQuietly scrambles. Bytes already in `output_`, such
    // as the greeting, stay plain.
    session_key_ = key;
    shared_.log.Line(peer_, "session key " + session_key_ + ": lines are scrambled from now on");
}

// The order of the tests matters. "cam_lg" and "popo" are taken in every state, so a client
// session can still become an agent. The agent test comes before "cli_lg", so an agent's "cli_lg"
// ends in AgentMessage and does not log it in as a client.
void Session::HandleMessage(const std::string &word, const std::string &params)
{
    if (word == "cam_lg") {
        AgentLogin(params);
    } else if (word == "popo") {
        // keep-alive: nothing to answer
    } else if (agent_camera_) {
        AgentMessage(word, params);
    } else if (word == "cli_lg") {
        Login(params);
    } else if (!logged_in_) {
        shared_.log.Line(peer_, "not logged in: \"" + word + "\" ignored");
    } else {
        Request(word, params);
    }
}

void Session::Login(const std::string &params)
{
    const std::string user = vh::param_get_text(params, "u");
    const std::string password = vh::url_decode(vh::param_get_text(params, "p"));
    // The old grant goes before the password is checked, so a refused second login also ends what
    // the first one granted.
    if (!token_.empty()) {
        shared_.grants.erase(token_);
        token_.clear();
    }
    if (!shared_.users.Check(user, password)) {
        logged_in_ = false;
        shared_.log.Line(peer_, "login of \"" + user + "\" refused");
        Send("rlg v=2,");
        // The refusal is queued before this flag is set; the server loop sends the output first
        // and then closes.
        closing_ = true;
        return;
    }
    user_ = user;
    token_ = new_token();
    // Each accepted login gets a fresh stream key. The same key goes into the grant and into the
    // "get_mfs" and "setsvr" replies, so the two must stay equal.
    stream_key_ = vh::random_digits(8);
    shared_.grants[token_] = Grant{user_, stream_key_};
    logged_in_ = true;
    shared_.log.Line(peer_, "login of \"" + user + "\" accepted");
    Send("rlg t=" + token_ + ",v=1,");
    if (!shared_.options.redirect.empty())
        Send("redt " + shared_.options.redirect);
}

void Session::AgentLogin(const std::string &params)
{
    const std::string user = vh::param_get_text(params, "u");
    const std::string password = vh::url_decode(vh::param_get_text(params, "p"));
    // A session is a client or an agent: a new login ends what the last one granted.
    if (agent_camera_) {
        shared_.agents.LogOut(*this);
        agent_camera_ = 0;
    }
    if (!token_.empty()) {
        shared_.grants.erase(token_);
        token_.clear();
    }
    // Cleared before the check, so a refused camera login leaves the session neither client nor
    // agent.
    logged_in_ = false;
    const AgentCamera *cam = shared_.agents.FindByUser(user);
    // An unknown camera user is refused without asking for the password check; the log line tells
    // the two cases apart.
    if (!cam || !shared_.users.Check(user, password)) {
        shared_.log.Line(peer_, "camera login of \"" + user + "\" refused" + (cam ? "" : " (no agent camera)"));
        Send("rlg r=0,");
        closing_ = true;
        return;
    }
    agent_camera_ = cam->id;
    const std::string token = new_token();
    shared_.log.Line(peer_,
                     "camera login of \"" + user + "\" accepted: agent of camera " + std::to_string(agent_camera_));
    // Queued before LogIn, so anything sent through this session during the registration follows
    // the login reply. The token goes to the agent registry and not into `token_` or the grants.
    Send("rlg t=" + token + ",r=1,");
    shared_.agents.LogIn(agent_camera_, *this, token);
}

// Agent lines are only logged; none of them gets a reply.
void Session::AgentMessage(const std::string &word, const std::string &params)
{
    const std::string camera = "camera " + std::to_string(agent_camera_);
    if (word == "cinfo") {
        shared_.log.Line(peer_,
                         camera + " information: " +
                             log_text("s=\"" + vh::param_get_text(params, "s") + "\", e=\"" +
                                      vh::param_get_text(params, "e") + "\", t=\"" + vh::param_get_text(params, "t") +
                                      "\", sn=\"" + vh::param_get_text(params, "sn") + "\""));
    } else if (word == "ls") {
        // the agent's answer to "up": its token
    } else {
        shared_.log.Line(peer_, "\"" + word + "\" from the agent of " + camera + " is not simulated: ignored");
    }
}

void Session::Displace()
{
    shared_.log.Line(peer_, "agent of camera " + std::to_string(agent_camera_) + " replaced by a newer login");
    // With the id at 0 the destructor leaves the camera's registration alone, which now belongs to
    // the newer login. Lines still arriving before the close are handled as those of a session
    // that is not logged in.
    agent_camera_ = 0;
    closing_ = true;
}

void Session::Request(const std::string &word, const std::string &params)
{
    const Catalog &catalog = shared_.catalog;
    if (word == "get_mfs") {
        Send("get_mfs cli_addr=" + MediaAddress() + ",key=" + stream_key_ + ",");
    } else if (word == "getd") {
        std::vector<std::string> lines = device_list(catalog);
        // The registry edits the finished list, so this step belongs between building and sending
        // it.
        shared_.agents.AddToDeviceList(lines);
        SendAll(lines);
    } else if (word == "getfl") {
        // "getfl <camera>"; "c=" or "cam_id=" are read too.
        int64_t cam = vh::str_to_int_def(params, 0);
        // An id of 0 counts as not given: each further spelling is tried only while none has
        // produced a number.
        if (cam == 0)
            cam = vh::param_get_int(params, "c");
        if (cam == 0)
            cam = vh::param_get_int(params, "cam_id");
        SendAll(file_list(catalog, to_id(cam)));
    } else if (word == "cli_list_clf") {
        int64_t cam = vh::param_get_int(params, "cam_id");
        if (cam == 0)
            cam = vh::param_get_int(params, "device_id");
        Send(json_file_list(catalog, to_id(cam)));
    } else if (word == "cam_info") {
        Send(camera_info(catalog, to_id(vh::param_get_int(params, "cam_id"))));
    } else if (word == "search_recfile") {
        Send(search_recording(catalog, params));
    } else if (word == "ps") {
        // The user is the one who logged in, not one named in the message, so a session can change
        // only its own password.
        const bool ok = shared_.users.ChangePassword(user_, vh::url_decode(vh::param_get_text(params, "o")),
                                                     vh::url_decode(vh::param_get_text(params, "p")));
        shared_.log.Line(peer_, std::string("password change of \"") + user_ + "\" " + (ok ? "done" : "refused"));
        Send(ok ? "rps v=1," : "rps v=2,");
    } else if (word == "cli_playfile_next" || word == "cli_playfile_priv") {
        Send(file_switch(catalog, word, word == "cli_playfile_next" ? 1 : -1, params));
    } else if (word == "getsms" || word == "getfs") {
        // The stream's location: the media port, with the session's stream key.
        const int32_t cam = to_id(vh::param_get_int(params, "c"));
        // File 0 stands for the live stream: "getsms" always asks for it, "getfs" when its "f" is
        // 0.
        const int32_t file = word == "getfs" ? to_id(vh::param_get_int(params, "f")) : 0;
        // A live stream needs a camera known to the catalogue or to the agents; a recorded one
        // needs the file under that very camera. "getfs c=2,f=5" looks up file 5 of camera 2.
        const bool known = file == 0 ? catalog.FindCamera(cam) != nullptr || shared_.agents.Find(cam) != nullptr
                                     : catalog.FindFile(cam, file) != nullptr;
        if (!known) {
            shared_.log.Line(peer_, "no camera " + std::to_string(cam) + " file " + std::to_string(file) +
                                        ": no stream to offer");
            // The client gets no reply in this case, only the log tells.
            return;
        }
        Send("setsvr s=" + MediaAddress() + ",dl=0,k=" + stream_key_ + ",f=" + std::to_string(file) +
             ",c=" + std::to_string(cam) + ",");
    } else {
        shared_.log.Line(peer_, "\"" + word + "\" is not simulated: ignored");
    }
}

std::string Session::MediaAddress() const
{
    if (shared_.media_port == 0)
        return self_;
    // The last colon is the one before the port, so a host with colons stays whole: "[::1]:7000"
    // with media port 7001 gives "[::1]:7001".
    return self_.substr(0, self_.rfind(':')) + ":" + std::to_string(shared_.media_port);
}

void Session::SendAll(const std::vector<std::string> &messages)
{
    for (const std::string &m : messages)
        Send(m);
}

void Session::Send(std::string_view message)
{
    // Logged before scrambling, so the log shows readable text.
    shared_.log.Line(peer_, "<<< " + log_text(message));
    SendQuietly(message);
}

void Session::SendQuietly(std::string_view message)
{
    if (!session_key_.empty())
        output_ += vh::scramble_text(message, session_key_);
    else
        output_ += message;
    // Added after scrambling, so the receiver can split the stream into lines before unscrambling
    // them.
    output_ += '\n';
}

} // namespace mediasim
