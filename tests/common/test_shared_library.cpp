/*
 * Checks loading the feed library at run time and looking up its exports. A library object either
 * loads or keeps the reason in error(), and bind() answers by its result while setting the
 * caller's function pointer. open_kept() is held to the same outcome, but returns null on failure
 * and puts the reason in the caller's string.
 */
#include "shared_library.h"

#include "dvrfeed.h"
#include "program_folder.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string kFeed = std::string(DVR_BIN_DIR) + "/libdvrfeed.so";

TEST(SharedLibrary, BindsTheExportsOfALibraryOpenedByAbsolutePath)
{
    DvrSharedLibrary lib(kFeed);
    ASSERT_TRUE(lib.loaded()) << lib.error();
    // decltype takes the pointer's type from the header without calling the function, so the
    // declared signature is used.
    decltype(&common_interface_cmd) cmd = nullptr;
    EXPECT_TRUE(lib.bind("common_interface_cmd", cmd));
    EXPECT_NE(cmd, nullptr);
    EXPECT_EQ(lib.error(), "");
}

TEST(SharedLibrary, OpenKeptGivesALoadedLibrary)
{
    std::string error;
    const auto lib = DvrSharedLibrary::open_kept(kFeed, error);
    ASSERT_NE(lib, nullptr) << error;
    decltype(&common_interface_cmd) cmd = nullptr;
    EXPECT_TRUE(lib->bind("common_interface_cmd", cmd));
    EXPECT_EQ(error, "");
}

TEST(SharedLibrary, AMissingExportNamesTheLibraryAndTheSymbol)
{
    DvrSharedLibrary lib(kFeed);
    ASSERT_TRUE(lib.loaded()) << lib.error();
    void (*fn)() = +[] {}; // a failed bind clears what was there
    EXPECT_FALSE(lib.bind("no_such_export", fn));
    EXPECT_EQ(fn, nullptr);
    // The message carries only the file name, though the library was opened by its full path.
    EXPECT_EQ(lib.error(), "libdvrfeed.so lacks the export no_such_export");
}

TEST(SharedLibrary, OpensNothingButAnExistingAbsolutePath)
{
    struct Case {
        std::string path;
        std::string in_error;
    };
    // The last path is absolute but has no file behind it, so its error must name that file.
    const Case cases[] = {
        {"libdvrfeed.so", "not an absolute path"}, // never through the search path
        {"", "not an absolute path"},
        {std::string(DVR_BIN_DIR) + "/libnothing_here.so", "libnothing_here.so"},
    };
    for (const Case &c : cases) {
        DvrSharedLibrary lib(c.path);
        EXPECT_FALSE(lib.loaded()) << c.path;
        EXPECT_NE(lib.error().find(c.in_error), std::string::npos) << c.path << ": " << lib.error();
        void (*fn)() = nullptr;
        EXPECT_FALSE(lib.bind("common_interface_cmd", fn)) << c.path;
        // open_kept gives nothing but the same reason.
        std::string error;
        EXPECT_EQ(DvrSharedLibrary::open_kept(c.path, error), nullptr) << c.path;
        EXPECT_EQ(error, lib.error()) << c.path;
    }
}

TEST(SharedLibrary, BesideProgramIsInTheProgramsFolder)
{
    // With an empty folder the next check would expect just "/libx.so" and prove little.
    ASSERT_NE(dvr_program_folder(), "");
    EXPECT_EQ(DvrSharedLibrary::beside_program("libx.so"), dvr_program_folder() + "/libx.so");
}

} // namespace
