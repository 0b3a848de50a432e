// The session's downloads: the event-107 text, the half-second start that
// needs a known media file server, and a named file downloaded end to end
// from a server on 127.0.0.1 with its progress texts.
#include "session_downloads.h"

#include "cli_download.h"
#include "delay_exec.h"
#include "ex_funcs.h"
#include "loopback.h"
#include "media_frame.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The name is reduced to the part after its last slash or backslash, while the path is kept whole.
// Both are URL-encoded, so a comma inside a name, as in "b,c", becomes %2C and cannot be taken for
// a field separator. The double comma after fname is part of the expected text.
TEST(DownloadProgressText, Table)
{
    const struct {
        const char *name, *path;
        int32_t cam, file, percent, speed;
        const char* expect;
    } rows[] = {
        {"a/b/x y.h264", "/tmp/d l/x y.h264", 3, 1, 50, 7,
         "saveto=%2Ftmp%2Fd+l%2Fx+y.h264,fname=x+y.h264,,cam_id=3,file_id=1,percent=50,speed=7,"},
        {"/tmp/rec.h264", "/tmp/rec.h264", 12, 345, 100, 0,
         "saveto=%2Ftmp%2Frec.h264,fname=rec.h264,,cam_id=12,file_id=345,percent=100,speed=0,"},
        {"a\\b,c", "x", -1, 0, 0, 2147483647, "saveto=x,fname=b%2Cc,,cam_id=-1,file_id=0,percent=0,speed=2147483647,"},
    };
    for (const auto& r : rows)
        EXPECT_EQ(vh::download_progress_text(r.name, r.path, r.cam, r.file, r.percent, r.speed), r.expect) << r.name;
}

class SessionDownloads : public filetest::TempFolder {
protected:
    // The base class goes first because the download folder is placed under its dir_. The callback
    // takes the lock since reports may come from another thread than the test's.
    void SetUp() override
    {
        TempFolder::SetUp();
        dl_ = std::make_unique<vh::TSession_Downloads>((dir_ / "download").string(), [this](const std::string& t) {
            std::lock_guard<std::mutex> g(lock_);
            texts_.push_back(t);
        });
    }
    // The downloads end before the folder is removed, and while the lock and the texts their
    // callback uses still exist.
    void TearDown() override
    {
        dl_.reset();
        TempFolder::TearDown();
    }
    // Every delayed start given so far has run.
    static bool starts_ran()
    {
        // When every worker of the pool is idle, no start is still waiting out its delay. The
        // result is false if that does not happen in time, so callers assert it.
        return nettest::wait_until([] { return vh::delay_pool_idle() == vh::delay_pool_size(); });
    }
    // Returns a copy taken under the lock, which the test can read while further reports arrive.
    std::vector<std::string> texts()
    {
        std::lock_guard<std::mutex> g(lock_);
        return texts_;
    }

    std::mutex lock_;
    std::vector<std::string> texts_;
    std::unique_ptr<vh::TSession_Downloads> dl_;
};

TEST_F(SessionDownloads, StartsOnlyOnceTheMediaFileServerIsKnown)
{
    EXPECT_TRUE(fs::is_directory(dir_ / "download"));
    nettest::Listener listener;
    dl_->SessionToken("T1");
    dl_->Download(2, 4, (dir_ / "early.h264").string());  // no "get_mfs" reply yet
    // The checks that nothing started mean something only after the delay has passed; before it
    // the count would be 0 in any case.
    ASSERT_TRUE(starts_ran());
    EXPECT_EQ(dl_->task().Count(), 0u);
    EXPECT_FALSE(fs::exists(dir_ / "early.h264"));

    dl_->MediaFileServer(listener.address(), "K1");
    EXPECT_TRUE(dl_->MediaFileServerKnown());
    dl_->Download(2, 4, (dir_ / "sub" / "late.h264").string());
    ASSERT_TRUE(nettest::wait_until([&] { return dl_->task().Count() == 1; }));
    // The file and its missing parent folder are created at the start, before the server has sent
    // anything.
    EXPECT_TRUE(fs::exists(dir_ / "sub" / "late.h264"));
    EXPECT_TRUE(listener.Accept().valid());

    dl_->SessionToken("T2");  // a new login: unknown again
    EXPECT_FALSE(dl_->MediaFileServerKnown());
    dl_->DownloadNamed(2, "n.bin", (dir_ / "named").string() + "/");
    ASSERT_TRUE(starts_ran());
    // Still the one download from before: the new token did not end it, and the named one did not
    // start.
    EXPECT_EQ(dl_->task().Count(), 1u);
    EXPECT_EQ(dl_->task().DownloadFolder(), (dir_ / "named").string() + "/");  // kept at once
}

// The test plays the server: it accepts the connection, sends a greeting and one block holding the
// whole file, then checks the report and the saved bytes.
TEST_F(SessionDownloads, NamedFileEndToEndWithItsProgressTexts)
{
    nettest::Listener listener;
    dl_->SessionToken("T");
    dl_->MediaFileServer(listener.address(), "K");
    const std::string folder = (dir_ / "save").string() + "/";
    dl_->DownloadNamed(6, "srv/clip.bin", folder);
    nettest::Peer peer = listener.Accept();
    ASSERT_TRUE(peer.valid());
    const std::string block = [] {
        const std::string data = "0123456789";
        const auto b = vh::BuildNamedBlock(0, "clip.bin", data.size(), 0, reinterpret_cast<const uint8_t*>(data.data()),
                                           data.size());
        const auto f = vh::BuildMediaFrame(vh::kNamedBlockType, 0, 0, b.data(), b.size());
        return std::string(f.begin(), f.end());
    }();
    // Both frames go out in one send, so the receiver has to find the border between them itself.
    ASSERT_TRUE(peer.Send(vh::BuildTextFrame("setf v=1,") + block));
    // Waits for both the report and the end of the task, so that the file is read only once the
    // download has finished.
    ASSERT_TRUE(nettest::wait_until([&] { return !texts().empty() && dl_->task().Count() == 0; }));
    const auto got = texts();
    ASSERT_EQ(got.size(), 1u);  // the only block is the last: one report, at 100
    // The speed depends on timing, so the comparison stops right before its value. The file is
    // saved as clip.bin, without the "srv/" it was requested with.
    const std::string head = "saveto=" + vh::url_encode(folder + "clip.bin") +
                             ",fname=clip.bin,,cam_id=6,file_id=1,percent=100,speed=";
    EXPECT_EQ(got[0].substr(0, head.size()), head);
    std::ifstream in(folder + "clip.bin", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "0123456789");
}

TEST(DownloadFailureText, AddsTheCauseToTheProgressText)
{
    EXPECT_EQ(vh::download_failure_text("x.bin", "/d/x.bin", 4, 1, 30, "cannot write /d/x.bin: No space left, really"),
              "saveto=%2Fd%2Fx.bin,fname=x.bin,,cam_id=4,file_id=1,percent=30,speed=0,"
              "error=cannot+write+%2Fd%2Fx.bin%3A+No+space+left%2C+really,");
}

// A folder that cannot take the file (here: below a plain file, which stops
// even a privileged user) is reported as the download's event with its cause.
TEST_F(SessionDownloads, ATargetThatCannotBeMadeIsReported)
{
    std::ofstream(dir_ / "plain") << "a file, not a folder";
    nettest::Listener listener;
    dl_->SessionToken("T");
    dl_->MediaFileServer(listener.address(), "K");
    const std::string folder = (dir_ / "plain" / "sub").string() + "/";
    const std::string saved = (dir_ / "plain" / "rec.h264").string();
    dl_->DownloadNamed(6, "srv/clip.bin", folder);
    dl_->Download(6, 9, saved);
    ASSERT_TRUE(nettest::wait_until([&] { return texts().size() == 2; }));
    ASSERT_TRUE(starts_ran());
    EXPECT_EQ(dl_->task().Count(), 0u);
    EXPECT_FALSE(listener.Pending());
    const std::string cause = std::strerror(ENOTDIR);
    std::vector<std::string> expect{
        vh::download_failure_text("clip.bin", folder + "clip.bin", 6, 1, 0,
                                  "cannot write " + folder + "clip.bin: " + cause),
        vh::download_failure_text(saved, saved, 6, 9, 0, "cannot write " + saved + ": " + cause)};
    std::vector<std::string> got = texts();
    std::sort(got.begin(), got.end());
    std::sort(expect.begin(), expect.end());
    EXPECT_EQ(got, expect);
}

}  // namespace
