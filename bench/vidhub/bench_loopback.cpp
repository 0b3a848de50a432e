// The loopback round trip that the latency figures are set against: one
// byte sent over a TCP connection on 127.0.0.1 (no delay) and echoed back by
// a thread blocked in read; median and 99th percentile over 20,000 trips.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

namespace {

constexpr int kTrips = 20000;

// Turns off Nagle's algorithm, which may hold back small writes while earlier data is
// unacknowledged. Both ends call it, as each sends single bytes.
void no_delay(int fd)
{
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void BM_LoopbackRoundTrip(benchmark::State& state)
{
    const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t alen = sizeof a;
    // Port zero lets the kernel choose, and getsockname stores the choice in the address the
    // client connects to. Listening comes before the connect, which can then complete even if the
    // echo thread has not yet reached accept.
    if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 1) != 0 ||
        ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
        ::close(lfd);
        return state.SkipWithError("no loopback socket");
    }
    std::thread echo([lfd] {
        const int fd = ::accept(lfd, nullptr, nullptr);
        no_delay(fd);
        char c;
        // Ends when the client closes its socket and read returns 0.
        while (::read(fd, &c, 1) == 1 && ::write(fd, &c, 1) == 1) {
        }
        ::close(fd);
    });
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    no_delay(fd);
    std::vector<double> us;
    us.reserve(kTrips);
    for (auto _ : state) {
        for (int i = 0; up && i < kTrips; ++i) {
            char c = 'x';
            const auto t0 = std::chrono::steady_clock::now();
            if (::write(fd, &c, 1) != 1 || ::read(fd, &c, 1) != 1)
                break;
            us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
    }
    ::close(fd);
    // Must follow the close of the client socket, which is what releases the echo thread from
    // read.
    echo.join();
    ::close(lfd);
    if (us.size() < kTrips)
        return state.SkipWithError("the echo stopped");
    std::sort(us.begin(), us.end());
    state.counters["rtt_median_ms"] = us[us.size() / 2] / 1000.0;
    // With 20,000 sorted trips the median is at index 10,000 and this one at 19,800; dividing by
    // 1,000 turns microseconds into milliseconds.
    state.counters["rtt_p99_ms"] = us[size_t(0.99 * double(us.size()))] / 1000.0;
}
// One iteration already holds all 20,000 trips.
BENCHMARK(BM_LoopbackRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
