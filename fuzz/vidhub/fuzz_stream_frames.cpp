// Arbitrary bytes as a stream connection's received data, in pieces, handed
// to the stream thread's media frame handler: frames that stop mid-way,
// lengths that lie, text frames that are too long, info records of any
// length, bytes that are no frame at all. Nothing may crash or loop.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "cli_media_conns.h"
#include "cli_media_thread.h"
#include "fuzz_input.h"
#include "media_frame.h"

namespace {

class Conn : public vh::Text_Media_conn {
public:
    using Text_Media_conn::DoData;
    using Text_Media_conn::DoTick;
    using Text_Media_conn::Text_Media_conn;
};

class Thread : public vh::TMedia_conn_Thread {
public:
    using TMedia_conn_Thread::TMedia_conn_Thread;
    void Resume() override {}  // never launched: the input drives it
};

volatile uint8_t g_sink;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    // Byte 0: piece size and whether small inputs are repeated past the
    // resync threshold; byte 1: the stream's file id.
    const size_t piece = 1 + data[0] % 64 * 97;
    std::vector<uint8_t> bytes(data + 2, data + size);
    if ((data[0] & 0x80) && !bytes.empty() && bytes.size() < 4096)
        while (bytes.size() <= static_cast<size_t>(vh::kResyncAbove))
            bytes.insert(bytes.end(), data + 2, data + size);

    nettest::TestClock clock;
    auto* t = new Thread(&clock);
    auto conn = std::make_unique<Conn>(vh::kModePlay, "T", 5, data[1] % 3, "K", &clock);
    Conn* c = conn.get();
    c->OnStreamEvent = [](int32_t, int32_t, int32_t, int32_t code, const void* p, int32_t len) {
        // Every byte an event hands over must be readable.
        const uint8_t* b = static_cast<const uint8_t*>(p);
        if (code == vh::kStreamEvType11 || code == vh::kStreamEvAudio)
            b = static_cast<const vh::TStream_Frame*>(p)->payload;
        if (b != nullptr && len > 0 && code != vh::kStreamEvFrameCount)
            for (int32_t i = 0; i < len; ++i)
                g_sink = g_sink ^ b[i];
    };
    c->SetActive(true);  // never polled: nothing connects
    t->SetIds(5, data[1] % 3, vh::kModePlay);
    t->SetConnection(std::move(conn));

    fuzz::feed_in_pieces(*c, bytes, piece, clock);
    t->Close();  // never launched: freed here with its connection
    return 0;
}
