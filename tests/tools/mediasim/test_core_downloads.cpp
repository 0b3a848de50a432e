// The core's download task against the simulator: a recorded file of several
// MiB, fetched by its id and by its name (blocks in order and shuffled),
// lands byte for byte; the progress reports end with one 100, and when 100 is
// reported the file on disk is already whole. In order, every report finds at
// least its share of the file on disk.
#include <condition_variable>
#include <fstream>
#include <mutex>

#include "cli_download.h"
#include "media_client.h"

namespace {

using namespace simtest;

constexpr int kCamera = 101;
constexpr int kFile = 101001;
constexpr uint64_t kFileBytes = (6u << 20) + 1234; // the last piece and block are not whole

struct Report {
    int32_t percent = 0;
    uint64_t on_disk = 0; // the file's size when the report came
    bool whole = false;   // the file held exactly the served bytes then
};

class CoreDownloads : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("core_downloads");
        fs::remove_all(dir_);
        const RunResult r = run_program({DVRGEN_BIN, "--quiet", "--size", "352x288", "--out",
                                         (dir_ / "rec" / "bus1").string(), "--date", "110601", "--channels", "1",
                                         "--length", "4", "--audio", "none"},
                                        dir_ / "dvrgen.err");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        for (const auto &e : fs::directory_iterator(dir_ / "rec" / "bus1"))
            served_ = e.path();
        // The simulator sends the bytes as they are: the recording repeated
        // (with a tail that is no whole piece) makes a file of several MiB.
        const std::string seed = slurp(served_);
        ASSERT_FALSE(seed.empty());
        std::ofstream out(served_, std::ios::binary | std::ios::app);
        for (uint64_t size = seed.size(); size < kFileBytes; size += seed.size())
            out.write(seed.data(), static_cast<std::streamsize>(std::min<uint64_t>(seed.size(), kFileBytes - size)));
        out.close();
        ASSERT_EQ(fs::file_size(served_), kFileBytes);
        expected_ = new std::string(slurp(served_));
    }
    static void TearDownTestSuite()
    {
        delete expected_;
        fs::remove_all(dir_);
    }

    void SetUp() override
    {
        ASSERT_TRUE(
            sim_.Start({"--root", (dir_ / "rec").string(), "--user", "alice:secret", "--log", (dir_ / "log").string()},
                       dir_ / "stderr"));
        const auto g = stream_grant(login_, sim_.port());
        ASSERT_TRUE(g);
        grant_ = *g;
    }

    // Runs one download through a task with its own polling thread until
    // 100 is reported or a failure comes (bounded by kWaitMs).
    void Download(bool named, const fs::path &target, const fs::path &file)
    {
        vh::TCli_Download_Task task;
        task.SetToken(grant_.token);
        task.SetMediaFileServer("127.0.0.1:" + std::to_string(sim_.media_port()), grant_.key);
        task.SetProgressHook([&](const std::string &, const std::string &, int32_t, int32_t, int32_t percent, int32_t) {
            // On the polling thread, inside the download: what the file holds now.
            Report r{percent, 0, false};
            std::error_code ec;
            r.on_disk = fs::file_size(file, ec);
            r.whole = percent == 100 && slurp(file) == *expected_;
            std::lock_guard<std::mutex> g(lock_);
            reports_.push_back(r);
            changed_.notify_all();
        });
        task.SetFailureHook(
            [&](const std::string &, const std::string &, int32_t, int32_t, int32_t, const std::string &why) {
                std::lock_guard<std::mutex> g(lock_);
                failures_.push_back(why);
                changed_.notify_all();
            });
        ASSERT_TRUE(named ? task.DownloadNamedFile(kCamera, served_.filename().string(), target.string())
                          : task.DownloadFile(kCamera, kFile, target.string()));
        std::unique_lock<std::mutex> g(lock_);
        ASSERT_TRUE(changed_.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] {
            return !failures_.empty() || (!reports_.empty() && reports_.back().percent == 100);
        }));
    }

    static fs::path dir_;
    static fs::path served_;
    static std::string *expected_;
    SimProcess sim_;
    SimClient login_;
    StreamGrant grant_;
    std::mutex lock_; // guards reports_, failures_
    std::condition_variable changed_;
    std::vector<Report> reports_;
    std::vector<std::string> failures_;
};

fs::path CoreDownloads::dir_;
fs::path CoreDownloads::served_;
std::string *CoreDownloads::expected_ = nullptr;

TEST_F(CoreDownloads, BothKindsLandWholeByTheTimeTheyReport100)
{
    const struct {
        const char *name;
        bool named;
        bool shuffled;
    } cases[] = {{"recorded", false, false}, {"named", true, false}, {"named, shuffled", true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        reports_.clear();
        failures_.clear();
        EXPECT_EQ(sim_.Control(c.shuffled ? "shuffle on" : "shuffle off"), c.shuffled ? "shuffle on" : "shuffle off");
        const fs::path folder = dir_ / ("got " + std::string(c.name));
        fs::create_directories(folder);
        // A named download goes into a folder under the served name.
        const fs::path file = c.named ? folder / served_.filename() : folder / "saved.h264";
        Download(c.named, c.named ? fs::path(folder.string() + "/") : file, file);
        EXPECT_TRUE(failures_.empty()) << (failures_.empty() ? "" : failures_.front());
        ASSERT_FALSE(reports_.empty());
        EXPECT_EQ(reports_.back().percent, 100);
        EXPECT_TRUE(reports_.back().whole);
        EXPECT_EQ(reports_.back().on_disk, kFileBytes);
        for (size_t i = 0; i + 1 < reports_.size(); ++i) {
            EXPECT_LT(reports_[i].percent, 100);
            if (c.shuffled)
                continue; // a shuffled block's percent tells where it lies, not how much came
            EXPECT_LE(reports_[i].percent, reports_[i + 1].percent);
            EXPECT_GE(reports_[i].on_disk * 100, uint64_t(reports_[i].percent) * kFileBytes) << reports_[i].percent;
        }
        EXPECT_TRUE(slurp(file) == *expected_);
        EXPECT_FALSE(fs::exists(vh::TCli_Download_Conn::PartPath(file.string())));
    }
}

} // namespace
