// The channel scan with name repair, and opening a channel file, on a fuzzed
// file in a temporary folder. The input is tiled so that files reach the
// sizes at which the repair reads its blocks.
#include "fuzz_input.h"
#include "playback_state.h"
#include "rec_reader.h"
#include "rec_scan.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace dvr;
namespace fs = std::filesystem;

namespace {

int ignore_report(void *, int, char *, intptr_t) { return 0; }

// A fresh folder per input, removed when the input is done (the fuzzer may
// end the process without running exit handlers).
class Folder {
public:
    Folder()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/dvrfeed-fuzz-XXXXXX";
        if (!::mkdtemp(templ.data()))
            std::abort();
        path = templ;
    }
    ~Folder()
    {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    fs::path path;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static feed::playback_state *s = feed::create_state(&ignore_report, feed::steady_clock());
    const Folder folder;
    const fs::path &dir = folder.path;

    std::vector<std::uint8_t> bytes = fuzz::recording_bytes(data, size, 5'000'000'000ULL);
    const std::size_t want = size > 2 ? static_cast<std::size_t>(data[2] % 4) * 70000 : 0;
    for (std::size_t n = bytes.size(); n > 0 && bytes.size() < want;)
        bytes.insert(bytes.end(), bytes.begin(), bytes.begin() + static_cast<long>(std::min(n, want - bytes.size())));

    static const char *const kEnds[] = {"------", "080000", "090101", "070000", "0-0000", "090000", "999999", "000000"};
    const char *end = kEnds[size > 1 ? data[1] % 8 : 0];
    const std::string name = std::string("110601-080000-") + end + "-1000p.h264";
    {
        std::ofstream out(dir / name, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    for (feed::Channel &ch : s->channels)
        ch.present = false;
    s->folder = dir.string();
    s->date_prefix = "110601";
    s->extension = "h264";
    s->month = 6;
    s->day = 1;
    // The file was written just now: a clock an hour on and no wait let the
    // repair read it as a settled file.
    feed::WriteWatch settled;
    settled.now = [] { return std::chrono::system_clock::now() + std::chrono::hours(1); };
    settled.wait = [](std::chrono::milliseconds) {};
    if (feed::channel_scan(*s, settled) > 0) {
        feed::OpenedFile f;
        if (feed::open_channel_file(*s, 0, 8 * 3600, f)) {
            feed::Chunk c;
            for (int k = 0; k < 2000 && feed::read_chunk(*s, 0, false, c) != 0; ++k) {
            }
            s->channels[0].file.close();
        }
    }
    return 0;
}
