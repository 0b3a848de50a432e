// The polled connection on 127.0.0.1, driven step by step from the test
// thread with a virtual clock: address choice, countdowns, loss reports,
// receive and send buffers.
#include "ext_tcp_conn.h"

#include "ext_mem.h"
#include "loopback.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace {

using vh::TExt_TCP_Conn;

// A connection that logs its notifications and the step they came in.
struct Logged {
    explicit Logged(nettest::TestClock* clock) : conn(clock)
    {
        conn.on_connected = [this](TExt_TCP_Conn*) { log.push_back("connected@" + std::to_string(step)); };
        conn.on_disconnected = [this](TExt_TCP_Conn*) { log.push_back("lost@" + std::to_string(step)); };
        conn.on_data = [this](TExt_TCP_Conn*, vh::Tfifo_Mem_stream* buf) {
            if (take_data) {
                received.append(reinterpret_cast<const char*>(buf->data()), static_cast<size_t>(buf->data_size()));
                buf->consume(buf->data_size());
            }
            log.push_back("data");
        };
        conn.on_tick = [this](TExt_TCP_Conn*) { ++ticks; };
    }
    ~Logged() { conn.SetActive(false); }  // its loss report still finds the log
    void step_once()
    {
        conn.Poll(true);
        ++step;
    }
    // Forced steps until pred() or the bound; false when the bound ran out.
    bool step_until(const std::function<bool()>& pred, int max_steps = 5000)
    {
        for (int i = 0; i < max_steps; ++i) {
            if (pred()) return true;
            step_once();
        }
        return pred();
    }
    int count(const std::string& prefix) const
    {
        int n = 0;
        for (const auto& e : log)
            n += e.rfind(prefix, 0) == 0;
        return n;
    }

    TExt_TCP_Conn conn;
    std::vector<std::string> log;
    std::string received;
    bool take_data = true;
    int step = 0;
    int ticks = 0;
};

// A logged connection with a virtual clock and a loopback listener for it.
class ExtTcpConnPeer : public ::testing::Test {
protected:
    // Activates the connection on `server`, takes one step (it connects then)
    // and accepts its peer.
    nettest::Peer connect()
    {
        l.conn.SetAddressList(server.address());
        l.conn.SetActive(true);
        l.step_once();
        return server.Accept();
    }

    nettest::Listener server;
    nettest::TestClock clock;
    Logged l{&clock};
};

TEST(ExtTcpConn, EachActivationTakesTheNextAddress)
{
    nettest::TestClock clock;
    TExt_TCP_Conn c(&clock);
    c.SetAddressList("a:6000;b|c:7000");
    std::vector<std::string> got;
    for (int i = 0; i < 4; ++i) {
        c.SetActive(true);
        got.push_back(c.Address().host + ":" + std::to_string(c.Address().port));
        c.SetActive(false);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"a:6000", "b:211", "c:7000", "a:6000"}));
    c.SetAddressList(" , ;");  // blank: the address stays
    c.SetActive(true);
    EXPECT_EQ(c.Address().host, "a");
}

TEST(ExtTcpConn, RefusedAttemptsAreReportedOnceEach1001StepsApart)
{
    nettest::TestClock clock;
    Logged l(&clock);
    l.conn.SetAddressList("127.0.0.1:" + std::to_string(nettest::refused_port()));
    l.conn.SetActive(true);
    for (int i = 0; i < 2003; ++i)
        l.step_once();
    EXPECT_EQ(l.log, (std::vector<std::string>{"lost@0", "lost@1001", "lost@2002"}));
    EXPECT_EQ(l.conn.Countdown(), TExt_TCP_Conn::kCountdownLost);
    EXPECT_GE(clock.slept(), 2000 * TExt_TCP_Conn::kCountdownSleepMs);  // each countdown step sleeps 10 ms
}

TEST(ExtTcpConn, PollStepsAre20MsApartUnlessForcedAndTicksASecond)
{
    nettest::TestClock clock;
    Logged l(&clock);
    l.conn.SetAddressList("127.0.0.1:" + std::to_string(nettest::refused_port()));
    l.conn.SetActive(true);
    l.conn.Poll(false);  // activation counts as the last poll: too early
    EXPECT_TRUE(l.log.empty());
    clock.advance(20);
    l.conn.Poll(false);
    EXPECT_TRUE(l.log.empty());
    clock.advance(1);
    l.conn.Poll(false);
    EXPECT_EQ(l.log, std::vector<std::string>{"lost@0"});
    EXPECT_EQ(l.ticks, 1);  // the first poll ticked (21 ms ago)
    clock.advance(978);
    l.conn.Poll(false);
    EXPECT_EQ(l.ticks, 1);
    clock.advance(1);
    l.conn.Poll(false);
    EXPECT_EQ(l.ticks, 2);
}

TEST_F(ExtTcpConnPeer, ReceivesSendsAndTakesLines)
{
    l.take_data = false;
    EXPECT_EQ(l.conn.SendText("early", "\n"), 0);  // not active: dropped
    nettest::Peer peer = connect();
    ASSERT_EQ(l.log, std::vector<std::string>{"connected@0"});
    EXPECT_EQ(l.conn.Countdown(), TExt_TCP_Conn::kCountdownConnected);
    ASSERT_TRUE(peer.valid());

    ASSERT_TRUE(peer.Send("one\ntwo,three"));
    ASSERT_TRUE(l.step_until([&] { return l.conn.ReceiveBuffer()->data_size() == 13; }));
    EXPECT_EQ(l.conn.TakeLine("\n"), "one");
    EXPECT_EQ(l.conn.TakeLine("\n"), "");  // no delimiter: nothing consumed
    EXPECT_EQ(l.conn.TakeLine(","), "two");
    EXPECT_EQ(l.conn.ReceiveBuffer()->data_size(), 5);

    EXPECT_EQ(l.conn.SendText("hello", "\n"), 6);
    EXPECT_EQ(l.conn.SendText("", ""), 0);
    EXPECT_EQ(l.conn.SendBytes("x", 0), 0);
    l.step_once();
    EXPECT_EQ(peer.ReadLine(), "hello");
}

TEST_F(ExtTcpConnPeer, IdleTimeRestartsOnReceivedAndQueuedBytes)
{
    nettest::Peer peer = connect();
    clock.advance(30000);
    EXPECT_EQ(l.conn.IdleTime(), 30000);
    l.conn.SendText("q", "\n");
    EXPECT_EQ(l.conn.IdleTime(), 0);
    clock.advance(5000);
    ASSERT_TRUE(peer.Send("r\n"));
    ASSERT_TRUE(l.step_until([&] { return !l.received.empty(); }));
    EXPECT_EQ(l.conn.IdleTime(), 0);
}

TEST_F(ExtTcpConnPeer, ReconnectSoonReportsTheLossAtTheNextAttemptWithin10Steps)
{
    nettest::Peer first = connect();
    l.conn.ReconnectSoon();
    EXPECT_FALSE(l.conn.Connected());
    EXPECT_EQ(l.conn.Countdown(), 10);
    l.conn.ReconnectSoon();  // already between 1 and 10: kept
    EXPECT_EQ(l.conn.Countdown(), 10);
    EXPECT_EQ(l.log, std::vector<std::string>{"connected@0"});  // nothing at once
    for (int i = 0; i < 11; ++i)
        l.step_once();
    EXPECT_EQ(l.log, (std::vector<std::string>{"connected@0", "lost@11", "connected@11"}));
    EXPECT_TRUE(first.WaitClosed());
    EXPECT_TRUE(server.Accept().valid());
}

// A redirect replaces the list while connected and asks for a reconnection:
// the reconnection must go to the new address, not the one in use.
TEST_F(ExtTcpConnPeer, ReplacedListTakesEffectAtTheNextAttempt)
{
    nettest::Listener b;
    ASSERT_TRUE(connect().valid());
    l.conn.SetAddressList(b.address());
    l.conn.ReconnectSoon();
    ASSERT_TRUE(l.step_until([&] { return l.count("connected") == 2; }, 20));
    EXPECT_EQ(l.conn.Address().port, b.port());
    EXPECT_TRUE(b.Accept().valid());
    EXPECT_FALSE(server.Pending());
}

// A redirect to an address list connects to the list's first entry, also
// when the list in use had moved on, and a dead second entry of the new list
// is never tried before it.
TEST(ExtTcpConn, ARedirectGoesToTheFirstEntryOfTheNewList)
{
    struct Case {
        const char* why;
        int old_entries;       // live entries of the list in use (the first is connected)
        const char* redirect;  // B, C, D: listeners; X: a refused port
    };
    const Case cases[] = {
        {"one entry in use", 1, "B;C"},      {"second entry next in use", 2, "B;C"}, {"dead second entry", 2, "B;X"},
        {"blank entries first", 1, " ;B|C"}, {"three entries", 3, "B,C,D"},
    };
    for (const auto& c : cases) {
        nettest::TestClock clock;
        Logged l(&clock);
        nettest::Listener a, a2, a3, b, cl, d;
        const std::string refused = "127.0.0.1:" + std::to_string(nettest::refused_port());
        const std::string in_use[] = {a.address(), a2.address(), a3.address()};
        std::string old_list;
        for (int i = 0; i < c.old_entries; ++i)
            old_list += (i ? ";" : "") + in_use[i];
        l.conn.SetAddressList(old_list);
        l.conn.SetActive(true);
        l.step_once();
        ASSERT_TRUE(a.Accept().valid()) << c.why;
        std::string list = c.redirect;
        for (const auto& [name, address] : {std::pair<std::string, std::string>{"B", b.address()},
                                            {"C", cl.address()},
                                            {"D", d.address()},
                                            {"X", refused}}) {
            const size_t at = list.find(name);
            if (at != std::string::npos) list.replace(at, 1, address);
        }
        l.conn.SetAddressList(list);
        l.conn.ReconnectSoon();
        ASSERT_TRUE(l.step_until([&] { return l.count("connected") == 2; }, 20)) << c.why;
        EXPECT_EQ(l.conn.Address().port, b.port()) << c.why;
        EXPECT_TRUE(b.Accept(1000).valid()) << c.why;
        EXPECT_FALSE(cl.Pending()) << c.why;
        EXPECT_FALSE(a2.Pending()) << c.why;
    }
}

TEST_F(ExtTcpConnPeer, BytesSentBeforeThePeerClosesAreHandedOverFirst)
{
    {
        nettest::Peer peer = connect();
        ASSERT_TRUE(peer.Send("rlg v=2,\n"));
    }  // closed before the client looks: data and close arrive in one step
    l.step_once();
    EXPECT_EQ(l.log, (std::vector<std::string>{"connected@0", "data", "lost@1"}));
    EXPECT_EQ(l.received, "rlg v=2,\n");
    EXPECT_EQ(l.conn.Countdown(), TExt_TCP_Conn::kCountdownLost);
}

// A burst fills a step's 100 reads, which the owner can see and answer by
// forcing the next step; a step that finds the socket drained has not.
TEST_F(ExtTcpConnPeer, AStepThatReadsItsWholeBudgetSaysSo)
{
    nettest::Peer peer = connect();
    const std::string block(65536, 'b');
    constexpr int kBlocks = 64;  // 4 MiB, ten times a step's budget
    std::thread burst([&] {
        for (int i = 0; i < kBlocks && peer.Send(block); ++i) {
        }
    });
    bool budget_used = false;
    const bool all = l.step_until(
        [&] {
            budget_used = budget_used || l.conn.ReadBudgetUsed();
            return l.received.size() == block.size() * kBlocks;
        },
        100000);
    burst.join();  // the sender is done only once everything was read
    ASSERT_TRUE(all);
    EXPECT_TRUE(budget_used);
    l.step_once();
    EXPECT_FALSE(l.conn.ReadBudgetUsed());
}

TEST_F(ExtTcpConnPeer, AReceiveBufferNobodyTakesIsDroppedPastItsBound)
{
    l.take_data = false;
    nettest::Peer peer = connect();
    std::thread flood([&] {
        const std::string block(65536, 'x');
        for (int i = 0; i < 40 && peer.Send(block); ++i) {
        }
    });
    EXPECT_TRUE(l.step_until([&] { return l.count("lost") == 1; }));
    flood.join();
    EXPECT_LE(l.conn.ReceiveBuffer()->data_size(),
              TExt_TCP_Conn::kMaxReceiveBuffered + TExt_TCP_Conn::kReadsPerStep * TExt_TCP_Conn::kReadBlock);
}

TEST_F(ExtTcpConnPeer, SendersOnManyThreadsLoseAndRepeatNothing)
{
    nettest::Peer peer = connect();
    constexpr int kThreads = 3, kLines = 2000;
    std::atomic<int> senders_done{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                l.conn.SendText(std::to_string(t) + " " + std::to_string(i) + std::string(40, '.'), "\n");
            ++senders_done;
        });
    std::vector<int> next(kThreads, 0);
    int lines = 0;
    bool ordered = true;
    std::thread reader([&] {
        while (lines < kThreads * kLines) {
            const auto line = peer.ReadLine();
            if (!line) break;
            const int t = std::stoi(*line);
            ordered = ordered && t >= 0 && t < kThreads && std::stoi(line->substr(2)) == next[static_cast<size_t>(t)];
            ++next[static_cast<size_t>(t)];
            ++lines;
        }
    });
    l.step_until([&] { return senders_done == kThreads && l.conn.SendPending() == 0; }, 200000);
    for (auto& s : senders)
        s.join();
    reader.join();
    EXPECT_EQ(lines, kThreads * kLines);
    EXPECT_TRUE(ordered);
}

TEST_F(ExtTcpConnPeer, DeactivatingReportsTheLossOnce)
{
    nettest::Peer peer = connect();
    l.conn.SetActive(false);
    l.conn.SetActive(false);
    EXPECT_EQ(l.log, (std::vector<std::string>{"connected@0", "lost@1"}));
    EXPECT_EQ(l.conn.SendText("x", "\n"), 0);
    EXPECT_TRUE(peer.WaitClosed());
}

}  // namespace
