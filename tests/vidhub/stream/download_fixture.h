// The download task against a server on 127.0.0.1: the task without its
// thread, stepped by the test in virtual time, and the server side of its
// connections; shared by the download tests.
#pragma once

#include "cli_download.h"

#include "loopback.h"
#include "media_frame.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dltest {

namespace fs = std::filesystem;

struct Report {
    std::string name, save_path;
    int32_t cam, file, percent, speed;
};

struct Failure {
    std::string name, save_path;
    int32_t cam, file, percent;
    std::string error;
};

inline std::string as_text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

inline std::string media(int type, int progress, const std::string& payload)
{
    return as_text(
        vh::BuildMediaFrame(type, 25, progress, reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
}

inline std::string named(uint8_t status, uint64_t total, uint64_t offset, const std::string& data)
{
    const auto b = vh::BuildNamedBlock(status, "x.h264", total, offset, reinterpret_cast<const uint8_t*>(data.data()),
                                       data.size());
    return media(vh::kNamedBlockType, 0, as_text(b));
}

class Download : public filetest::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        task_.SetMediaFileServer(listener_.address(), "K");
        task_.SetToken("T");
        task_.SetProgressHook([this](const std::string& name, const std::string& path, int32_t cam, int32_t file,
                                     int32_t percent, int32_t speed) {
            reports_.push_back({name, path, cam, file, percent, speed});
        });
        task_.SetFailureHook([this](const std::string& name, const std::string& path, int32_t cam, int32_t file,
                                    int32_t percent, const std::string& error) {
            failures_.push_back({name, path, cam, file, percent, error});
        });
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void step()
    {
        clock_.advance(vh::TExt_TCP_Conn::kPollIntervalMs + 1);
        task_.PollStep();
    }
    bool step_until(const std::function<bool()>& pred, int max_steps = 3000)
    {
        for (int i = 0; i < max_steps; ++i) {
            if (pred()) return true;
            step();
        }
        return pred();
    }
    // The next client of the listener.
    bool accept()
    {
        inbox_.clear();
        return step_until([this] {
            if (!listener_.Pending()) return false;
            peer_ = listener_.Accept(0);
            return peer_.valid();
        });
    }
    // The payload of the next frame the client sends.
    std::optional<std::string> next_text()
    {
        std::optional<std::string> got;
        step_until([&] {
            char buf[4096];
            pollfd p{peer_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 1) > 0) {
                const ssize_t n = ::recv(peer_.fd(), buf, sizeof buf, 0);
                if (n > 0) inbox_.append(buf, static_cast<size_t>(n));
            }
            const auto* b = reinterpret_cast<const uint8_t*>(inbox_.data());
            const uint8_t* h = nullptr;
            const int32_t r = vh::ParseFrame(b, static_cast<int32_t>(inbox_.size()), &h, nullptr);
            if (r <= 0) return false;
            got = inbox_.substr(vh::kHeaderSize, static_cast<size_t>(r - vh::kHeaderSize));
            inbox_.erase(0, static_cast<size_t>(r));
            return true;
        });
        return got;
    }
    // Accepts, checks the request and accepts it in turn.
    void open_stream(const std::string& request)
    {
        ASSERT_TRUE(accept());
        EXPECT_EQ(next_text(), request);
        ASSERT_TRUE(peer_.Send(vh::BuildTextFrame("setf v=1,")));
        EXPECT_EQ(next_text(), "rsetf v=1,");
    }

    nettest::TestClock clock_;
    nettest::Listener listener_;
    nettest::Peer peer_;
    std::string inbox_;
    std::vector<Report> reports_;  // outlive the task that reports to them
    std::vector<Failure> failures_;
    vh::TCli_Download_Task task_{&clock_, false};
};

}  // namespace dltest
