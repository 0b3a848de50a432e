// The map window's datagram socket and receiver thread over real UDP on
// 127.0.0.1 with a port from the system.
#include "datagram_receiver.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The ASSERT needs a function returning void, and a failure there leaves only this helper, not the
// test that called it.
void send_datagram(int port, const std::string &text)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // UDP sends a datagram whole or not at all, so the count must equal the text's size, also for
    // an empty text.
    EXPECT_EQ(sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to),
              static_cast<ssize_t>(text.size()));
    close(fd);
}

// Datagrams handed over by the receiver thread.
struct Inbox {
    std::mutex mutex; // guards texts
    std::condition_variable arrived;
    std::vector<std::string> texts;

    void add(std::string text)
    {
        std::lock_guard<std::mutex> lock(mutex);
        texts.push_back(std::move(text));
        arrived.notify_all();
    }
    std::vector<std::string> wait_for(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex);
        // The condition is checked under the lock before waiting, so texts that came earlier are
        // not missed. After 10 seconds it gives up, and the caller's size check reports the
        // shortage.
        arrived.wait_for(lock, std::chrono::seconds(10), [&] { return texts.size() >= count; });
        // Copied while the lock is still held, since the receiver thread may add more texts.
        return texts;
    }
};

TEST(DatagramReceiver, DeliversCopiesInOrderAndSkipsEmptyDatagrams)
{
    std::string error;
    const int fd = geoview::open_loopback_udp(0, &error);
    ASSERT_GE(fd, 0) << error;
    // Declared before the receiver and so destroyed after it: the callback keeps a reference to
    // the inbox.
    Inbox inbox;
    geoview::TDatagram_receiver receiver(fd, [&inbox](std::string text) { inbox.add(std::move(text)); });
    const int port = receiver.port();
    ASSERT_GT(port, 0);
    // Sent before the thread runs: waits in the socket.
    send_datagram(port, "clean");
    receiver.start();
    receiver.start(); // a second start does nothing
    send_datagram(port, "");
    send_datagram(port, std::string("move\0x", 6));
    const std::string big(60000, 'b');
    send_datagram(port, big);
    send_datagram(port, "setmapmove");
    // Five datagrams were sent but four are expected. The empty one went second, so if it were
    // delivered it would show up as texts[1].
    const auto texts = inbox.wait_for(4);
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_EQ(texts[0], "clean");
    EXPECT_EQ(texts[1], std::string("move\0x", 6));
    EXPECT_EQ(texts[2], big);
    EXPECT_EQ(texts[3], "setmapmove");
    receiver.stop();
    receiver.stop();
}

TEST(DatagramReceiver, PortInUseCannotBeBound)
{
    std::string error;
    const int first = geoview::open_loopback_udp(0, &error);
    ASSERT_GE(first, 0) << error;
    const int port = geoview::bound_port(first);
    EXPECT_EQ(geoview::open_loopback_udp(port, &error), -1);
    EXPECT_NE(error.find("bind"), std::string::npos);
    // No receiver was given this socket, so the test closes it itself.
    close(first);
}

TEST(DatagramReceiver, StopsWithoutTraffic)
{
    std::string error;
    const int fd = geoview::open_loopback_udp(0, &error);
    ASSERT_GE(fd, 0) << error;
    geoview::TDatagram_receiver receiver(fd, [](std::string) {});
    receiver.start();
    // Nothing is sent here, so stop has to end a thread that is still waiting for its first
    // datagram; if it could not, the test would hang.
    receiver.stop(); // returns although nothing ever arrived
    SUCCEED();
}

} // namespace
