// libdvrfeed.so as the player loads it: by absolute path, three exports by name,
// nothing else visible.
#include "dvrfeed.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <string>

namespace {

TEST(Exports, TheLibraryOffersExactlyTheThreeEntryPoints)
{
    const std::string path = std::string(DVR_BIN_DIR) + "/libdvrfeed.so";
    // RTLD_NOW resolves the library's undefined functions at once, so a missing one fails here and
    // not at a later call.
    void *lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // decltype takes the signature from the header without calling or linking the function.
    auto init = reinterpret_cast<decltype(&common_interface_init)>(dlsym(lib, "common_interface_init"));
    auto destroy = reinterpret_cast<decltype(&common_interface_destroy)>(dlsym(lib, "common_interface_destroy"));
    auto cmd = reinterpret_cast<decltype(&common_interface_cmd)>(dlsym(lib, "common_interface_cmd"));
    ASSERT_TRUE(init && destroy && cmd);
    // The C++ names are mangled and include the parameter types, so a changed signature needs a
    // new string here.
    for (const char *hidden : {"param_get_text", "_ZN3dvr4feed10read_chunkERNS0_14playback_stateEibRNS0_5ChunkE",
                               "_ZN3dvr4feed12create_stateEPFiPviPclERNS0_5ClockE"})
        EXPECT_EQ(dlsym(lib, hidden), nullptr) << hidden;

    void *h = init(nullptr);
    ASSERT_NE(h, nullptr);
    char text[] = "speed=2,";
    EXPECT_EQ(cmd(h, DVR_CMD_SPEED, text, 0), 1);
    EXPECT_EQ(cmd(h, 99, text, 0), 0);
    EXPECT_EQ(cmd(h, DVR_CMD_STOP, nullptr, 0), 0);
    // The handle must be released before dlclose, as destroy points into the library.
    EXPECT_EQ(destroy(h), 0);
    dlclose(lib);
}

} // namespace
