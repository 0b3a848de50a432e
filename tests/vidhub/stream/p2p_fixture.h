// Helpers of the direct-camera tests: the camera's side of the wire (its
// challenge, its scrambled texts and media) and a reader of the P2P frames
// that the client sends.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <vector>

#include "loopback.h"
#include "media_frame.h"
#include "p2p_frames.h"
#include "wire_text.h"

namespace p2ptest {

inline const std::string kChallengeKey = "K3y9";
inline constexpr uint8_t kSeedConstant = 0x5A;
// A 16-character challenge: link key "AEIKLMNOP", seed 'E' ^ 0x5A.
inline const std::string kChallenge = "ABCDEFGHIJKLMNOP";
inline const std::string kLinkKey = "AEIKLMNOP";
inline constexpr uint8_t kSeed = 'E' ^ kSeedConstant;

// A text frame scrambled under `key`.
inline std::string text_msg(const std::string& text, const std::string& key = kLinkKey)
{
    const std::string s = vh::scramble_text(text, key);
    return vh::BuildP2PFrame(vh::kP2PKindText, s.data(), s.size());
}

inline std::string challenge_msg(const std::string& challenge = kChallenge)
{
    return text_msg(challenge, kChallengeKey);
}

// A media frame of `type`, chain-scrambled with the seed.
inline std::string media_msg(int type, const std::string& payload, uint8_t seed = kSeed, int rate = 25)
{
    std::vector<uint8_t> f = vh::BuildMediaFrame(type, rate, 0, reinterpret_cast<const uint8_t*>(payload.data()),
                                                 payload.size());
    vh::ChainScramble(f.data(), f.size(), seed);
    return vh::BuildP2PFrame(vh::kP2PKindMedia, f.data(), f.size());
}

struct Msg {
    int kind = 0;
    std::string payload;  // as sent: scrambled
};

// Reads whole P2P frames from the camera side of a loopback connection.
class P2PReader {
public:
    explicit P2PReader(nettest::Peer* peer) : peer_(peer) {}
    // The next frame; nullopt when the client closed or nothing whole came in time.
    std::optional<Msg> Next(int max_ms = nettest::kWaitMs)
    {
        const int64_t end = nettest::real_ms() + max_ms;
        for (;;) {
            vh::TP2P_Frame f;
            const int32_t r = vh::ParseP2PFrame(reinterpret_cast<const uint8_t*>(pending_.data()),
                                                static_cast<int32_t>(pending_.size()), &f);
            if (r > 0) {
                Msg m{f.kind, std::string(reinterpret_cast<const char*>(f.payload), static_cast<size_t>(f.length))};
                pending_.erase(0, static_cast<size_t>(r));
                return m;
            }
            if (r < 0) return std::nullopt;  // the client broke the framing
            const int64_t left = end - nettest::real_ms();
            pollfd p{peer_->fd(), POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t got = ::recv(peer_->fd(), buf, sizeof buf, 0);
            if (got <= 0) return std::nullopt;
            pending_.append(buf, static_cast<size_t>(got));
        }
    }
    // The next text unscrambled under `key`, or "<none>".
    std::string NextText(int max_ms = nettest::kWaitMs, const std::string& key = kLinkKey)
    {
        const std::optional<Msg> m = Next(max_ms);
        return m && m->kind == vh::kP2PKindText ? vh::unscramble_text(m->payload, key) : std::string("<none>");
    }

private:
    nettest::Peer* peer_;
    std::string pending_;
};

}  // namespace p2ptest
