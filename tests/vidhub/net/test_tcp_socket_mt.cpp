// The core's TCP socket on 127.0.0.1: options, the error codes and texts its
// status hook reports, connect time-out and cancelling from another thread.
#include "tcp_socket.h"

#include "loopback.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <netinet/tcp.h>
#include <thread>
#include <vector>

namespace {

using vh::TTcp_Socket;

struct HookLog {
    std::vector<std::string> entries;  // "closed" or the error text
    // The returned hook keeps a pointer to this log, so the log must stay alive and in place while
    // the socket can still report. The closed status is stored as a fixed word and its text is
    // dropped.
    TTcp_Socket::StatusHook hook()
    {
        return [this](TTcp_Socket::TStatus st, const std::string& text) {
            entries.push_back(st == TTcp_Socket::TStatus::closed ? "closed" : text);
        };
    }
};

TEST(TcpSocket, OptionsAreAppliedToTheConnectedDescriptor)
{
    nettest::Listener l;
    TTcp_Socket s;
    // The options are set before a descriptor exists, so the socket has to remember them and apply
    // them while connecting.
    s.SetLinger(true, 15);
    s.SetBuffers(65536);
    s.SetReuseAddress(true);
    ASSERT_TRUE(s.Connect("127.0.0.1", std::to_string(l.port())));
    linger lg{};
    socklen_t len = sizeof lg;
    ASSERT_EQ(getsockopt(s.fd(), SOL_SOCKET, SO_LINGER, &lg, &len), 0);
    EXPECT_EQ(lg.l_onoff, 1);
    EXPECT_EQ(lg.l_linger, 0);  // 15 ms rounds down: close resets
    int v = 0;
    // getsockopt overwrites len with the size it wrote. It has to be set back for an int after the
    // larger linger struct, and then stays right for the calls below.
    len = sizeof v;
    getsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &v, &len);
    EXPECT_EQ(v, 1);
    getsockopt(s.fd(), SOL_SOCKET, SO_RCVBUF, &v, &len);
    // Linux reports a larger buffer than was asked for, since it adds room for its own
    // bookkeeping, so only a lower bound can be checked.
    EXPECT_GE(v, 65536);
    getsockopt(s.fd(), SOL_SOCKET, SO_SNDBUF, &v, &len);
    EXPECT_GE(v, 65536);
    // Whole frames go out at once, not held back for the peer's delayed ACK.
    getsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &v, &len);
    EXPECT_EQ(v, 1);
}

TEST(TcpSocket, ReceiveTimeoutPeerCloseAndSendAfterClose)
{
    nettest::Listener l;
    TTcp_Socket s;
    HookLog log;
    s.SetStatusHook(log.hook());
    ASSERT_TRUE(s.Connect("127.0.0.1", std::to_string(l.port())));
    nettest::Peer peer = l.Accept();
    ASSERT_TRUE(peer.valid());

    char buf[16];
    // Nothing has been sent, so the short wait runs out. The result 0 also stands for a closed
    // peer further down; only LastError tells the two apart.
    EXPECT_EQ(s.RecvBufferEx(buf, sizeof buf, 2), 0);
    EXPECT_EQ(s.LastError(), vh::kSockErrTimeout);
    EXPECT_EQ(s.LastErrorText().rfind("10060,", 0), 0u) << s.LastErrorText();
    EXPECT_TRUE(s.Valid());

    ASSERT_TRUE(peer.Send("abc"));
    EXPECT_EQ(s.RecvBufferEx(buf, sizeof buf, nettest::kWaitMs), 3);
    // A successful receive clears the time-out left by the call before.
    EXPECT_EQ(s.LastError(), 0);
    EXPECT_EQ(s.SendBuffer("xy\n", 3), 3);
    EXPECT_EQ(peer.ReadLine(), "xy");

    peer.Close();
    EXPECT_EQ(s.RecvBufferEx(buf, sizeof buf, nettest::kWaitMs), 0);
    EXPECT_EQ(s.LastError(), vh::kSockErrPeerClosed);
    // Sending into a reset connection fails with an error, never SIGPIPE.
    int32_t sent = 1;
    // The first sends after the peer has closed can still succeed, because the kernel takes the
    // bytes before the reset arrives. The loop therefore repeats until the error shows, at most
    // 100 times.
    for (int i = 0; i < 100 && s.LastError() != EPIPE && s.LastError() != ECONNRESET; ++i)
        sent = s.SendBuffer("more", 4);
    EXPECT_EQ(sent, 0);
    EXPECT_TRUE(s.LastError() == EPIPE || s.LastError() == ECONNRESET) << s.LastError();

    s.CloseSocket();
    s.CloseSocket();  // a second close reports nothing
    ASSERT_GE(log.entries.size(), 3u);
    EXPECT_EQ(log.entries[0].rfind("10060,", 0), 0u);
    EXPECT_EQ(log.entries[1].rfind("10101,", 0), 0u);
    EXPECT_EQ(log.entries.back(), "closed");
    EXPECT_EQ(std::count(log.entries.begin(), log.entries.end(), "closed"), 1);
}

TEST(TcpSocket, RefusedAndBadPortReportCodeCommaText)
{
    struct Case {
        std::string port;
        int32_t code;
    };
    const Case cases[] = {{std::to_string(nettest::refused_port()), ECONNREFUSED},
                          {"70000", EINVAL},
                          {"0", EINVAL},
                          {"12x", EINVAL},
                          {"", EINVAL}};
    for (const auto& c : cases) {
        TTcp_Socket s;
        HookLog log;
        s.SetStatusHook(log.hook());
        EXPECT_FALSE(s.Connect("127.0.0.1", c.port)) << c.port;
        EXPECT_EQ(s.LastError(), c.code) << c.port;
        EXPECT_FALSE(s.Valid());
        // A failed connect reports exactly once and adds no "closed" entry, since no connection
        // was ever open.
        ASSERT_EQ(log.entries.size(), 1u) << c.port;
        EXPECT_EQ(log.entries[0].rfind(std::to_string(c.code) + ",", 0), 0u) << log.entries[0];
    }
}

TEST(TcpSocket, ConnectToAFullBacklogTimesOut)
{
    nettest::FullBacklog full;
    TTcp_Socket s;
    EXPECT_FALSE(s.Connect("127.0.0.1", std::to_string(full.port()), 200));
    EXPECT_EQ(s.LastError(), ETIMEDOUT);
}

TEST(TcpSocket, CancellerEndsAConnectFromAnotherThread)
{
    nettest::FullBacklog full;
    vh::TSocket_Canceller cancel;
    TTcp_Socket s;
    s.SetCanceller(&cancel);
    bool ok = true;
    std::thread t([&] { ok = s.Connect("127.0.0.1", std::to_string(full.port()), 60000); });
    // This may run before the thread has entered Connect. The test holds in either order only
    // because a cancel stays set until Reset.
    cancel.Cancel();
    t.join();
    // ok is written by the other thread and may be read only after the join.
    EXPECT_FALSE(ok);
    EXPECT_EQ(s.LastError(), ECANCELED);

    // Re-armed, the same canceller lets a connect through.
    cancel.Reset();
    nettest::Listener l;
    EXPECT_TRUE(s.Connect("127.0.0.1", std::to_string(l.port())));
}

}  // namespace
