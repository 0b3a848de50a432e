// The stored-camera file reader on arbitrary files: the input is the file
// "p2p_cam_info.sav" in a scratch folder (on /dev/shm when there is one, else
// under the temporary folder) that each input creates and removes. Listing
// gives one record per entry of its section with zero-terminated texts;
// entries' cameras can be looked up; when the first byte is odd, a camera
// saved into the file reads back and is gone again after its delete.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "stored_cams.h"

namespace {

namespace fs = std::filesystem;

// Saves sync the file and its folder: on a memory file system that is cheap.
fs::path scratch_folder()
{
    std::error_code ec;
    const fs::path base = fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
    return base / ("fuzz_stored_cams." + std::to_string(getpid()));
}

int32_t g_count = -1;

void on_event(int32_t code, void* data, int32_t len)
{
    if (code != VIDHUB_EV_STORED_CAMERAS || !data || len < 0)
        std::abort();
    const TCamlist_Ex* first = *static_cast<TCamlist_Ex**>(data);
    for (int32_t i = 0; i < len; ++i) {
        const TCamlist_Ex& r = first[i];
        if (r.name[sizeof r.name - 1] != 0 || r.group_name[sizeof r.group_name - 1] != 0 || r.state != 0 ||
            r.group_id != 0)
            std::abort();
    }
    g_count = len;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const fs::path folder = scratch_folder();
    fs::create_directories(folder);
    vh::TStored_Cams cams(folder.string(), on_event);
    if (FILE* f = std::fopen(cams.file_path().c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    g_count = -1;
    cams.ListStoredCameras();
    if (g_count < 0 || size_t(g_count) != cams.list().size())
        std::abort();
    // Each look-up reads the file again: the first few entries stand for all.
    const std::vector<TCamlist_Ex> list = cams.list();
    for (size_t i = 0; i < list.size() && i < 3; ++i)
        (void)cams.LookupCamera("cam_id=" + std::to_string(list[i].cam_id) + ",");

    const std::string cam = "cam_id=90000001,cam_ip=10.0.0.9,cam_user=u%2Cx,cam_pass=p w,";
    // Every read zero-fills the reader's whole 4 MiB bound, so only inputs
    // whose first byte is odd take the round trip (five more reads).
    if (size > 0 && (data[0] & 1) && cams.SaveCamera(cam)) {
        const vh::TStored_Login got = cams.LookupCamera("cam_id=90000001,");
        if (got.cam_ip != "10.0.0.9" || got.cam_user != "u,x" || got.cam_pass != "p w")
            std::abort();
        if (!cams.SaveCamera("cam_id=90000001,cam_ip=,") || !cams.LookupCamera("cam_id=90000001,").cam_ip.empty())
            std::abort();
    }
    std::error_code ec;
    fs::remove_all(folder, ec);  // nothing is left behind between inputs
    return 0;
}
