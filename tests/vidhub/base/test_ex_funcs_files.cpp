// File helpers of the core: append_line, log_line, force_folders,
// host_folder and the INI section reader.
#include "ex_funcs.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// The tests that write files build their paths under dir_ from the base class. Those that need no
// files use plain TEST instead.
class FileHelpers : public filetest::TempFolder {};

using filetest::slurp;

TEST_F(FileHelpers, AppendLineAddsCrLfAndSkipsShortLines)
{
    const std::string f = (dir_ / "log.txt").string();
    EXPECT_EQ(vh::append_line("x", f), 0);  // one character: nothing, not even a file
    EXPECT_FALSE(fs::exists(f));
    // Two characters are the shortest line that gets written.
    EXPECT_EQ(vh::append_line("ab", f), 0);
    EXPECT_EQ(vh::append_line("", f), 0);
    EXPECT_EQ(vh::append_line("second", f), 0);
    // The one-character and empty lines have left no trace, not even a bare line end. As
    // append_line returns 0 in each case here, only the file's content tells what was written.
    EXPECT_EQ(slurp(f), "ab\r\nsecond\r\n");
    EXPECT_EQ(vh::append_line("lost", (dir_ / "no" / "such" / "f").string()), 0);  // error ignored
}

TEST(LogLineText, NoLeadingZerosExceptYear)
{
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so month 0 prints as 1.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 5;
    t.tm_hour = 0;
    t.tm_min = 7;
    t.tm_sec = 9;
    EXPECT_EQ(vh::log_line_text(t, 42, "rls", "k=***"), "2026-1-5 0:7:9.42 [rls] k=***");
    // The year is the one number filled up to four digits: 999 is stored as -901 and prints as
    // 0999. Milliseconds stay unpadded too, so 42 prints as ".42" and 0 as ".0".
    t.tm_year = 999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    EXPECT_EQ(vh::log_line_text(t, 0, "", ""), "0999-12-31 23:59:59.0 [] ");
}

TEST_F(FileHelpers, LogLineGoesToFileAndStdout)
{
    const std::string f = (dir_ / "core.log").string();
    ::testing::internal::CaptureStdout();
    vh::log_line(f, "rls", "hello there");
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string file = slurp(f);
    ASSERT_GE(file.size(), 2u);
    EXPECT_EQ(file.substr(file.size() - 2), "\r\n");
    EXPECT_EQ(out.back(), '\n');
    // Both outputs carry the same line, time included, and differ only in the ending: two
    // characters come off the file's text and one off stdout's.
    EXPECT_EQ(file.substr(0, file.size() - 2), out.substr(0, out.size() - 1));
    EXPECT_NE(out.find(" [rls] hello there\n"), std::string::npos);
    // "yyyy-m-d h:n:s.z" in front: four-digit year, then a dash.
    EXPECT_EQ(out[4], '-');

    ::testing::internal::CaptureStdout();
    // An empty file name turns the file off and leaves stdout on.
    vh::log_line("", "c", "only stdout");
    EXPECT_NE(::testing::internal::GetCapturedStdout().find("[c] only stdout"), std::string::npos);
}

TEST_F(FileHelpers, ForceFoldersCreatesParentsAndIgnoresFailures)
{
    const fs::path deep = dir_ / "a" / "b" / "c";
    vh::force_folders(deep.string());
    EXPECT_TRUE(fs::is_directory(deep));
    vh::force_folders(deep.string());  // exists: nothing
    // Joining with an empty name adds a trailing slash, which must not be taken for one more
    // folder.
    vh::force_folders((deep / "").string());
    // The temporary stream closes at the end of this statement, so the file is in place before the
    // next call runs into it.
    std::ofstream(dir_ / "file") << "x";
    vh::force_folders((dir_ / "file" / "sub").string());  // a file in the way: ignored
    EXPECT_FALSE(fs::exists(dir_ / "file" / "sub"));
    vh::force_folders("");
}

TEST(HostFolder, FolderOfTheRunningProgram)
{
    std::string f = vh::host_folder();
    ASSERT_FALSE(f.empty());
    // The slash at the end lets callers add a file name directly, as the next check does.
    EXPECT_EQ(f.back(), '/');
    // This ties the test to the name of its own program: it fails if the build target is renamed.
    EXPECT_TRUE(fs::exists(f + "test_ex_funcs_files"));
}

TEST_F(FileHelpers, IniSectionInFileOrder)
{
    const fs::path f = dir_ / "cams.ini";
    // Binary mode keeps the CR LF pairs as written on every platform. The last sections end their
    // lines with LF alone, so both endings are read.
    std::ofstream(f, std::ios::binary) << "; comment\r\n"
                                          "[other]\r\n"
                                          "x=1\r\n"
                                          "[Cams]\r\n"
                                          "zeta = 3\r\n"
                                          "alpha=a=b\r\n"
                                          "\r\n"
                                          "no equals sign\r\n"
                                          "empty=\r\n"
                                          "=orphan\r\n"
                                          "[next]\n"
                                          "y=2\n"
                                          "[CAMS]\n"
                                          "late=1\n";
    // Entries come in file order, not sorted. Blanks around the equals sign go, and the first
    // equals sign splits the line, so "a=b" survives as a value. An empty value is kept, while a
    // line without a key or without an equals sign is dropped. The section name ignores case, but
    // the later [CAMS] adds nothing: reading ends with the first matching section.
    std::vector<std::string> want = {"zeta=3", "alpha=a=b", "empty="};
    EXPECT_EQ(vh::read_ini_section(f.string(), "cams"), want);
    EXPECT_EQ(vh::read_ini_section(f.string(), "next"), std::vector<std::string>{"y=2"});
    EXPECT_TRUE(vh::read_ini_section(f.string(), "none").empty());
    // A missing file looks the same to the caller as a missing section.
    EXPECT_TRUE(vh::read_ini_section((dir_ / "missing.ini").string(), "cams").empty());
}

}  // namespace
