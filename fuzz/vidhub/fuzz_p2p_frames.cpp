// Arbitrary bytes as a direct camera's data: the P2P frame parser walked as
// the connection walks its receive buffer (resync included), chain
// unscrambling undone by scrambling, and the same bytes in pieces through a
// direct connection whose challenge, if any, comes from the input too.
// Nothing may crash, loop or read outside the bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_input.h"
#include "media_frame.h"
#include "p2p_conn.h"
#include "p2p_frames.h"

namespace {

class Conn : public vh::Tp2p_conn {
public:
    using Tp2p_conn::DoConnected;
    using Tp2p_conn::DoData;
    using Tp2p_conn::DoTick;
    using Tp2p_conn::Tp2p_conn;
};

volatile uint8_t g_sink;

void walk(const std::vector<uint8_t>& bytes, uint8_t seed)
{
    size_t pos = 0;
    for (int guard = 0; pos < bytes.size() && guard < 100000; ++guard) {
        const uint8_t* at = bytes.data() + pos;
        const auto count = static_cast<int32_t>(bytes.size() - pos);
        vh::TP2P_Frame f;
        const int32_t r = vh::ParseP2PFrame(at, count, &f);
        if (r == 0)
            break;  // waits for more
        if (r < 0) {
            const int32_t skip = vh::P2PResyncSkip(at, count);
            if (skip <= 0 || skip > count)
                std::abort();
            pos += static_cast<size_t>(skip);
            continue;
        }
        if (r > count || f.payload != at + vh::kP2PHeaderSize || r != vh::kP2PHeaderSize + f.length)
            std::abort();
        std::vector<uint8_t> block(f.payload, f.payload + f.length);
        const std::vector<uint8_t> scrambled = block;
        vh::ChainUnscramble(block.data(), block.size(), seed);
        const uint8_t* h = nullptr;
        const uint8_t* p = nullptr;
        const int32_t m = vh::ParseFrame(block.data(), static_cast<int32_t>(block.size()), &h, &p);
        if (m > 0 && (m > f.length || p + vh::PayloadLength(h) > block.data() + block.size()))
            std::abort();
        vh::ChainScramble(block.data(), block.size(), seed);
        if (block != scrambled)
            std::abort();
        pos += static_cast<size_t>(r);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Byte 0: the seed constant; byte 1: the piece size of the connection's reads.
    const uint8_t seed = data[0];
    const size_t piece = 1 + data[1] % 64 * 97;
    const std::vector<uint8_t> bytes(data + 2, data + size);
    walk(bytes, seed);

    nettest::TestClock clock;
    Conn c(90000001, "u", "p", "7305", seed, &clock);
    c.OnMediaFrame = [](vh::Text_Media_conn*, const uint8_t* h, const uint8_t* p) {
        // Every byte handed over must be readable.
        for (int i = 0; i < vh::kHeaderSize; ++i)
            g_sink = g_sink ^ h[i];
        for (uint16_t i = 0; i < vh::PayloadLength(h); ++i)
            g_sink = g_sink ^ p[i];
    };
    c.SetActive(true);  // never polled: nothing connects, nothing is sent
    c.DoConnected();
    fuzz::feed_in_pieces(c, bytes, piece, clock);
    return 0;
}
