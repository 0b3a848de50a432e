#include "install_layout.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// An installed tree under the test's scratch folder:
// <root>/usr/{bin, lib/<multiarch>/dvrsuite, share/dvrsuite/gis}.
class InstallLayout : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_ = fs::path(DVR_TEST_TMP) / ("install_layout_" + std::to_string(::getpid()));
        fs::remove_all(root_);
        usr_ = (root_ / "usr").string();
        bin_ = usr_ + "/bin";
        fs::create_directories(bin_);
        // The private folder is whatever the build chose; found from bin's prefix.
        lib_ = dvr_library_folder_of(bin_);
        fs::create_directories(lib_);
        fs::create_directories(root_ / "build");
    }
    void TearDown() override
    {
        fs::remove_all(root_);
    }
    static void touch(const fs::path &p)
    {
        fs::create_directories(p.parent_path());
        std::ofstream(p) << "x";
    }

    fs::path root_;
    std::string usr_, bin_, lib_;
};

TEST_F(InstallLayout, PrefixOfTheProgramsAndOfThePrivateFolder)
{
    EXPECT_EQ(dvr_install_prefix_of(bin_), usr_);
    EXPECT_EQ(dvr_install_prefix_of(lib_), usr_);
    EXPECT_EQ(dvr_install_prefix_of("/usr/bin"), "/usr");
    EXPECT_EQ(dvr_install_prefix_of("/bin"), "/");
    EXPECT_EQ(dvr_install_prefix_of("/work/build/bin2"), "");
    EXPECT_EQ(dvr_install_prefix_of("/work/xbin"), "");
    EXPECT_EQ(dvr_install_prefix_of(""), "");
    EXPECT_EQ(lib_.rfind(usr_ + "/lib/", 0), 0u) << lib_;
    EXPECT_EQ(fs::path(lib_).filename(), "dvrsuite");
}

TEST_F(InstallLayout, LibrariesBesideTheProgramWinOverTheInstalledFolder)
{
    const std::string build = (root_ / "build").string();
    // A build folder holds the libraries beside the programs.
    touch(build + "/libvidhub.so");
    EXPECT_EQ(dvr_library_folder_of(build), build);
    // geoview in the private folder finds the libraries beside itself.
    touch(lib_ + "/libvidhub.so");
    EXPECT_EQ(dvr_library_folder_of(lib_), lib_);
    // An installed program in bin/ finds them in the private folder.
    EXPECT_EQ(dvr_library_folder_of(bin_), lib_);
    // A folder of neither layout keeps its own path, which errors then name.
    const std::string other = (root_ / "other").string();
    EXPECT_EQ(dvr_library_folder_of(other), other);
}

TEST_F(InstallLayout, DataBesideTheProgramThenInTheSharedFolder)
{
    const std::string page = "gis/english.html";
    // Nothing anywhere: the beside path names where it was looked for.
    EXPECT_EQ(dvr_data_path_of(lib_, page), lib_ + "/" + page);
    touch(usr_ + "/share/dvrsuite/" + page);
    EXPECT_EQ(dvr_data_path_of(lib_, page), usr_ + "/share/dvrsuite/" + page);
    EXPECT_EQ(dvr_data_path_of(bin_, page), usr_ + "/share/dvrsuite/" + page);
    touch(bin_ + "/" + page);
    EXPECT_EQ(dvr_data_path_of(bin_, page), bin_ + "/" + page);
}

// Points the user's folders at the scratch tree for one test.
class UserFolders : public InstallLayout {
protected:
    void SetUp() override
    {
        InstallLayout::SetUp();
        home_ = (root_ / "home").string();
        ::setenv("XDG_CONFIG_HOME", (home_ + "/cfg").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home_ + "/data").c_str(), 1);
    }
    std::string home_;
};

TEST_F(UserFolders, AnInstalledProgramKeepsItsFilesInTheUsersFolders)
{
    EXPECT_TRUE(dvr_is_installed(bin_));
    EXPECT_TRUE(dvr_is_installed(lib_));
    EXPECT_FALSE(dvr_is_installed((root_ / "build").string()));
    EXPECT_EQ(dvr_writable_folder_of(bin_, DvrUserFolder::config), home_ + "/cfg/dvrsuite/");
    EXPECT_EQ(dvr_writable_folder_of(bin_, DvrUserFolder::data), home_ + "/data/dvrsuite/");
    EXPECT_EQ(dvr_writable_folder_of(lib_, DvrUserFolder::config), home_ + "/cfg/dvrsuite/");
    EXPECT_TRUE(fs::is_directory(home_ + "/cfg/dvrsuite"));
    EXPECT_TRUE(fs::is_directory(home_ + "/data/dvrsuite"));
    // Without the XDG variables: the usual folders under $HOME.
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
    const char *old_home = std::getenv("HOME");
    const std::string saved = old_home ? old_home : "";
    ::setenv("HOME", home_.c_str(), 1);
    EXPECT_EQ(dvr_writable_folder_of(bin_, DvrUserFolder::config), home_ + "/.config/dvrsuite/");
    EXPECT_EQ(dvr_writable_folder_of(bin_, DvrUserFolder::data), home_ + "/.local/share/dvrsuite/");
    ::setenv("HOME", saved.c_str(), 1);
}

TEST_F(UserFolders, AWritableBuildFolderKeepsTheFilesBesideTheProgram)
{
    const std::string build = (root_ / "build").string();
    EXPECT_EQ(dvr_writable_folder_of(build, DvrUserFolder::config), build + "/");
    EXPECT_EQ(dvr_writable_folder_of(build, DvrUserFolder::data), build + "/");
}

TEST_F(UserFolders, AReadOnlyPortableFolderSendsTheFilesToTheUsersFolder)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const std::string build = (root_ / "build").string();
    fs::permissions(build, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(dvr_writable_folder_of(build, DvrUserFolder::config), home_ + "/cfg/dvrsuite/");
    fs::permissions(build, fs::perms::owner_all, fs::perm_options::add);
}

} // namespace
