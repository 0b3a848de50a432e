// Connections that wait on events: a queued send is on the wire without a
// poll step, a read takes a whole block, the countdown of an event-driven
// owner is counted in its clock's time, a greeting is answered as soon as it
// comes, and an idle worker sleeps until its next deadline.
#include "cli_main_base_unit.h"
#include "ext_tcp_conn.h"

#include "cli_test_client.h"
#include "ext_mem.h"
#include "loopback.h"
#include "wire_text.h"

#include <gtest/gtest.h>

#include <sys/ioctl.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using nettest::Client;
using nettest::wait_until;
using vh::TExt_TCP_Conn;

// A connection on a virtual clock with its peer, stepped by the test thread.
struct Linked {
    Linked()
    {
        conn.on_data = [this](TExt_TCP_Conn*, vh::Tfifo_Mem_stream* buf) {
            received.append(reinterpret_cast<const char*>(buf->data()), static_cast<size_t>(buf->data_size()));
            buf->consume(buf->data_size());
        };
        conn.on_disconnected = [this](TExt_TCP_Conn*) { ++lost; };
    }
    ~Linked() { conn.SetActive(false); }
    void connect()
    {
        conn.SetAddressList(server.address());
        conn.SetActive(true);
        conn.Poll(true);
        peer = server.Accept();
    }
    // Bytes waiting in the client's socket.
    int waiting()
    {
        short events = 0;
        const int fd = conn.WaitFd(&events);
        int n = 0;
        if (fd < 0 || ::ioctl(fd, FIONREAD, &n) != 0) return -1;
        return n;
    }

    nettest::Listener server;
    nettest::TestClock clock;
    TExt_TCP_Conn conn{&clock};
    nettest::Peer peer;
    std::string received;
    int lost = 0;
};

TEST(ConnEvents, AQueuedSendIsOnTheWireWithoutAPollStep)
{
    Linked l;
    l.connect();
    ASSERT_TRUE(l.peer.valid());
    ASSERT_TRUE(l.conn.Connected());
    // No Poll from here on: the bytes can only have left through the send itself.
    EXPECT_EQ(l.conn.SendText("getd 1", "\n"), 7);
    EXPECT_EQ(l.conn.SendText("getd 2", "\n"), 7);
    EXPECT_EQ(l.conn.SendPending(), 0);
    EXPECT_EQ(l.peer.ReadLine(), "getd 1");
    EXPECT_EQ(l.peer.ReadLine(), "getd 2");
}

// More than the socket takes at once: the rest waits in the send buffer and
// follows, in order, as the socket drains; nothing is lost or sent twice.
TEST(ConnEvents, WhatTheSocketCannotTakeNowFollowsInOrder)
{
    Linked l;
    l.connect();
    ASSERT_TRUE(l.peer.valid());
    std::string big(3 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 4093)
        big[i] = static_cast<char>('a' + i % 26);
    ASSERT_EQ(l.conn.SendText(big, "\n"), static_cast<int32_t>(big.size() + 1));
    EXPECT_GT(l.conn.SendPending(), 0);  // the socket buffers hold far less
    EXPECT_EQ(l.conn.SendText("after", "\n"), 6);
    std::optional<std::string> first, second;
    std::thread reader([&] {
        first = l.peer.ReadLine();
        second = l.peer.ReadLine();
    });
    for (int i = 0; i < 100000 && l.conn.SendPending() > 0; ++i) {
        l.conn.WaitForWork(50);  // ends when the socket has room again
        l.conn.PollPass(true);
    }
    reader.join();
    ASSERT_TRUE(first);
    EXPECT_TRUE(*first == big);
    EXPECT_EQ(second, "after");
}

TEST(ConnEvents, OneReadTakesWhatTheSocketHoldsNotFourKiB)
{
    Linked l;
    l.connect();
    ASSERT_TRUE(l.peer.valid());
    const std::string block(32768, 'r');
    ASSERT_TRUE(l.peer.Send(block));
    ASSERT_TRUE(wait_until([&] { return l.waiting() >= static_cast<int>(block.size()); }));
    l.conn.Poll(true);
    EXPECT_EQ(l.received.size(), block.size());
    // One read for the block and one that finds the socket empty (4 KiB reads took nine).
    EXPECT_LE(l.conn.ReadCalls(), 2);
}

// A refused address: an event-driven owner counts the 1,000 steps before the
// next attempt as 1,000 x 21 ms of its clock, and waits for no step between.
TEST(ConnEvents, TheCountdownOfAnEventDrivenOwnerIsCountedInTime)
{
    nettest::TestClock clock;
    TExt_TCP_Conn conn(&clock);
    int lost = 0;
    conn.on_disconnected = [&](TExt_TCP_Conn*) { ++lost; };
    conn.SetEventWaits(true);
    conn.SetAddressList("127.0.0.1:" + std::to_string(nettest::refused_port()));
    conn.SetActive(true);
    EXPECT_EQ(conn.MsToNextDeadline(), 0);  // the first attempt is due now
    conn.PollPass(false);
    ASSERT_EQ(lost, 1);
    ASSERT_EQ(conn.Countdown(), TExt_TCP_Conn::kCountdownLost);
    EXPECT_EQ(conn.MsToNextDeadline(), TExt_TCP_Conn::kMaxWaitMs);  // the tick comes first

    const int64_t full = TExt_TCP_Conn::kCountdownLost * TExt_TCP_Conn::kTurnMs;
    int64_t elapsed = 0;
    for (; elapsed + 1000 < full; elapsed += 1000) {
        clock.advance(1000);
        conn.PollPass(false);
    }
    const int64_t rest = full - elapsed;
    EXPECT_EQ(lost, 1);
    EXPECT_GT(conn.Countdown(), 0);
    EXPECT_EQ(conn.MsToNextDeadline(), rest);
    clock.advance(rest);
    conn.PollPass(false);
    EXPECT_EQ(lost, 2);  // attempted again, refused again
    EXPECT_EQ(clock.slept(), 0);  // no 10 ms countdown sleeps

    // ReconnectSoon's 10 steps are 210 ms from the call.
    conn.ReconnectSoon();
    conn.PollPass(false);
    EXPECT_EQ(conn.Countdown(), TExt_TCP_Conn::kCountdownSoon);
    clock.advance(10 * TExt_TCP_Conn::kTurnMs - 1);
    conn.PollPass(false);
    EXPECT_EQ(lost, 2);
    clock.advance(1);
    conn.PollPass(false);
    EXPECT_EQ(lost, 3);
}

// The client's time stands still: on events, the greeting that is there is
// taken and answered without any wait, and the probe (due 100 ms after
// connecting) never goes out.
TEST(ConnEvents, AGreetingIsAnsweredAsSoonAsItComes)
{
    nettest::Listener server;
    nettest::TestClock frozen;
    Client client(true, &frozen);
    client.SetWorkerWaits(vh::TCli_conn_base::TWaits::on_events);
    client.Open(server.address(), "user", "pw");
    nettest::Peer peer = server.Accept();
    ASSERT_TRUE(peer.valid());
    peer.Send(vh::make_greeting("srv", "Welcome", "2468") + "\n");
    const auto answer = peer.ReadLine();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->substr(0, 4), "0000");
    const auto login = peer.ReadLine();
    ASSERT_TRUE(login);
    const auto sent = client.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text.substr(0, 4), "0000");
    EXPECT_EQ(sent[0].at, client.connected_at());
    EXPECT_TRUE(client.ScramblingOn());
    EXPECT_EQ(frozen.slept(), 0);
    client.Close();
}

// On the system clock an idle, logged-in link wakes its worker for the
// once-a-second notification only (the 1 ms turns woke it 1,000 times).
TEST(ConnEvents, AnIdleWorkerSleepsUntilItsNextDeadline)
{
    nettest::Listener server;
    Client client(true, nullptr);
    client.Open(server.address(), "user", "pw");
    nettest::Peer peer = server.Accept();
    ASSERT_TRUE(peer.valid());
    peer.Send(vh::make_greeting("srv", "Welcome", "2468") + "\n");
    ASSERT_TRUE(peer.ReadLine());  // the answer (a probe may come first on a slow machine)
    ASSERT_TRUE(wait_until([&] { return client.Ready(); }));
    const int64_t before = client.WorkerWakeups();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const int64_t woke = client.WorkerWakeups() - before;
    EXPECT_LE(woke, 4) << "wake-ups in 1.5 s";

    // A line from the server wakes it at once and is handled.
    peer.Send(vh::scramble_text("rlg t=1,v=1,", client.SessionKey()) + "\n");
    EXPECT_TRUE(wait_until([&] { return client.messages().size() == 1; }));
    client.Close();
}

}  // namespace
