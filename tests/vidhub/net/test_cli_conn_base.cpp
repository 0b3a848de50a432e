// The client connection without its worker: the test thread runs every poll
// step with a virtual clock, and the server side (a listener on 127.0.0.1) is
// served at the handshake's first sleep, so each run is deterministic.
#include "cli_main_base_unit.h"

#include "cli_test_client.h"
#include "wire_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using nettest::Client;

// Joins client and server in one thread: step() moves the virtual clock and polls the client, and
// a sleep inside the poll calls back into accept_if_waiting, which plays the server. Nothing runs
// in parallel, so a test knows exactly what has happened after each step.
class Stepped : public ::testing::Test {
protected:
    void SetUp() override
    {
        clock.on_sleep = [this](int) { accept_if_waiting(); };
    }

    void accept_if_waiting()
    {
        if (!server.Pending()) return;
        // The assignment swaps descriptors with the temporary, which then closes the previous
        // connection. After a reconnect, peer is the new one.
        peer = server.Accept(0);
        ++accepted;
        if (!greeting.empty()) peer.Send(greeting + "\n");
    }

    void step()
    {
        clock.advance(21);
        client.PollStep();
    }
    // The condition is checked before each step and once more at the end, so success on the very
    // last step still counts. The limit keeps a broken client from looping forever.
    bool step_until(const std::function<bool()>& pred, int max_steps = 3000)
    {
        for (int i = 0; i < max_steps && !pred(); ++i)
            step();
        return pred();
    }
    // Open, connect, handshake and flush what the handshake queued.
    void open_and_handshake()
    {
        client.Open(server.address(), "user", "pw");
        step();
        step();
    }
    std::string key() { return client.SessionKey(); }

    nettest::Listener server;
    nettest::TestClock clock;
    // Declared after clock, whose address it keeps, so that it is built later and destroyed
    // earlier.
    Client client{false, &clock};
    nettest::Peer peer;
    std::string greeting;
    int accepted = 0;
};

TEST_F(Stepped, VerifiedGreetingSwitchesScramblingOnForEveryLineButTheAnswer)
{
    greeting = vh::make_greeting("srv", "Hello", "5678");
    open_and_handshake();
    ASSERT_TRUE(client.Ready());
    EXPECT_TRUE(client.ScramblingOn());

    const auto answer = peer.ReadLine();
    ASSERT_TRUE(answer);
    // The server side recovers the session key from the answer and the greeting's second field. It
    // must equal the key the client holds, or neither side could read the other.
    const std::string k = vh::answer_session_key(*answer, "Hello");
    ASSERT_EQ(k.size(), 4u) << *answer;
    // The key's digits run from 0 to 8; a 9 would fail here.
    EXPECT_EQ(k.find_first_not_of("012345678"), std::string::npos);
    EXPECT_EQ(k, key());

    const auto login = peer.ReadLine();
    ASSERT_TRUE(login);
    EXPECT_NE(*login, client.login);
    EXPECT_EQ(vh::unscramble_text(*login, k), client.login);

    peer.Send(vh::scramble_text("rlg t=abc,v=1,", k) + "\n");
    ASSERT_TRUE(step_until([&] { return !client.messages().empty(); }));
    EXPECT_EQ(client.messages(), std::vector<std::string>{"rlg|t=abc,v=1,"});

    // The flag decides per line: even with scrambling on, a line sent with false goes out as it
    // is, and the order of the two lines is kept.
    client.Send("plain please", false);
    client.Send("getd x", true);
    step();
    EXPECT_EQ(peer.ReadLine(), "plain please");
    const auto s = peer.ReadLine();
    ASSERT_TRUE(s);
    EXPECT_EQ(vh::unscramble_text(*s, k), "getd x");
    // Code 1 is logged for a connection made, code 2 for one refused or lost.
    EXPECT_EQ(client.events(), std::vector<int>{1});
    EXPECT_EQ(client.ready_count(), 1);
}

TEST_F(Stepped, GreetingThatDoesNotVerifyStillGetsTheAnswerAndScramblingStaysOff)
{
    // Under "5678" the third field gives back "Other", while the second says "Hello", so the check
    // fails although all four fields are filled.
    greeting = "srv:Hello:" + vh::scramble_text("Other", "5678") + ":5678";
    open_and_handshake();
    const auto answer = peer.ReadLine();
    ASSERT_TRUE(answer);
    // The answer to a failed check begins with 0000, yet it still carries a usable key. Only the
    // scrambling stays off, so the login below arrives as plain text.
    EXPECT_EQ(answer->substr(0, 4), "0000");
    EXPECT_EQ(vh::answer_session_key(*answer, "Hello"), key());
    EXPECT_FALSE(client.ScramblingOn());
    EXPECT_EQ(peer.ReadLine(), client.login);
    peer.Send("rlg v=1,\n");
    ASSERT_TRUE(step_until([&] { return !client.messages().empty(); }));
    EXPECT_EQ(client.messages(), std::vector<std::string>{"rlg|v=1,"});
}

TEST_F(Stepped, SilentServerGetsOneProbeAfter100MsAndTheLoginAfter21Rounds)
{
    open_and_handshake();
    EXPECT_EQ(peer.ReadLine(), "FFFF:FFFF");
    EXPECT_EQ(peer.ReadLine(), client.login);  // plain: first connection
    EXPECT_EQ(peer.ReadLine(0), std::nullopt);

    const auto sent = client.sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].text, "FFFF:FFFF");
    EXPECT_TRUE(sent[0].scramble);  // requested, but scrambling is off
    // Time moves only by the client's own sleeps within the handshake, so exact values can be
    // compared: the probe at 100 ms, the login at 21 * 130 = 2730 ms after the connection.
    EXPECT_EQ(sent[0].at - client.connected_at(), 100);
    EXPECT_EQ(sent[1].at - client.connected_at(), 21 * 130);
    EXPECT_FALSE(client.ScramblingOn());
    EXPECT_TRUE(client.Ready());
}

TEST_F(Stepped, IncompleteOrGarbageGreetingsGetNoAnswer)
{
    // Among these are a line with three fields, one without a separator, and lines whose third or
    // second field is empty.
    const char* const greetings[] = {"a:b:c", "garbage", "\x01\x02\xff::::", "a:b::d", "a::c:d"};
    for (const char* g : greetings) {
        // Each greeting gets its own listener, clock and client, so no key or scrambling state
        // carries over from the round before.
        nettest::Listener fresh;
        nettest::TestClock c;
        Client cl(false, &c);
        nettest::Peer p;
        c.on_sleep = [&](int) {
            if (fresh.Pending()) {
                p = fresh.Accept(0);
                p.Send(std::string(g) + "\n");
            }
        };
        cl.Open(fresh.address(), "user", "pw");
        c.advance(21);
        cl.PollStep();
        c.advance(21);
        cl.PollStep();
        EXPECT_EQ(p.ReadLine(), cl.login) << g;  // no answer, no probe: the login comes first
        EXPECT_FALSE(cl.ScramblingOn()) << g;
        EXPECT_TRUE(cl.SessionKey().empty()) << g;
    }
}

TEST_F(Stepped, LinesThatCameWithTheGreetingAreHandledOnceReady)
{
    greeting = "a:b:c\nearly 1";  // three fields, then a message in the same bytes
    open_and_handshake();
    // The second line reaches the client during the handshake, before it is ready. It must be kept
    // and delivered afterwards, not thrown away with the greeting.
    EXPECT_EQ(client.messages(), std::vector<std::string>{"early|1"});
}

TEST_F(Stepped, EmptyLinesAreIgnoredAndABareWordHasNoParameters)
{
    open_and_handshake();
    // A line is split at its first space only, so the space inside "n=a b" stays in the
    // parameters.
    peer.Send("\n\nping\n\nsetd i=1,n=a b,\n");
    ASSERT_TRUE(step_until([&] { return client.messages().size() == 2; }));
    EXPECT_EQ(client.messages(), (std::vector<std::string>{"ping|", "setd|i=1,n=a b,"}));
}

TEST_F(Stepped, KeepAliveAfterMoreThan25sWithoutTrafficScrambledWhenOn)
{
    greeting = vh::make_greeting("srv", "Hello", "5678");
    open_and_handshake();
    ASSERT_TRUE(peer.ReadLine());  // answer
    ASSERT_TRUE(peer.ReadLine());  // login
    const std::string k = key();

    // The two steps add 42 ms, which leaves the idle time near 24042 ms. Another 1000 and one step
    // of 21 bring it to about 25063, just over the limit.
    clock.advance(24000);
    step();
    step();
    EXPECT_EQ(peer.ReadLine(0), std::nullopt);  // about 24 s idle: nothing yet
    clock.advance(1000);
    step();  // the tick queues it
    step();  // the next step sends it
    const auto popo = peer.ReadLine();
    ASSERT_TRUE(popo);
    EXPECT_EQ(popo->find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/="),
              std::string::npos);
    EXPECT_EQ(vh::unscramble_text(*popo, k), "popo");

    // A received line restarts the 25 s.
    clock.advance(20000);
    peer.Send(vh::scramble_text("x", k) + "\n");
    ASSERT_TRUE(step_until([&] { return client.messages().size() == 1; }));
    // Two more steps make about 20042 ms since "x" but over 40 s since the last "popo", so silence
    // here shows that receiving restarts the count. The 6000 below then pass the limit.
    clock.advance(20000);
    step();
    step();
    EXPECT_EQ(peer.ReadLine(0), std::nullopt);
    clock.advance(6000);
    step();
    step();
    const auto again = peer.ReadLine();
    ASSERT_TRUE(again);
    EXPECT_EQ(vh::unscramble_text(*again, k), "popo");
}

TEST_F(Stepped, RefusedConnectionIsReportedOncePerAttempt)
{
    client.Open("127.0.0.1:" + std::to_string(nettest::refused_port()), "user", "pw");
    step();
    EXPECT_EQ(client.events(), std::vector<int>{2});
    // The next attempt comes on the 1001st step after the refusal, which is 21021 ms of virtual
    // time; the 1000 steps here must stay quiet.
    for (int i = 0; i < 1000; ++i)
        step();
    EXPECT_EQ(client.events(), std::vector<int>{2});
    step();
    EXPECT_EQ(client.events(), (std::vector<int>{2, 2}));
    // The slot runs for each failed attempt, even though the connection was never ready.
    EXPECT_EQ(client.disconnected_count(), 2);
    EXPECT_EQ(client.ready_count(), 0);
}

TEST_F(Stepped, ServerClosingMidLineLosesOnlyThePartialLineAndIsReconnected)
{
    open_and_handshake();
    ASSERT_EQ(peer.ReadLine(), "FFFF:FFFF");  // read all: closing over unread bytes would reset
    ASSERT_EQ(peer.ReadLine(), client.login);
    peer.Send("full 1\npartial li");
    peer.Close();
    // One step both delivers the complete line and notices the close.
    step();
    EXPECT_EQ(client.messages(), std::vector<std::string>{"full|1"});
    EXPECT_EQ(client.events(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(client.Started());
    // The limit of 1100 leaves room for the pause of about 1000 steps before a new attempt.
    ASSERT_TRUE(step_until([&] { return client.count_events(1) == 2; }, 1100));
    EXPECT_EQ(accepted, 2);
    EXPECT_EQ(client.ready_count(), 2);
    // The rest of the cut line must not be joined to what the new connection brings.
    EXPECT_EQ(client.messages(), std::vector<std::string>{"full|1"});
}

TEST_F(Stepped, CloseFromInsideAMessageTakesEffectAfterTheStep)
{
    open_and_handshake();
    client.on_message = [&](const std::string& word, const std::string&) {
        if (word == "bye") {
            // Started() turns false at once, but the loss is reported only when the step has
            // unwound. The line "after 1", sent in the same bytes, is no longer delivered.
            client.Close();
            EXPECT_FALSE(client.Started());
        }
    };
    peer.Send("bye\nafter 1\n");
    ASSERT_TRUE(step_until([&] { return !client.Started(); }));
    EXPECT_EQ(client.messages(), std::vector<std::string>{"bye|"});
    EXPECT_EQ(client.events(), (std::vector<int>{1, 2}));
    EXPECT_TRUE(peer.WaitClosed());
    step();  // closed: nothing more happens
    EXPECT_EQ(client.events(), (std::vector<int>{1, 2}));

    client.on_message = nullptr;
    open_and_handshake();  // and it opens again
    EXPECT_EQ(client.events(), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(peer.ReadLine(), "FFFF:FFFF");
}

TEST_F(Stepped, ReconnectReportsTheLossAndConnectsAgainWithin10Steps)
{
    open_and_handshake();
    client.Reconnect();
    // The call itself reports nothing; the loss and the new connection both come from the steps
    // that follow.
    EXPECT_EQ(client.events(), std::vector<int>{1});
    // Eleven steps are 231 ms, so a requested reconnect does not wait out the long pause that
    // follows a refusal.
    for (int i = 0; i < 11; ++i)
        step();
    EXPECT_EQ(client.events(), (std::vector<int>{1, 2, 1}));
    EXPECT_EQ(accepted, 2);
}

TEST_F(Stepped, SendingWhileClosedOrNotConnectedDropsTheLine)
{
    client.Send("nobody", true);
    client.Open("127.0.0.1:" + std::to_string(nettest::refused_port()), "user", "pw");
    // Open has been called but no step has run, so there is no connection yet and the line is not
    // kept for later.
    client.Send("nobody either", true);
    step();
    client.Close();
    // Closing twice is harmless: the only event is the refusal from the step above.
    client.Close();
    EXPECT_EQ(client.events(), std::vector<int>{2});
    EXPECT_FALSE(client.Started());
}

}  // namespace
