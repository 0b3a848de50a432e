// Downloads against a server on 127.0.0.1: the request of each kind, blocks
// written at their offsets, the recorded file's last frame, truncation of an
// older file, a restart from the start after a reconnect, and a server that
// goes away. Most tests poll the task from the test thread in virtual time;
// the last ones run the task's own polling thread.
#include "download_fixture.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace dltest;

TEST_F(Download, NamedFileBlocksLandAtTheirOffsets)
{
    ASSERT_TRUE(task_.DownloadNamedFile(7, "a/b/x.h264", (dir_ / "in").string() + "\\"));
    EXPECT_EQ(task_.Count(), 1u);
    open_stream("getf ct=T,k=K,cam=7,f=1,dl=1,clf=1,fname=x.h264,,type=win32,");
    const std::string saved = path("in/x.h264");
    ASSERT_TRUE(fs::exists(saved));

    std::string wire;
    wire += named(0, 10, 4, "4567");  // out of order
    wire += media(0, 0, "not a block");
    wire += named(1, 10, 0, "zzzz");  // status not 0
    wire += named(0, 10, 11, "z");    // beyond the total: refused
    wire += named(0, 10, 0, "0123");
    wire += named(0, 10, 8, "89");    // ends at the total
    wire += named(0, 10, 0, "late");  // after completion
    ASSERT_TRUE(peer_.Send(wire));
    ASSERT_TRUE(step_until([&] { return task_.Count() == 0; }));
    EXPECT_EQ(filetest::slurp(saved), "0123456789");
    ASSERT_EQ(reports_.size(), 2u);  // 80 %; 40 % within the same second is not passed on; 100 %
    EXPECT_EQ(reports_[0].percent, 80);
    EXPECT_EQ(reports_[1].percent, 100);
    for (const auto& r : reports_) {
        EXPECT_EQ(r.name, "x.h264");
        EXPECT_EQ(r.save_path, saved);
        EXPECT_EQ(r.cam, 7);
        EXPECT_EQ(r.file, 1);
    }
    EXPECT_TRUE(peer_.WaitClosed());
}

TEST_F(Download, MoreFramesThanOneReceiveHandles)
{
    ASSERT_TRUE(task_.DownloadNamedFile(5, "many.bin", path("many.bin")));
    open_stream("getf ct=T,k=K,cam=5,f=1,dl=1,clf=1,fname=many.bin,,type=win32,");
    const int kBlocks = 3 * vh::Text_Media_conn::kFramesPerReceive / 2;
    std::string wire, expect;
    for (int i = 0; i < kBlocks; ++i) {
        expect += char('a' + i % 26);
        wire += named(0, kBlocks, i, expect.substr(i));
    }
    ASSERT_TRUE(peer_.Send(wire));  // all at once, and nothing after it
    ASSERT_TRUE(step_until([&] { return task_.Count() == 0; }, 300));
    EXPECT_EQ(filetest::slurp(path("many.bin")), expect);
}

TEST_F(Download, NamedFileTargetAndRefusedNames)
{
    std::ofstream(path("mine.bin"), std::ios::binary) << std::string(1000, 'o');  // an older file
    ASSERT_TRUE(task_.DownloadNamedFile(2, "a\\b\\x.h264", path("mine.bin")));
    open_stream("getf ct=T,k=K,cam=2,f=1,dl=1,clf=1,fname=x.h264,,type=win32,");
    ASSERT_TRUE(peer_.Send(named(0, 0, 0, "")));  // total 0: complete, nothing written
    ASSERT_TRUE(step_until([&] { return task_.Count() == 0; }));
    EXPECT_EQ(filetest::slurp(path("mine.bin")), "");  // cut when the download started
    EXPECT_TRUE(reports_.empty());

    for (const char* bad : {"a/..", "a/", "..", "."})
        EXPECT_FALSE(task_.DownloadNamedFile(2, bad, dir_.string() + "/")) << bad;
    EXPECT_EQ(task_.Count(), 0u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // mine.bin only
}

TEST_F(Download, RecordedFileEndsOnProgress100AndReplacesAnOlderFile)
{
    const std::string saved = path("cam3/f9.h264");
    fs::create_directories(dir_ / "cam3");
    std::ofstream(saved, std::ios::binary) << std::string(1000, 'o');  // older and longer

    ASSERT_TRUE(task_.DownloadFile(3, 9, saved));
    open_stream("getf ct=T,k=K,cam=3,f=9,dl=1,,type=win32,");
    ASSERT_TRUE(peer_.Send(media(0, 0, "head-")));
    ASSERT_TRUE(step_until([&] { return reports_.size() == 1; }));
    const std::string big1(60000, '1'), big2(60000, '2');
    ASSERT_TRUE(peer_.Send(media(14, 40, big1) + media(0, 99, big2)));
    ASSERT_TRUE(step_until([&] { return filetest::slurp(saved).size() == 5 + 120000; }));
    clock_.advance(1500);
    ASSERT_TRUE(peer_.Send(media(15, 100, "last") + media(0, 100, "after")));
    ASSERT_TRUE(step_until([&] { return task_.Count() == 0; }));
    EXPECT_EQ(filetest::slurp(saved), "head-" + big1 + big2 + "last");

    ASSERT_EQ(reports_.size(), 2u);  // 40 and 99 came within the first second
    EXPECT_EQ(reports_[0].percent, 0);
    EXPECT_EQ(reports_[1].percent, 100);
    for (const auto& r : reports_) {
        EXPECT_EQ(r.name, saved);
        EXPECT_EQ(r.save_path, saved);
        EXPECT_EQ(r.cam, 3);
        EXPECT_EQ(r.file, 9);
    }
    // 120,004 bytes since the first report, at least 1,500 virtual ms later.
    EXPECT_GT(reports_[1].speed, 0);
    EXPECT_LE(reports_[1].speed, 120004 / 1500 + 1);
}

TEST_F(Download, RecordedFileStartsAgainAfterAReconnect)
{
    std::vector<std::string> frames;
    std::string served;
    for (int i = 0; i < 6; ++i) {
        const std::string payload = "frame" + std::to_string(i) + std::string(100 + i, char('a' + i));
        served += payload;
        frames.push_back(media(0, i == 5 ? 100 : i * 15, payload));
    }
    const std::string saved = path("r.h264");
    ASSERT_TRUE(task_.DownloadFile(4, 11, saved));
    const std::string request = "getf ct=T,k=K,cam=4,f=11,dl=1,,type=win32,";
    open_stream(request);
    ASSERT_TRUE(peer_.Send(frames[0] + frames[1] + frames[2]));
    ASSERT_TRUE(step_until([&] { return filetest::slurp(saved).size() >= 3 * 100; }));
    peer_.Close();  // mid-way

    open_stream(request);  // the client reconnects and asks again
    std::string all;
    for (const auto& f : frames)
        all += f;
    ASSERT_TRUE(peer_.Send(all));
    ASSERT_TRUE(step_until([&] { return task_.Count() == 0; }));
    EXPECT_EQ(filetest::slurp(saved), served);  // byte for byte, no old head before it
}

TEST_F(Download, ServerGoneMidWayLeavesThePartAndKeepsTrying)
{
    const std::string saved = path("gone.h264");
    ASSERT_TRUE(task_.DownloadFile(4, 12, saved));
    open_stream("getf ct=T,k=K,cam=4,f=12,dl=1,,type=win32,");
    ASSERT_TRUE(peer_.Send(media(0, 10, "part")));
    ASSERT_TRUE(step_until([&] { return filetest::slurp(saved) == "part"; }));
    peer_.Close();
    listener_.Close();
    for (int i = 0; i < 3000; ++i)  // refused attempts, one after another
        step();
    EXPECT_EQ(task_.Count(), 1u);  // no limit on retries
    EXPECT_EQ(filetest::slurp(saved), "part");
}

TEST_F(Download, UnwritableSavePathStartsNothing)
{
    EXPECT_FALSE(task_.DownloadFile(1, 1, dir_.string()));  // a folder
    EXPECT_EQ(task_.Count(), 0u);
    EXPECT_FALSE(listener_.Pending());
}

// A clock whose every reading is a millisecond later, for the polling thread:
// poll steps come at once and countdowns pass without real waiting.
class RunningClock : public vh::TJov_Clock {
public:
    int64_t now_ms() override { return now_.fetch_add(1) + 1; }
    void sleep_ms(int ms) override { now_ += ms; }

private:
    std::atomic<int64_t> now_{1000000};
};

using DownloadTask = filetest::TempFolder;

TEST_F(DownloadTask, PollingThreadServesSeveralDownloads)
{
    const fs::path dir = dir_;
    RunningClock clock;
    nettest::Listener listener;
    std::mutex lock;
    std::vector<Report> done;
    {
        vh::TCli_Download_Task task(&clock);
        task.SetMediaFileServer(listener.address(), "K");
        task.SetToken("T");
        task.SetProgressHook([&](const std::string& name, const std::string& p, int32_t cam, int32_t file,
                                 int32_t percent, int32_t speed) {
            if (percent == 100) {
                std::lock_guard<std::mutex> g(lock);
                done.push_back({name, p, cam, file, percent, speed});
            }
        });
        const int kDownloads = 3;
        for (int i = 1; i <= kDownloads; ++i) {
            ASSERT_TRUE(task.DownloadFile(i, 100 + i, (dir / ("f" + std::to_string(i))).string()));
            nettest::Peer peer = listener.Accept();
            ASSERT_TRUE(peer.valid());
            ASSERT_TRUE(peer.Send(vh::BuildTextFrame("setf v=1,") + media(0, 100, "file" + std::to_string(i))));
            ASSERT_TRUE(nettest::wait_until([&] {
                std::lock_guard<std::mutex> g(lock);
                return static_cast<int>(done.size()) == i;
            }));
            EXPECT_TRUE(peer.WaitClosed());
        }
        ASSERT_TRUE(nettest::wait_until([&] { return task.Count() == 0; }));
        // One more that never finishes: the task ends with it still running.
        ASSERT_TRUE(task.DownloadFile(9, 9, (dir / "open").string()));
        EXPECT_TRUE(listener.Accept().valid());
    }
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(filetest::slurp((dir / ("f" + std::to_string(i))).string()), "file" + std::to_string(i));
    EXPECT_EQ(done.size(), 3u);
}

}  // namespace
