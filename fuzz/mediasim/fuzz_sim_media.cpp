// The simulator's media port on arbitrary client bytes: requests (live,
// played, downloaded and named files, agent streams), seeks, "speed++",
// uploads and talk frames, in chunks {op, length, bytes}: the op's low bit
// says whether half a second passes (and the session produces what is due)
// after the chunk. What the session queues is a run of whole media frames,
// and a session that refused the bytes stays refused.
#include "fuzz_input.h"
#include "media_frame.h"
#include "media_session.h"
#include "sim_fuzz.h"

#include <chrono>
#include <cstdint>
#include <cstdlib>

namespace {

// Takes the whole frames from the front of `out`; aborts on anything else.
void take_frames(std::string &out)
{
    size_t at = 0;
    while (at < out.size()) {
        const int32_t n = vh::ParseFrame(reinterpret_cast<const uint8_t *>(out.data()) + at,
                                         static_cast<int32_t>(std::min<size_t>(out.size() - at, INT32_MAX)), nullptr,
                                         nullptr);
        if (n < 0)
            std::abort(); // the server sent something that is not a frame
        if (n == 0)
            break; // the rest of a frame comes with the next production
        at += static_cast<size_t>(n);
    }
    out.erase(0, at);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    mediasim::Shared &shared = simfuzz::shared();
    simfuzz::reset_grants();
    static mediasim::MediaOptions options = [] {
        mediasim::MediaOptions o;
        o.uploads.folder = simfuzz::scratch() / "uploads";
        o.uploads.max_bytes = 4096;
        o.talk_dir = simfuzz::scratch() / "talk";
        return o;
    }();
    options.upload_budget.used = 0;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    {
        mediasim::MediaSession session(shared, options, "fuzz", now);
        bool dropped = false;
        fuzz::for_each_chunk(data, size, 0, [&](uint8_t op, const uint8_t *bytes, size_t n) {
            if (dropped)
                return;
            if (!session.Receive(bytes, n)) {
                if (session.drop_reason().empty())
                    std::abort(); // refused without a reason
                dropped = true;
                return;
            }
            if (op & 1) {
                now += std::chrono::milliseconds(500);
                session.Produce(now);
            }
            take_frames(session.output());
        });
    }
    std::error_code ec;
    std::filesystem::remove_all(simfuzz::scratch() / "talk", ec);
    std::filesystem::remove_all(simfuzz::scratch() / "uploads", ec);
    return 0;
}
