// dvrtool's set discovery on a fuzzed folder: file names and contents come
// from the input; the set found keeps its channels and files in order, and
// the end of every file is judged by its chunks without a fault.
//
// Input layout: the folder's files as recording_folder (fuzz_input.h) takes
// them; the first file is the one asked about.
#include "chunk_walk.h"
#include "fuzz_input.h"
#include "fuzz_scratch.h"
#include "rec_set.h"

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
    const ::fuzz::ScratchFolder folder;
    const std::string first = dvr::fuzz::recording_folder(folder.path(), data, size, 1'000'000'000ULL);
    if (first.empty())
        return 0;

    dvrtool::RecSet set;
    try {
        set = dvrtool::find_set((folder.path() / first).string());
    } catch (const dvrtool::ToolError &) {
        return 0; // refused with a message: what the tool prints
    }
    check(!set.channels.empty());
    int last_index = -1;
    for (const dvrtool::Channel &c : set.channels) {
        check(c.index > last_index && c.index < rec::kMaxChannels && !c.files.empty());
        last_index = c.index;
        for (std::size_t i = 0; i < c.files.size(); ++i) {
            const dvrtool::SetFile &f = c.files[i];
            check(f.times.channel == c.index);
            check(i == 0 || c.files[i - 1].times.start <= f.times.start);
            const long long end = dvrtool::covered_end(set, f);
            check(!f.suspect_end || end == -1 || end >= f.times.start);
            dvrtool::hms(end);
        }
    }
    return 0;
}
