// read_chunk, find_next_key_frame and align_to_key_frame on fuzzed file bytes
// (a memory file), with the playback state's fixed buffers.
#include "fuzz_input.h"
#include "playback_state.h"
#include "rec_reader.h"

#include <sys/mman.h>
#include <unistd.h>

using namespace dvr;

namespace {

int ignore_report(void *, int, char *text, intptr_t)
{
    // Touch the whole report text as a host would when it copies it.
    volatile std::size_t n = text ? std::strlen(text) : 0;
    (void)n;
    return 0;
}

bool load(feed::Channel &ch, const std::vector<std::uint8_t> &bytes)
{
    const int fd = ::memfd_create("fuzz", MFD_CLOEXEC);
    if (fd < 0)
        return false;
    // A short write counts as a failure, and the descriptor is closed here because the channel has
    // not adopted it yet. Empty input skips the write and gives an empty file.
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return false;
    }
    return ch.file.adopt(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    // Created once and kept for all inputs, so the fields set below are written again on each run.
    static feed::playback_state *s = feed::create_state(&ignore_report, feed::steady_clock());
    constexpr std::uint64_t kBase = 5'000'000'000ULL;
    const std::vector<std::uint8_t> bytes = fuzz::recording_bytes(data, size, kBase);
    const int i = size > 1 ? data[1] % 2 : 0;
    feed::Channel &ch = s->channels[i];
    s->month = 6;
    s->day = 1;
    // The built records count their timestamps up from the same kBase, which ties the start of the
    // recording to 08:00:00.
    ch.base_timestamp = kBase;
    ch.base_seconds = 8 * 3600;
    ch.file_id = 3;
    if (!load(ch, bytes))
        return 0;

    const bool skip = size > 2 && (data[2] & 1);
    feed::Chunk c;
    // The cap ends the run even if the reader keeps returning nonzero.
    for (int k = 0; k < 20000 && feed::read_chunk(*s, i, skip, c) != 0; ++k) {
    }

    ch.file.seek(0);
    for (int k = 0; k < 2000 && feed::find_next_key_frame(ch.file, k > 0) != 0; ++k) {
    }

    // The clock lands 0 to 119 seconds after the base time: a byte of 130 gives 08:00:10.
    // Alignment then starts from the middle of the file, which may lie inside a chunk.
    s->clock = feed::Hms::from_seconds(8 * 3600 + (size > 3 ? data[3] % 120 : 0));
    ch.file.seek(bytes.size() / 2);
    feed::align_to_key_frame(*s, i);
    ch.file.close();
    return 0;
}
