// The non-blocking socket steps that every server loop of the simulator
// takes: one read, a send of what the socket takes now, no Nagle delay.
#pragma once

#include <cstddef>
#include <string>

namespace mediasim {

inline constexpr size_t kReadBlock = 64 * 1024;

// What one read gave: `count` bytes (0: nothing waiting now), or the end of
// the connection, with its reason in `ended`.
struct ReadResult {
    size_t count = 0;
    std::string ended;
};

// One recv into `block`, which holds kReadBlock bytes.
ReadResult read_some(int fd, char *block);

// Sends out[0, limit) as far as the socket takes it now and erases what
// went; the bytes sent. `failed` gets the reason when the connection broke.
size_t send_some(int fd, std::string &out, size_t limit, std::string &failed);

// Takes an accepted connection out of Nagle's rule: frames and lines are
// written whole, and a live frame must not wait for the peer's delayed ACK.
void set_no_delay(int fd);

} // namespace mediasim
