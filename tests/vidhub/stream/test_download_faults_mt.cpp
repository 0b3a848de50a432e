// Downloads under faults, against a server on 127.0.0.1: a target that stays
// as it was until the first byte, a new login reaching a running download, a
// recorded file sent again into its part file (and the longer copy kept on a
// release), a write that fails (a file size limit stands in for a full
// disk), a refusal that pauses only its own download, and a release while a
// connect hangs.
#include "download_fixture.h"
#include "file_size_limit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace dltest;

enum class Answer { refuse, silence, accept_only };

TEST_F(Download, TargetIsUntouchedUntilTheFirstByte)
{
    const struct {
        Answer answer;
        const char* what;
    } answers[] = {{Answer::refuse, "refused"}, {Answer::silence, "never answered"}, {Answer::accept_only, "no data"}};
    int n = 0;
    for (const auto& a : answers) {
        for (const bool named_file : {false, true}) {
            for (const bool existed : {true, false}) {
                SCOPED_TRACE(std::string(a.what) + (named_file ? ", named" : ", recorded") +
                             (existed ? ", older file" : ", no file"));
                const std::string saved = path("t" + std::to_string(n++) + ".bin");
                if (existed) std::ofstream(saved, std::ios::binary) << "older file";
                {
                    vh::TCli_Download_Task task(&clock_, false);
                    task.SetMediaFileServer(listener_.address(), "K");
                    task.SetToken("T");
                    ASSERT_TRUE(named_file ? task.DownloadNamedFile(1, "srv.bin", saved)
                                           : task.DownloadFile(1, 2, saved));
                    auto run = [&](int steps) {
                        for (int i = 0; i < steps; ++i) {
                            clock_.advance(vh::TExt_TCP_Conn::kPollIntervalMs + 1);
                            task.PollStep();
                        }
                    };
                    for (int i = 0; i < 100 && !listener_.Pending(); ++i)
                        run(1);
                    nettest::Peer peer = listener_.Accept(0);
                    ASSERT_TRUE(peer.valid());
                    if (a.answer != Answer::silence) {
                        ASSERT_TRUE(
                            peer.Send(vh::BuildTextFrame(a.answer == Answer::refuse ? "setf v=0," : "setf v=1,")));
                    }
                    run(150);  // past the refusal's pause and into the next attempt
                    if (existed) {
                        EXPECT_EQ(filetest::slurp(saved), "older file");
                    }
                    EXPECT_EQ(task.Count(), 1u);
                }
                // Released with nothing received: as before the download.
                EXPECT_EQ(fs::exists(saved), existed);
                if (existed) {
                    EXPECT_EQ(filetest::slurp(saved), "older file");
                }
                EXPECT_FALSE(fs::exists(vh::TCli_Download_Conn::PartPath(saved)));
                while (listener_.Pending())
                    listener_.Accept(0);
            }
        }
    }
    EXPECT_TRUE(failures_.empty());
}

TEST_F(Download, NewLoginReachesARunningNamedDownloadWhichKeepsItsBlocks)
{
    const std::string saved = path("x.h264");
    std::ofstream(saved, std::ios::binary) << "older and longer file";
    ASSERT_TRUE(task_.DownloadNamedFile(7, "x.h264", saved));
    open_stream("getf ct=T,k=K,cam=7,f=1,dl=1,clf=1,fname=x.h264,,type=win32,");
    ASSERT_TRUE(peer_.Send(named(0, 10, 0, "01234")));
    ASSERT_TRUE(step_until([&] { return filetest::slurp(saved) == "01234"; }));
    peer_.Close();  // the server goes away; the one that comes back knows only its new login

    task_.SetToken("T2");
    task_.SetMediaFileServer(listener_.address(), "K2");
    open_stream("getf ct=T2,k=K2,cam=7,f=1,dl=1,clf=1,fname=x.h264,,type=win32,");
    ASSERT_TRUE(peer_.Send(named(0, 10, 5, "56789")));  // the rest: the first half is still there
    ASSERT_TRUE(step_until([&] { return task_.Count() == 0; }));
    EXPECT_EQ(filetest::slurp(saved), "0123456789");
    ASSERT_FALSE(reports_.empty());
    EXPECT_EQ(reports_.back().percent, 100);
    EXPECT_TRUE(failures_.empty());
}

TEST_F(Download, RecordedFileSentAgainReplacesTheTargetOnlyWhenWhole)
{
    std::vector<std::string> frames, payloads;
    for (int i = 0; i < 6; ++i) {
        payloads.push_back("frame" + std::to_string(i) + std::string(200 + i, char('a' + i)));
        frames.push_back(media(0, i == 5 ? 100 : i * 15, payloads.back()));
    }
    auto joined = [](const std::vector<std::string>& v, size_t from, size_t to) {
        std::string out;
        for (size_t i = from; i < to; ++i)
            out += v[i];
        return out;
    };
    const std::string saved = path("r.h264");
    const std::string part = vh::TCli_Download_Conn::PartPath(saved);
    ASSERT_TRUE(task_.DownloadFile(4, 11, saved));
    open_stream("getf ct=T,k=K,cam=4,f=11,dl=1,,type=win32,");
    ASSERT_TRUE(peer_.Send(joined(frames, 0, 3)));
    ASSERT_TRUE(step_until([&] { return filetest::slurp(saved) == joined(payloads, 0, 3); }));
    peer_.Close();

    task_.SetToken("T2");
    open_stream("getf ct=T2,k=K,cam=4,f=11,dl=1,,type=win32,");
    ASSERT_TRUE(peer_.Send(joined(frames, 0, 4)));  // from the start again
    ASSERT_TRUE(step_until([&] { return filetest::slurp(part) == joined(payloads, 0, 4); }));
    EXPECT_EQ(filetest::slurp(saved), joined(payloads, 0, 3));  // what it had, until the new copy is whole

    ASSERT_TRUE(peer_.Send(joined(frames, 4, 6)));
    ASSERT_TRUE(step_until([&] { return task_.Count() == 0; }));
    EXPECT_EQ(filetest::slurp(saved), joined(payloads, 0, 6));
    EXPECT_FALSE(fs::exists(part));
    EXPECT_TRUE(failures_.empty());
}

// Released while a recorded file comes again after a reconnect: the longer
// of the first copy and the new one stays under the target's name.
TEST_F(Download, ReleaseDuringASecondTransmissionKeepsTheLongerCopy)
{
    const struct {
        int again;  // frames of the second transmission before the release
        int kept;   // frames the target holds afterwards
    } cases[] = {{1, 3}, {4, 4}};
    std::vector<std::string> frames, payloads;
    for (int i = 0; i < 6; ++i) {
        payloads.push_back("frame" + std::to_string(i) + std::string(300, char('a' + i)));
        frames.push_back(media(0, i * 15, payloads.back()));
    }
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.again);
        const std::string saved = path("keep" + std::to_string(n++) + ".h264");
        std::string first, again, kept;
        for (int i = 0; i < 3; ++i)
            first += frames[i];
        for (int i = 0; i < c.again; ++i)
            again += frames[i];
        for (int i = 0; i < c.kept; ++i)
            kept += payloads[i];
        {
            vh::TCli_Download_Task task(&clock_, false);
            task.SetMediaFileServer(listener_.address(), "K");
            task.SetToken("T");
            ASSERT_TRUE(task.DownloadFile(4, 11, saved));
            auto serve = [&](const std::string& wire, const std::function<bool()>& done) {
                nettest::Peer peer;
                for (int i = 0; i < 3000 && !peer.valid(); ++i) {
                    clock_.advance(vh::TExt_TCP_Conn::kPollIntervalMs + 1);
                    task.PollStep();
                    if (listener_.Pending()) peer = listener_.Accept(0);
                }
                ASSERT_TRUE(peer.valid());
                ASSERT_TRUE(peer.Send(vh::BuildTextFrame("setf v=1,") + wire));
                for (int i = 0; i < 3000 && !done(); ++i) {
                    clock_.advance(vh::TExt_TCP_Conn::kPollIntervalMs + 1);
                    task.PollStep();
                }
                ASSERT_TRUE(done());
            };
            serve(first, [&] { return filetest::slurp(saved).size() == 3 * payloads[0].size(); });
            serve(again, [&] {
                return filetest::slurp(vh::TCli_Download_Conn::PartPath(saved)).size() ==
                       static_cast<size_t>(c.again) * payloads[0].size();
            });
        }
        EXPECT_EQ(filetest::slurp(saved), kept);
        EXPECT_FALSE(fs::exists(vh::TCli_Download_Conn::PartPath(saved)));
    }
    EXPECT_TRUE(failures_.empty());
}

TEST_F(Download, AWriteThatFailsEndsTheDownloadAndKeepsWhatWasWritten)
{
    constexpr size_t kLimit = 1000, kPiece = 500, kPieces = 6;
    for (const bool named_file : {false, true}) {
        SCOPED_TRACE(named_file ? "named" : "recorded");
        failures_.clear();
        reports_.clear();
        const std::string saved = path(named_file ? "n.bin" : "r.bin");
        std::string served, wire;
        for (size_t i = 0; i < kPieces; ++i) {
            const std::string piece(kPiece, char('a' + i));
            served += piece;
            wire += named_file ? named(0, kPiece * kPieces, i * kPiece, piece)
                               : media(0, i + 1 == kPieces ? 100 : int(i * 15), piece);
        }
        {
            filetest::FileSizeLimit full(kLimit);
            ASSERT_TRUE(full.ok());
            ASSERT_TRUE(named_file ? task_.DownloadNamedFile(3, "n.bin", saved) : task_.DownloadFile(3, 8, saved));
            open_stream(named_file ? "getf ct=T,k=K,cam=3,f=1,dl=1,clf=1,fname=n.bin,,type=win32,"
                                   : "getf ct=T,k=K,cam=3,f=8,dl=1,,type=win32,");
            ASSERT_TRUE(peer_.Send(wire));
            ASSERT_TRUE(step_until([&] { return task_.Count() == 0; }));
        }
        ASSERT_EQ(failures_.size(), 1u);
        const Failure& f = failures_[0];
        EXPECT_EQ(f.error, "cannot write " + saved + ": " + std::strerror(EFBIG));
        EXPECT_EQ(f.save_path, saved);
        EXPECT_EQ(f.cam, 3);
        EXPECT_EQ(f.file, named_file ? 1 : 8);
        EXPECT_EQ(f.name, named_file ? "n.bin" : saved);
        EXPECT_EQ(f.percent, reports_.empty() ? 0 : reports_.back().percent);
        for (const Report& r : reports_)
            EXPECT_LT(r.percent, 100);                                // never reported as done
        EXPECT_EQ(filetest::slurp(saved), served.substr(0, kLimit));  // what fitted stays
        EXPECT_TRUE(peer_.WaitClosed());                              // and the download stopped
    }
}

TEST_F(Download, ARefusalPausesOnlyItsOwnDownload)
{
    const std::string first_request = "getf ct=T,k=K,cam=1,f=1,dl=1,,type=win32,";
    ASSERT_TRUE(task_.DownloadFile(1, 1, path("refused.bin")));
    ASSERT_TRUE(accept());
    ASSERT_EQ(next_text(), first_request);
    const int64_t refused_at = clock_.now_ms();
    ASSERT_TRUE(peer_.Send(vh::BuildTextFrame("setf v=0,")));
    nettest::Peer refused = std::move(peer_);

    // Another download starts, and is served whole, while the first one waits.
    ASSERT_TRUE(task_.DownloadFile(2, 2, path("other.bin")));
    open_stream("getf ct=T,k=K,cam=2,f=2,dl=1,,type=win32,");
    ASSERT_TRUE(peer_.Send(media(0, 100, "whole")));
    ASSERT_TRUE(step_until([&] { return task_.Count() == 1; }));
    EXPECT_LT(clock_.now_ms(), refused_at + vh::Text_Media_conn::kRefusalWaitMs);
    EXPECT_LT(clock_.slept(), vh::Text_Media_conn::kRefusalWaitMs);  // the polling thread never slept it out
    EXPECT_EQ(filetest::slurp(path("other.bin")), "whole");

    // The refused one asks again once its own pause is over.
    ASSERT_TRUE(accept());
    EXPECT_GE(clock_.now_ms(), refused_at + vh::Text_Media_conn::kRefusalWaitMs);
    EXPECT_EQ(next_text(), first_request);
    EXPECT_EQ(task_.Count(), 1u);
}

using DownloadRelease = filetest::TempFolder;

TEST_F(DownloadRelease, DoesNotWaitForAHangingConnect)
{
    nettest::FullBacklog full;  // a connect to it never completes
    const std::string saved = (dir_ / "never.bin").string();
    auto task = std::make_unique<vh::TCli_Download_Task>();
    task->SetConnectTimeout(90000);  // far beyond the guard below
    task->SetMediaFileServer(full.address(), "K");
    task->SetToken("T");
    ASSERT_TRUE(task->DownloadFile(1, 1, saved));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // lets the polling thread enter the connect
    auto released = std::async(std::launch::async, [&] { task.reset(); });
    // A guard only: a release that waited for the connect would take 90 s.
    ASSERT_EQ(released.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(fs::exists(saved));  // made for the download, never written, gone again
}

}  // namespace
