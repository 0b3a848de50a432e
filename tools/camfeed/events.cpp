/*
 * Turns the agent's event codes into printable lines and into decisions to start or stop
 * publishing. Both take the same code and parameter text. The line depends on nothing else, while
 * ChannelSet carries the watched channels from one Apply call to the next, so events must be
 * applied in the order they arrive.
 */
#include "events.h"

#include <cstdlib>

#include "vidhub_cam.h"
#include "wire_text.h"

namespace camfeed {

namespace {

// The value of "key=" in a parameter text ("" when missing).
std::string param(const std::string &text, const std::string &key)
{
    size_t at = 0;
    while (at <= text.size()) {
        size_t end = text.find(',', at);
        if (end == std::string::npos)
            end = text.size();
        // Compared only at the start of a comma-separated field, so "xch_id=3" does not answer for
        // "ch_id".
        if (text.compare(at, key.size() + 1, key + "=") == 0)
            return text.substr(at + key.size() + 1, end - at - key.size() - 1);
        at = end + 1;
    }
    return "";
}

} // namespace

std::string event_line(int32_t code, const std::string &text)
{
    switch (code) {
    case VIDHUB_CAM_EV_CONNECTED:
        return "connected";
    case VIDHUB_CAM_EV_DISCONNECTED:
        return "disconnected";
    case VIDHUB_CAM_EV_LOGIN_OK:
        return "logged in";
    case VIDHUB_CAM_EV_LOGIN_REFUSED:
        return "login refused";
    case VIDHUB_CAM_EV_SETTIME:
        return "set time: " + text;
    case VIDHUB_CAM_EV_CHANNEL_WANTED:
        return "channel wanted: " + vh::mask_param_value(text, vh::kStreamKeyParam);
    case VIDHUB_CAM_EV_CHANNEL_CLOSED:
        return "channel closed: " + text;
    case VIDHUB_CAM_EV_COMMAND:
        return "camera command: " + text;
    default:
        return "event " + std::to_string(code) + ": " + text;
    }
}

// Wanted 3 gives start, wanted 5 none, closed 3 none and closed 5 stop. A disconnect gives stop
// only if a channel was open.
ChannelSet::Change ChannelSet::Apply(int32_t code, const std::string &text)
{
    if (code == VIDHUB_CAM_EV_DISCONNECTED) {
        const bool had = !open_.empty();
        open_.clear();
        return had ? Change::stop : Change::none;
    }
    if (code != VIDHUB_CAM_EV_CHANNEL_WANTED && code != VIDHUB_CAM_EV_CHANNEL_CLOSED)
        return Change::none;
    const std::string id = param(text, "ch_id");
    char *end = nullptr;
    const long ch = std::strtol(id.c_str(), &end, 10);
    const bool valid = !id.empty() && *end == '\0';
    if (code == VIDHUB_CAM_EV_CHANNEL_WANTED) {
        const bool first = open_.empty();
        // Missing and unreadable numbers share the entry -1, so such a request still starts
        // publishing and a close of the same kind can end it.
        open_.insert(valid ? ch : -1);
        return first ? Change::start : Change::none;
    }
    if (valid)
        open_.erase(ch);
    else
        open_.erase(-1);
    return open_.empty() ? Change::stop : Change::none;
}

} // namespace camfeed
