#include "core_client.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "vidhub.h"

namespace hubcli {

namespace {

// The one client of the process; the core's callbacks find it here.
std::atomic<CoreClient *> g_client{nullptr};

// A zero-terminated text field of at most `size` bytes.
std::string field_text(const char *field, size_t size) { return std::string(field, strnlen(field, size)); }

// An empty or non-numeric text makes stol throw; catching it here gives 0 and keeps the exception
// out of the core's callback thread. An event without a file_id thus counts as file 0, the key the
// commands use for a live stream.
int32_t to_int(const std::string &text)
{
    try {
        return static_cast<int32_t>(std::stol(text));
    } catch (...) {
        return 0;
    }
}

} // namespace

// Walks the comma-separated fields and returns the first match. For "cam_id=3,file_id=7," and the
// key "file_id", the first field has its '=' at 6, not 7, and is passed over; the second matches
// and gives "7".
std::string param_value(const std::string &text, const std::string &key)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string field = text.substr(start, end - start);
        const size_t eq = field.find('=');
        // Equal lengths rule out a key that is only a prefix and keep both indexes below in range.
        // A field without '=' gives npos and so never matches.
        if (eq == key.size()) {
            bool same = true;
            for (size_t i = 0; i < eq && same; ++i)
                same = std::tolower(static_cast<unsigned char>(field[i])) ==
                       std::tolower(static_cast<unsigned char>(key[i]));
            if (same)
                return field.substr(eq + 1);
        }
        start = end + 1;
    }
    return {};
}

// Encodes byte by byte, so "a b,c" becomes "a%20b%2Cc". The comma matters most, because a bare one
// would end the value early in a parameter text.
std::string url_encode(const std::string &text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps c >> 4 within 0 to 15; a negative char would index outside `hex`.
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '/' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

std::string url_decode(const std::string &text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Both digits must exist and be hexadecimal, else the '%' is kept as it stands: "50%"
        // comes back unchanged, while "%2C" becomes a comma.
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            // A '+' reads as a space. That does not disturb text from url_encode, which writes a
            // real plus as %2B.
            out += text[i] == '+' ? ' ' : text[i];
        }
    }
    return out;
}

// Registered before Init creates the instance, so that even its first events find the client.
CoreClient::CoreClient() { g_client = this; }

CoreClient::~CoreClient()
{
    if (handle_) {
        vidhub_conn_ex(handle_, VIDHUB_CMD_DISCONNECT, nullptr, 0);
        // Frees the session: its streams, writers and downloads close their files.
        vidhub_done_ex(handle_);
    }
    // Cleared last, so events raised during the disconnect and the freeing above still reach a
    // living object.
    g_client = nullptr;
}

void CoreClient::Init(const std::string &host, int port, const std::string &user, const std::string &password)
{
    address_ = host + ":" + std::to_string(port);
    TInitParams p{};
    p.callback = reinterpret_cast<void *>(&CoreClient::on_event);
    p.user = user.c_str();
    p.password = password.c_str();
    p.server = host.c_str();
    p.port = port;
    handle_ = vidhub_init_ex(&p);
}

// The export takes a non-const pointer, hence the copy. An empty text goes out as a null pointer
// with length 0, unlike in RawCommand, which passes a pointer to an empty string.
int32_t CoreClient::Command(int32_t code, const std::string &text)
{
    std::string copy = text;
    return vidhub_conn_ex(handle_, code, copy.empty() ? nullptr : copy.data(), static_cast<int32_t>(copy.size()));
}

int32_t CoreClient::RawCommand(int32_t code, const std::string &text)
{
    std::string copy = text; // c_str() gives the terminating zero
    return vidhub_conn_ex(handle_, code, copy.data(), static_cast<int32_t>(copy.size()));
}

// The lock is released while sleeping and held whenever `done` runs. `done` must therefore not
// call Wait or Read, as the mutex is not recursive. A condition that already holds returns without
// sleeping.
bool CoreClient::Wait(const std::function<bool(const State &)> &done, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(lock_);
    return state_changed_.wait_for(g, timeout, [&] { return done(state_); });
}

void CoreClient::Read(const std::function<void(const State &)> &visit)
{
    std::lock_guard<std::mutex> g(lock_);
    visit(state_);
}

bool CoreClient::Login(std::chrono::milliseconds timeout, std::string &error)
{
    Command(VIDHUB_CMD_CONNECT, {});
    // The result is ignored because the flags read below tell success, refusal and time-out apart.
    Wait([](const State &s) { return s.login_ok || s.login_refused; }, timeout);
    bool ok = false;
    Read([&](const State &s) {
        ok = s.login_ok;
        // Rounded up, so a time-out of 1500 ms is reported as 2 s and one below a second never as
        // 0 s.
        const std::string secs = std::to_string((timeout.count() + 999) / 1000);
        if (s.login_refused)
            error = "login refused by " + address_ + " (wrong user name or password)";
        else if (!s.ever_connected)
            error = "no connection to " + address_ + " within " + secs + " s";
        else if (!ok)
            error = "no login answer from " + address_ + " within " + secs + " s";
    });
    return ok;
}

void CoreClient::on_event(int32_t, int32_t code, void *data, int32_t len)
{
    if (CoreClient *c = g_client.load())
        c->handle(code, data, len);
}

void CoreClient::handle(int32_t code, void *data, int32_t len)
{
    // Copy first: the records and texts live only during this call.
    const std::string text = data && len > 0 ? std::string(static_cast<const char *>(data), size_t(len)) : "";
    std::lock_guard<std::mutex> g(lock_);
    State &s = state_;
    switch (code) {
    case VIDHUB_EV_CONNECTED:
        s.connected = s.ever_connected = true;
        break;
    case VIDHUB_EV_DISCONNECTED:
        if (s.connected && s.login_ok)
            ++s.losses;
        s.connected = false;
        break;
    case VIDHUB_EV_LOGIN_OK:
        s.login_ok = true;
        break;
    case VIDHUB_EV_LOGIN_REFUSED:
        s.login_refused = true;
        break;
    case VIDHUB_EV_DEVICE_LIST_EX: {
        s.cameras.clear();
        const auto *first = data ? *static_cast<TCamlist_Ex **>(data) : nullptr;
        for (int32_t i = 0; first && i < len; ++i) {
            const TCamlist_Ex &r = first[i];
            s.cameras.push_back({r.cam_id, field_text(r.name, sizeof r.name), r.state != 0,
                                 field_text(r.group_name, sizeof r.group_name)});
        }
        s.have_cameras = true;
        break;
    }
    case VIDHUB_EV_FILE_LIST: {
        s.files.clear();
        const auto *first = data ? *static_cast<TMediaList **>(data) : nullptr;
        for (int32_t i = 0; first && i < len; ++i) {
            const TMediaList &r = first[i];
            if (r.file_id == 0) // the live video record
                continue;
            s.files.push_back(
                {r.file_id, field_text(r.date, sizeof r.date), field_text(r.name, sizeof r.name), r.length});
        }
        ++s.file_lists;
        break;
    }
    case VIDHUB_EV_STREAM_ACCEPTED:
    case VIDHUB_EV_STREAM_END: {
        auto &set = code == VIDHUB_EV_STREAM_ACCEPTED ? s.accepted : s.ended;
        set.insert({to_int(param_value(text, "cam_id")), to_int(param_value(text, "file_id"))});
        break;
    }
    case VIDHUB_EV_RECORD_FAILED:
    case VIDHUB_EV_STREAM_RESUMED: {
        StreamNote n;
        n.cam = to_int(param_value(text, "cam_id"));
        n.file = to_int(param_value(text, "file_id"));
        n.saveto = url_decode(param_value(text, "saveto"));
        n.error = url_decode(param_value(text, "error"));
        n.gap_ms = std::atoll(param_value(text, "gap_ms").c_str());
        n.losses_before = s.losses;
        (code == VIDHUB_EV_RECORD_FAILED ? s.record_failures : s.resumed).push_back(std::move(n));
        break;
    }
    case VIDHUB_EV_DOWNLOAD_PROGRESS: {
        Progress p;
        p.saveto = url_decode(param_value(text, "saveto"));
        p.fname = url_decode(param_value(text, "fname"));
        p.cam = to_int(param_value(text, "cam_id"));
        p.file = to_int(param_value(text, "file_id"));
        p.percent = to_int(param_value(text, "percent"));
        p.speed = to_int(param_value(text, "speed"));
        p.error = url_decode(param_value(text, "error"));
        s.progress.push_back(std::move(p));
        ++s.progress_reports;
        break;
    }
    default:
        return; // pictures and other events: nothing to wake for
    }
    state_changed_.notify_all();
}

} // namespace hubcli
