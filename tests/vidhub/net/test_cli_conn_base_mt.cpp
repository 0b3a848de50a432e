// The client connection with its worker thread on the system clock: a whole
// greeting and login, Close while a connect hangs or a handshake waits, Close
// from the message handler, and a peer that never ends its line.
#include "cli_main_base_unit.h"

#include "cli_test_client.h"
#include "wire_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using nettest::Client;
using nettest::wait_until;

// Reads the next line that is not the probe (the greeting may come after the
// client's first look for it).
std::optional<std::string> next_non_probe(nettest::Peer& peer)
{
    for (;;) {
        auto line = peer.ReadLine();
        if (!line || *line != vh::kProbeLine) return line;
    }
}

TEST(CliConnWorker, GreetingLoginMessageAndClose)
{
    nettest::Listener server;
    Client client(true, nullptr);
    client.Open(server.address(), "user", "pw");
    nettest::Peer peer = server.Accept();
    ASSERT_TRUE(peer.valid());
    peer.Send(vh::make_greeting("srv", "Welcome", "2468") + "\n");

    const auto answer = next_non_probe(peer);
    ASSERT_TRUE(answer);
    const std::string k = vh::answer_session_key(*answer, "Welcome");
    ASSERT_EQ(k.size(), 4u);
    const auto login = peer.ReadLine();
    ASSERT_TRUE(login);
    EXPECT_EQ(vh::unscramble_text(*login, k), client.login);

    peer.Send(vh::scramble_text("rlg t=1,v=1,", k) + "\n");
    ASSERT_TRUE(wait_until([&] { return client.messages().size() == 1; }));
    EXPECT_EQ(client.messages(), std::vector<std::string>{"rlg|t=1,v=1,"});

    client.Close();
    EXPECT_FALSE(client.Started());
    EXPECT_EQ(client.events(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(peer.WaitClosed());
}

// A connect that hangs (the listener's backlog is full) must not hold Close
// for the connect time-out.
TEST(CliConnWorker, CloseReturnsPromptlyWhileAConnectHangs)
{
    nettest::FullBacklog full;
    Client client(true, nullptr);
    client.Open(full.address(), "user", "pw");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the worker enter connect
    const int64_t t0 = nettest::real_ms();
    client.Close();
    EXPECT_LT(nettest::real_ms() - t0, 4000);  // the connect time-out is 5 s
    EXPECT_EQ(client.count_events(1), 0);
    EXPECT_LE(client.count_events(2), 1);
}

TEST(CliConnWorker, CloseEndsTheHandshakeWaitOfASilentServer)
{
    nettest::Listener server;
    Client client(true, nullptr);
    client.Open(server.address(), "user", "pw");
    nettest::Peer peer = server.Accept();
    ASSERT_TRUE(peer.valid());
    ASSERT_EQ(peer.ReadLine(), "FFFF:FFFF");  // the worker is in the 21 rounds now
    const int64_t t0 = nettest::real_ms();
    client.Close();
    EXPECT_LT(nettest::real_ms() - t0, 2000);  // the rounds last 2.7 s
    EXPECT_EQ(client.ready_count(), 0);
    EXPECT_TRUE(peer.WaitClosed());  // and the login never went out
    EXPECT_EQ(client.events(), (std::vector<int>{1, 2}));
}

TEST(CliConnWorker, CloseFromTheMessageHandlerThenOpenAgain)
{
    nettest::Listener server;
    Client client(true, nullptr);
    client.on_message = [&](const std::string& word, const std::string&) {
        if (word == "bye") client.Close();
    };
    client.Open(server.address(), "user", "pw");
    nettest::Peer peer = server.Accept();
    peer.Send("a:b:c\n");  // no scrambling, no answer
    ASSERT_EQ(next_non_probe(peer), client.login);
    peer.Send("bye\nafter 1\n");
    EXPECT_TRUE(peer.WaitClosed());
    ASSERT_TRUE(wait_until([&] { return client.count_events(2) == 1; }));
    EXPECT_FALSE(client.Started());
    EXPECT_EQ(client.messages(), std::vector<std::string>{"bye|"});

    client.on_message = nullptr;
    client.Open(server.address(), "user", "pw");
    nettest::Peer again = server.Accept();
    ASSERT_TRUE(again.valid());
    again.Send("a:b:c\n");
    EXPECT_EQ(next_non_probe(again), client.login);
    EXPECT_EQ(client.events(), (std::vector<int>{1, 2, 1}));
}

TEST(CliConnWorker, ALineThatNeverEndsDropsTheConnection)
{
    nettest::Listener server;
    Client client(true, nullptr);
    client.Open(server.address(), "user", "pw");
    nettest::Peer peer = server.Accept();
    peer.Send("a:b:c\n");
    ASSERT_EQ(next_non_probe(peer), client.login);
    const std::string block(65536, 'x');
    for (int i = 0; i < 40 && peer.Send(block); ++i) {
    }
    ASSERT_TRUE(wait_until([&] { return client.count_events(2) == 1; }));
    EXPECT_TRUE(client.messages().empty());
    EXPECT_TRUE(client.Started());  // it will try again
}

TEST(CliConnWorker, SendersOnOtherThreadsWhileTheWorkerPolls)
{
    nettest::Listener server;
    Client client(true, nullptr);
    client.Open(server.address(), "user", "pw");
    nettest::Peer peer = server.Accept();
    peer.Send(vh::make_greeting("srv", "Welcome", "2468") + "\n");
    const auto answer = next_non_probe(peer);
    ASSERT_TRUE(answer);
    const std::string k = vh::answer_session_key(*answer, "Welcome");
    ASSERT_TRUE(peer.ReadLine());  // login
    constexpr int kThreads = 2, kLines = 500;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i)
                client.Send("line " + std::to_string(t) + "," + std::to_string(i), true);
        });
    std::vector<int> next(kThreads, 0);
    int got = 0;
    bool ordered = true;
    while (got < kThreads * kLines) {
        const auto line = peer.ReadLine();
        if (!line) break;
        const std::string plain = vh::unscramble_text(*line, k);
        const int t = plain[5] - '0';
        ordered = ordered && t >= 0 && t < kThreads && std::stoi(plain.substr(7)) == next[static_cast<size_t>(t)]++;
        ++got;
    }
    for (auto& s : senders)
        s.join();
    EXPECT_EQ(got, kThreads * kLines);
    EXPECT_TRUE(ordered);
}

}  // namespace
