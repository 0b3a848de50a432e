// The camera agent without its worker against a scripted command server and a
// media server on 127.0.0.1: the test thread runs every poll step with a
// virtual clock, and the command server is accepted at the handshake's first
// sleep (no greeting: the agent probes, then logs in unscrambled).
#pragma once

#include <algorithm>
#include <cstring>
#include <chrono>
#include <functional>
#include <thread>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "../stream/stream_fixture.h"
#include "cam_main_unit.h"
#include "loopback.h"
#include "vidhub_cam.h"

namespace camtest {

struct Event {
    void* user;
    int32_t code;
    std::string text;
};

// The agent callback writes here; one fixture runs at a time.
class Recorder {
public:
    static void callback(void* user, int32_t code, const void* data, int32_t len)
    {
        Recorder* r = current();
        std::lock_guard<std::mutex> lk(r->lock_);
        r->events_.push_back({user, code, data ? std::string(static_cast<const char*>(data), len) : std::string()});
    }
    static Recorder*& current()
    {
        static Recorder* r = nullptr;
        return r;
    }
    std::vector<Event> events()
    {
        std::lock_guard<std::mutex> lk(lock_);
        return events_;
    }
    std::vector<int32_t> codes()
    {
        std::vector<int32_t> out;
        for (const Event& e : events())
            out.push_back(e.code);
        return out;
    }
    void clear()
    {
        std::lock_guard<std::mutex> lk(lock_);
        events_.clear();
    }

private:
    std::mutex lock_;
    std::vector<Event> events_;
};

// Copies text into a record field without a terminating zero when it fills it.
template <size_t N>
void put_field(char (&field)[N], const std::string& text)
{
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(N, text.size()));
}

class Agent : public ::testing::Test {
protected:
    void SetUp() override
    {
        Recorder::current() = &recorder;
        clock.on_sleep = [this](int) {
            if (server.Pending()) peer = server.Accept(0);
        };
    }
    void TearDown() override
    {
        agent.CloseAgent();
        Recorder::current() = nullptr;
    }

    TCamSetup record(const std::string& user = "cam1", const std::string& password = "pw")
    {
        return record(user, password, &recorder);
    }
    TCamSetup record(const std::string& user, const std::string& password, void* user_data)
    {
        TCamSetup r{};
        put_field(r.user, user);
        put_field(r.password, password);
        put_field(r.servers, server.address());
        r.user_data = user_data;
        r.callback = &Recorder::callback;
        return r;
    }

    void step()
    {
        clock.advance(21);
        agent.PollStep();
    }
    bool step_until(const std::function<bool()>& pred, int max_steps = 3000)
    {
        for (int i = 0; i < max_steps && !pred(); ++i)
            step();
        return pred();
    }
    // Setup, handshake and the login line; returns that line.
    std::string connect(const TCamSetup& r)
    {
        agent.Setup(r);
        step();
        step();
        EXPECT_EQ(peer.ReadLine(), "FFFF:FFFF");
        return peer.ReadLine().value_or("<none>");
    }
    // Logged in with token TOK; the cinfo line read.
    void login(const TCamSetup& r)
    {
        connect(r);
        peer.Send("rlg t=TOK,r=1,\n");
        ASSERT_TRUE(step_until([&] { return agent.LoggedIn(); }));
        step();
        ASSERT_EQ(peer.ReadLine(), "cinfo s=,e=,t=wince,sn=,");
    }
    void login() { login(record()); }
    // One server line, handled. Logged in, an "up" follows it, and its answer
    // shows that the line before it was handled too.
    void line(const std::string& text)
    {
        if (!agent.LoggedIn()) {
            peer.Send(text + "\n");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));  // on its way over loopback
            for (int i = 0; i < 5; ++i)
                step();
            return;
        }
        peer.Send(text + "\nup\n");
        for (int i = 0; i < 200; ++i) {
            step();
            if (peer.ReadLine(1) == "ls TOK ") return;
        }
    }
    std::string rls(int ch, const std::string& key)
    {
        return "rls s=" + media.address() + ",k=" + key + ",ch_id=" + std::to_string(ch) + ",";
    }
    // Accepts the media connection and reads its request.
    std::string accept_media()
    {
        EXPECT_TRUE(step_until([&] { return media.Pending(); }, 200));
        media_peer = media.Accept(0);
        frames = streamtest::FrameReader(&media_peer);
        step();
        return frames.NextText(2000);
    }

    Recorder recorder;
    nettest::Listener server;
    nettest::Listener media;
    nettest::TestClock clock;
    vh::Tcam_conn_main agent{false, &clock};
    nettest::Peer peer;
    nettest::Peer media_peer;
    streamtest::FrameReader frames{&media_peer};
};

}  // namespace camtest
