// dvrtool's chunk walker on fuzzed recording files (a memory file): every
// chunk it returns keeps the format's limits, the walk ends by itself, and the
// end of the file judged by its chunks is computed on the same bytes.
//
// Input layout: byte 0 picks the channel (0..2), byte 1 the month (6, the
// builder's, when odd), byte 2 the day (1 when odd); the rest is the file,
// raw or built chunk by chunk (see fuzz_input.h).
#include "chunk_walk.h"
#include "fuzz_input.h"
#include "rec_set.h"

#include <sys/mman.h>
#include <unistd.h>

#include <string>

using namespace dvr;

namespace {

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 3)
        return 0;
    const int channel = data[0] % 3;
    const int month = data[1] & 1 ? 6 : data[1] % 13;
    const int day = data[2] & 1 ? 1 : data[2] % 32;
    const std::vector<std::uint8_t> bytes = dvr::fuzz::recording_bytes(data + 3, size - 3, 1'000'000'000ULL);

    const int fd = ::memfd_create("walk", MFD_CLOEXEC);
    if (fd < 0)
        return 0;
    if (!bytes.empty() && ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        ::close(fd);
        return 0;
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    dvrtool::ChunkWalker w;
    if (w.open(path, channel, month, day)) {
        dvrtool::Chunk c;
        std::size_t steps = 0;
        for (dvrtool::Step s; (s = w.next(c)) != dvrtool::Step::end;) {
            check(++steps <= bytes.size()); // every step passes over bytes
            if (s != dvrtool::Step::chunk)
                continue;
            check(c.payload_length >= 0);
            check(c.payload_length <= (c.video ? rec::kMaxPayload : rec::kMaxAudioLength));
            if (c.video)
                check(c.timestamp >= w.base_timestamp() && c.timestamp - w.base_timestamp() <= rec::kMaxSpanUs);
            if (c.has_info)
                check(rec::info_date_fits(c.info, month, day));
        }
        check(w.skipped_bytes() <= bytes.size());
        check(w.next(c) == dvrtool::Step::end);
    }

    dvrtool::RecSet set;
    set.month = month;
    set.day = day;
    dvrtool::SetFile f;
    f.path = path;
    f.times.channel = channel;
    f.times.start = data[1] * 300;
    f.times.frame_rate = data[2] % 40;
    f.suspect_end = true;
    const long long end = dvrtool::covered_end(set, f);
    check(end == -1 || end >= f.times.start);
    ::close(fd);
    return 0;
}
