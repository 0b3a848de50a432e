// Arbitrary bytes as the received data of a recorded-file download, in
// chunks, with new connections between them: frames that stop mid-way,
// lengths that lie, acceptances and refusals, progress bytes of any value.
// The download writes into a scratch folder; once it completes, its file
// must hold exactly the payloads of the media frames of the connection that
// completed it (a file sent again replaces the first copy only when whole),
// and no part file may be left.
//
// Input: chunks of fuzz::for_each_chunk. An op with bit 0 clear hands its
// bytes over as received; with bit 0 set the connection is made again.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "cli_download.h"
#include "ext_mem.h"
#include "fuzz_input.h"
#include "loopback.h"
#include "media_frame.h"

namespace {

namespace fs = std::filesystem;

class Conn : public vh::TCli_Download_Conn {
public:
    using TCli_Download_Conn::DoConnected;
    using TCli_Download_Conn::DoData;
    using TCli_Download_Conn::DoTick;
    using TCli_Download_Conn::TCli_Download_Conn;
};

void remove_scratch_dir();

// A folder of this run under the system's temporary folder, removed at exit.
const fs::path& scratch_dir()
{
    static const fs::path dir = [] {
        std::error_code ec;
        fs::path d = fs::temp_directory_path(ec) / ("fuzz_recorded_download." + std::to_string(::getpid()));
        fs::create_directories(d, ec);
        return d;
    }();
    // Registered once the path exists, so it runs before the path is destroyed.
    static const int removed_at_exit = std::atexit(remove_scratch_dir);
    (void)removed_at_exit;
    return dir;
}

void remove_scratch_dir()
{
    std::error_code ec;
    fs::remove_all(scratch_dir(), ec);
}

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = (scratch_dir() / "r.bin").string();
    const std::string part = vh::TCli_Download_Conn::PartPath(path);
    std::error_code ec;
    fs::remove(path, ec);
    fs::remove(part, ec);

    nettest::TestClock clock;
    std::string received;  // media payloads of the current connection, while the download runs
    {
        Conn conn(vh::kModeDownload, "T", 3, 9, "K", &clock);
        if (!conn.OpenTarget(path, scratch_dir().string()))
            return 0;
        const vh::Text_Media_conn::MediaFrameHook inner = conn.OnMediaFrame;
        conn.OnMediaFrame = [&](vh::Text_Media_conn* sender, const uint8_t* header, const uint8_t* payload) {
            if (!conn.Complete() && !conn.Failed())
                received.append(reinterpret_cast<const char*>(payload), vh::PayloadLength(header));
            inner(sender, header, payload);
        };
        conn.OnDownloadProgress = [](const std::string&, const std::string&, int32_t, int32_t, int32_t percent,
                                     int32_t speed) {
            if (percent < 0 || percent > 100 || speed < 0)
                __builtin_trap();
        };
        conn.SetActive(true);  // never polled: nothing connects
        conn.DoConnected();
        fuzz::for_each_chunk(data, size, 0, [&](uint8_t op, const uint8_t* bytes, size_t n) {
            if (conn.Complete() || conn.Failed())
                return;
            if (op & 1) {
                conn.DoConnected();  // the server sends the file again from its start
                received.clear();
                return;
            }
            conn.ReceiveBuffer()->Write(bytes, static_cast<int64_t>(n));
            conn.DoData(conn.ReceiveBuffer());
            conn.HandleBuffered();
            clock.advance(500);
            conn.DoTick();
        });
        if (conn.Failed())
            __builtin_trap();  // the scratch folder takes every write
        if (conn.Complete()) {
            if (slurp(path) != received || fs::exists(part, ec))
                __builtin_trap();
        }
    }
    return 0;
}
