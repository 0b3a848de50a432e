// The direct-camera frame, chain scrambling and the link derivation.
#include "p2p_frames.h"

#include <algorithm>

#include "core_settings.h"
#include "ex_funcs.h"
#include "media_frame.h"

namespace vh {

namespace {

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

// A header at `h` (10 bytes readable) that a resync may stop at.
bool plausible_header(const uint8_t* h)
{
    // The caller must have checked that 10 bytes are readable. Scrambled payload bytes can hold
    // the mark by chance, so the reserved bytes, kind and length are tested too.
    if (h[0] != kP2PMark)
        return false;
    for (int i = 4; i < kP2PHeaderSize; ++i)
        if (h[i] != 0)
            return false;
    const int kind = h[1] & kP2PKindMask;
    const uint16_t len = le16(h + 2);
    if (kind == kP2PKindText)
        return len > 0;
    return kind == kP2PKindMedia && len >= kHeaderSize;
}

}  // namespace

std::string BuildP2PFrame(int kind, const void* payload, size_t n)
{
    if (n > static_cast<size_t>(kP2PMaxPayload) || (payload == nullptr && n != 0))
        return {};
    std::string out(kP2PHeaderSize, '\0');
    out[0] = static_cast<char>(kP2PMark);
    out[1] = static_cast<char>(kP2PKindSentBits | (kind & kP2PKindMask));
    out[2] = static_cast<char>(n & 0xFF);
    out[3] = static_cast<char>(n >> 8 & 0xFF);
    if (n > 0)
        out.append(static_cast<const char*>(payload), n);
    return out;
}

int32_t ParseP2PFrame(const uint8_t* bytes, int32_t count, TP2P_Frame* frame)
{
    if (frame)
        *frame = TP2P_Frame{};
    if (bytes == nullptr || count < 1)
        return 0;
    // Tested before the size, so a wrong first byte is reported even when fewer than 10 bytes have
    // arrived.
    if (bytes[0] != kP2PMark)
        return -1;
    if (count < kP2PHeaderSize)
        return 0;
    const int32_t len = le16(bytes + 2);
    // count is at least 10 here, so the subtraction cannot overflow.
    if (count - kP2PHeaderSize < len)
        return 0;
    if (frame) {
        frame->kind = bytes[1] & kP2PKindMask;
        frame->payload = bytes + kP2PHeaderSize;
        frame->length = len;
    }
    return kP2PHeaderSize + len;
}

int32_t P2PResyncSkip(const uint8_t* bytes, int32_t count)
{
    if (bytes == nullptr || count <= 0)
        return 0;
    // Starting at 1 makes each call drop at least one byte, so a caller that loops on it moves
    // forward.
    for (int32_t k = 1; k < count; ++k) {
        if (bytes[k] != kP2PMark)
            continue;
        // With count 12 and a mark at offset 5 only 7 bytes remain, too few to judge, so 5 is
        // returned and the tail stays for more data.
        if (count - k < kP2PHeaderSize || plausible_header(bytes + k))
            return k;
    }
    return count;
}

void ChainScramble(uint8_t* block, size_t n, uint8_t seed)
{
    n = std::min<size_t>(n, kP2PScrambledBytes);
    if (block == nullptr || n == 0)
        return;
    block[0] ^= seed;
    // Going forward, block[i - 1] is already scrambled: seed 0x5A turns 01 02 03 into 5B 59 5A.
    for (size_t i = 1; i < n; ++i)
        block[i] ^= block[i - 1];
}

void ChainUnscramble(uint8_t* block, size_t n, uint8_t seed)
{
    n = std::min<size_t>(n, kP2PScrambledBytes);
    if (block == nullptr || n == 0)
        return;
    // Going backward, block[i - 1] is still scrambled when it is needed; a forward pass would use
    // restored bytes and give a wrong result. Stopping at 1 also keeps the unsigned index from
    // wrapping.
    for (size_t i = n - 1; i >= 1; --i)
        block[i] ^= block[i - 1];
    block[0] ^= seed;
}

bool DeriveP2PLink(std::string_view challenge, uint8_t seed_constant, std::string* link_key, uint8_t* seed)
{
    if (challenge.size() < kP2PMinChallenge)
        return false;
    std::string key;
    // The tenth character is never used: "ABCDEFGHIJKLM" gives the key "AEIKLM", and a challenge
    // of 9 or 10 characters gives a key of three. With the constant 0x5A the seed is then 'E'
    // (0x45) XOR 0x5A = 0x1F.
    key += challenge[0];
    key += challenge[4];
    key += challenge[8];
    if (challenge.size() > 10)
        key.append(challenge.substr(10));
    // Must come before the move below, which gives up the contents of key.
    if (seed)
        *seed = static_cast<uint8_t>(static_cast<uint8_t>(key[1]) ^ seed_constant);
    if (link_key)
        *link_key = std::move(key);
    return true;
}

std::string p2p_challenge_key()
{
    const std::string key = core_setting(std::string(kP2PKeySetting), std::string(kP2PDefaultKey));
    return key.empty() ? std::string(kP2PDefaultKey) : key;
}

uint8_t p2p_seed_constant()
{
    // The fallback of -1 lies outside 0 to 255, so a setting that yields no number takes the same
    // path to the default seed as one out of range.
    const int64_t v = str_to_int_def(core_setting(std::string(kP2PSeedSetting), ""), -1);
    return v >= 0 && v <= 255 ? static_cast<uint8_t>(v) : kP2PDefaultSeed;
}

}  // namespace vh
