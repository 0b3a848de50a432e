// The direct-camera (P2P) wire: every message travels in a 10-byte frame.
//
//   offset 0  1 byte   0xEC
//          1  1 byte   kind in bits 0-3: 1 text, 2 media (sent as 0x11, 0x12)
//          2  2 bytes  payload length, unsigned little-endian
//          4  6 bytes  reserved, sent as 0
//         10  length   payload
//
// A text payload is scramble_text(text, key): the challenge key for the
// camera's first text (the challenge), the link key for everything after it.
// A media payload is a complete media frame (media_frame.h) whose first 50
// bytes are chain-scrambled with the seed.
//
// Link: the camera's challenge unscrambles to a text C of at least 9
// characters; link key = C[1] C[5] C[9] (1-based) followed by C from the 11th
// character on; seed = (link key's 2nd character) XOR the seed constant.
// The challenge key and the seed constant are settings shared with the
// cameras ("direct_camera_key", "direct_camera_seed" in vidhub.ini).
#ifndef VIDHUB_NET_P2P_FRAMES_H
#define VIDHUB_NET_P2P_FRAMES_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vh {

// Cameras reached directly rather than through a media server.
inline constexpr int32_t kFirstDirectCamera = 90000000;
inline constexpr int32_t kLastDirectCamera = 99999999;
inline constexpr bool IsDirectCameraId(int32_t cam)
{
    return cam >= kFirstDirectCamera && cam <= kLastDirectCamera;
}

inline constexpr uint8_t kP2PMark = 0xEC;
inline constexpr int32_t kP2PHeaderSize = 10;
inline constexpr int32_t kP2PMaxPayload = 65535;
inline constexpr uint8_t kP2PKindMask = 0x0F;
inline constexpr uint8_t kP2PKindSentBits = 0x10;  // the high bits of byte 1 as sent
inline constexpr int kP2PKindText = 1;
inline constexpr int kP2PKindMedia = 2;
// Chain scrambling covers this many leading bytes of a media payload.
inline constexpr int32_t kP2PScrambledBytes = 50;
// A challenge that unscrambles to fewer characters gives no link.
inline constexpr size_t kP2PMinChallenge = 9;

inline constexpr std::string_view kP2PKeySetting = "direct_camera_key";
inline constexpr std::string_view kP2PSeedSetting = "direct_camera_seed";
inline constexpr std::string_view kP2PDefaultKey = "7305";
inline constexpr uint8_t kP2PDefaultSeed = 0x5A;

// One parsed frame; payload points into the parsed bytes.
struct TP2P_Frame {
    int kind = 0;  // bits 0-3 of byte 1
    const uint8_t* payload = nullptr;
    int32_t length = 0;
};

// Header and payload as one block; empty when n is above 65,535 or the
// payload is missing while n is not 0.
std::string BuildP2PFrame(int kind, const void* payload, size_t n);

// Looks at the front of `bytes`:
//   0            fewer than 10 bytes, or the payload is incomplete;
//   10 + length  a complete frame, described in *frame;
//   -1           the first byte is not 0xEC.
int32_t ParseP2PFrame(const uint8_t* bytes, int32_t count, TP2P_Frame* frame);

// For a buffer that does not begin with a frame: how many leading bytes to
// drop so that it begins at the next 0xEC that starts a plausible header
// (kind 1 or 2, reserved bytes 0, a media length that holds a media frame
// header, a text length that is not 0). A 0xEC too close to the end to be
// judged is kept; without any candidate every byte goes. At least 1 when
// count > 0.
int32_t P2PResyncSkip(const uint8_t* bytes, int32_t count);

// In place over the first min(n, 50) bytes: forward, byte 0 with the seed,
// then byte i with the scrambled byte i - 1; unscrambling runs backward.
void ChainScramble(uint8_t* block, size_t n, uint8_t seed);
void ChainUnscramble(uint8_t* block, size_t n, uint8_t seed);

// The link of an unscrambled challenge; false (outputs untouched) when it is
// shorter than 9 characters.
bool DeriveP2PLink(std::string_view challenge, uint8_t seed_constant, std::string* link_key, uint8_t* seed);

// The settings, with the built-in defaults when absent, empty or (seed)
// not a number from 0 to 255 (decimal, or hexadecimal after "0x").
std::string p2p_challenge_key();
uint8_t p2p_seed_constant();

}  // namespace vh

#endif
