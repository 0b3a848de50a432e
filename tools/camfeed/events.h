// The agent's events as camfeed sees them: one printable line each, and the
// set of channels that clients watch, which decides when to publish.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace camfeed {

// "connected", "camera command: zoom z=1,", ...; the stream key of a channel
// request is shown as "***".
std::string event_line(int32_t code, const std::string &text);

class ChannelSet {
public:
    enum class Change { none, start, stop };
    // Event 10 adds its channel (start when the first), 11 removes it (stop
    // when none is left), 2 forgets them all (stop).
    Change Apply(int32_t code, const std::string &text);
    bool empty() const { return open_.empty(); }

private:
    std::set<long> open_;
};

} // namespace camfeed
