// Arbitrary media frames for a named-file download that is not connected: the
// frame handler parses each block and writes it into a temporary file. Input:
// records of [type byte][length, 2 bytes little-endian][payload]. Every block
// that the parser accepts with status 0 and a total size above 0, handled
// (as a batch of its own) before the download completed or failed, must read back from the file at
// its offset (checked for offsets below 1 MiB; farther ones only must not
// crash). The file lies in the process's scratch folder, removed after each input.
#include "cli_download.h"

#include "fuzz_scratch.h"

#include "media_frame.h"
#include "share_file.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fuzz::ScratchFolder scratch;
    const std::string path = (scratch.path() / "named.bin").string();
    vh::TCli_Download_Conn conn(vh::kModeNamedFile, "T", 1, 1, "K");
    conn.SetNamedFile("x.h264");
    if (!conn.OpenTarget(path, scratch.path().string()))
        return 0;
    size_t pos = 0;
    while (pos + 3 <= size) {
        const uint8_t type = data[pos];
        size_t n = data[pos + 1] | static_cast<size_t>(data[pos + 2]) << 8;
        pos += 3;
        if (n > size - pos)
            n = size - pos;
        const std::vector<uint8_t> frame = vh::BuildMediaFrame(type, 0, 0, data + pos, n);
        pos += n;
        if (frame.empty())
            continue;
        const bool was_complete = conn.Complete();
        conn.HandleNamedFrame(frame.data(), frame.data() + vh::kHeaderSize);
        conn.EndOfFrames();  // each frame is a batch of its own here
        // A write that fails (an offset beyond what the file system takes)
        // ends the download: nothing after it is written.
        if (conn.Failed())
            break;

        vh::TNamed_Block b;
        if (was_complete || vh::FrameType(frame.data()) != vh::kNamedBlockType ||
            !vh::ParseNamedBlock(frame.data() + vh::kHeaderSize, n, &b) || b.status != 0 || b.total == 0 ||
            b.offset >= (1u << 20) || b.length == 0)
            continue;
        auto back = vh::TShareFile::OpenForReading(path);
        if (!back)
            std::abort();
        std::vector<uint8_t> got(b.length);
        back->Seek(static_cast<int64_t>(b.offset));
        if (back->Read(got.data(), b.length) != b.length || std::memcmp(got.data(), b.data, b.length) != 0)
            std::abort();
    }
    return 0;
}
