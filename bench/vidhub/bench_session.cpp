// The session against the simulator on loopback:
//  - login: time from command 1 to the device list (event 6), one fresh
//    instance per login; the median is reported as median_ms;
//  - flood: lines per second the session handles while the simulator floods
//    "setfl" lines, beside a plain socket that reads the same bytes (both
//    unscrambled) in the same run.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core_login.h"
#include "sim_child.h"
#include "vidhub.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kWaitMs = benchsim::SimChild::kWaitMs;
// Held without its newline, so the raw reader adds one byte per line when it works out how much to
// expect.
constexpr const char* kFloodLine = "setfl f=101001,d=2011-06-01+08%3A00%3A00,n=110601-080000-080002-1000a.h264,l=2,";

std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// mediasim as a child that also watches its own log.
class Sim : public benchsim::SimChild {
public:
    bool Start(const fs::path& root, const fs::path& log)
    {
        // Kept here because WaitLog reads the log again by its path while the child is still
        // writing it.
        log_ = log;
        return SimChild::Start(root, log);
    }
    // Waits until the log holds `n` lines containing `what`.
    bool WaitLog(const std::string& what, size_t n)
    {
        // The log is read from its start on every pass, so `n` is a total over the whole log, not
        // a number of new lines. A caller that waits more than once must keep its own running
        // total.
        const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
        while (Clock::now() < deadline) {
            const std::string text = slurp(log_);
            size_t count = 0;
            for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
                ++count;
            if (count >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    fs::path log_;
};

std::mutex lock;  // guards the counters below
std::condition_variable changed;
// These only grow and are never reset. A benchmark notes the value before it acts and waits for
// that value plus one, so events from earlier instances do not count.
int device_lists = 0, file_lists = 0, logins = 0;

void on_event(int32_t, int32_t code, void*, int32_t)
{
    // Each comparison adds 0 or 1. Every event wakes the waiters, counted or not; they check their
    // own counter again under the lock.
    std::lock_guard<std::mutex> g(lock);
    device_lists += code == VIDHUB_EV_DEVICE_LIST;
    file_lists += code == VIDHUB_EV_FILE_LIST;
    // The flood benchmark waits on this extended list, while the login benchmark stops its clock
    // at the plain one.
    logins += code == VIDHUB_EV_DEVICE_LIST_EX;
    changed.notify_all();
}

// `counter` is a reference so that the predicate sees on_event's updates; a copy would never
// change. Returns at once when the count is already reached, and false when kWaitMs passes first.
bool wait_count(const int& counter, int n)
{
    std::unique_lock<std::mutex> g(lock);
    return changed.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return counter >= n; });
}

struct Fixture {
    // The process id in the name keeps two runs at the same time out of each other's files.
    fs::path root = fs::temp_directory_path() / ("bench_session." + std::to_string(::getpid()));
    Sim sim;
    bool ok = false;
    Fixture()
    {
        fs::create_directories(root);
        const std::string cmd = std::string(DVRGEN_BIN) + " --quiet --size 176x144 --out " + (root / "bus1").string() +
                                " --date 110601 --channels 2 --files 2 --length 2 >/dev/null 2>&1";
        // The simulator starts only if the generator exited with 0. Otherwise `ok` stays false and
        // both benchmarks skip with an error.
        ok = std::system(cmd.c_str()) == 0 && sim.Start(root, root / "sim.log");
    }
    ~Fixture() { fs::remove_all(root); }
};

Fixture& fixture()
{
    // Built on the first call and shared by both benchmarks, so there is one simulator and one log
    // for the whole process.
    static Fixture f;
    return f;
}

int32_t init_core(int port) { return benchcore::init_core(&on_event, port); }

void BM_LoginToDeviceList(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok)
        return state.SkipWithError("no simulator");
    std::vector<double> ms;
    for (auto _ : state) {
        int before;
        {
            // Read before the instance exists, so its device list cannot arrive ahead of the
            // snapshot and be missed.
            std::lock_guard<std::mutex> g(lock);
            before = device_lists;
        }
        const int32_t h = init_core(f.sim.port());
        // Started after init_core, so creating the instance is not part of the login time.
        const auto t0 = Clock::now();
        vidhub_conn_ex(h, VIDHUB_CMD_CONNECT, nullptr, 0);
        if (!wait_count(device_lists, before + 1))
            return state.SkipWithError("no device list");
        const auto t1 = Clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        // With UseManualTime this is the time reported, so vidhub_done_ex below is not measured.
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        vidhub_done_ex(h);
    }
    std::sort(ms.begin(), ms.end());
    // With 100 sorted samples this takes index 50, the upper of the two middle values.
    state.counters["median_ms"] = ms.empty() ? 0 : ms[ms.size() / 2];
}
BENCHMARK(BM_LoginToDeviceList)->Iterations(100)->UseManualTime()->Unit(benchmark::kMillisecond);

// Connects, answers nothing to the greeting (served plainly), logs in.
int raw_login(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
        return -1;
    const std::string login = "cli_lg u=bench,p=bench,t=1,s=SN,type=win32,\n";
    if (::write(fd, login.data(), login.size()) != ssize_t(login.size()))
        return -1;
    return fd;
}

void BM_SetflFlood(benchmark::State& state)
{
    Fixture& f = fixture();
    if (!f.ok)
        return state.SkipWithError("no simulator");
    const int64_t n = state.range(0);
    double session_rate = 0, raw_rate = 0;
    // Static because the log outlives one call of this function: floods written in an earlier call
    // are still in it and must be counted.
    static size_t floods = 0;
    for (auto _ : state) {
        // The session: logged in with its lists, then the flood and a closing setfl_e.
        int before;
        {
            std::lock_guard<std::mutex> g(lock);
            before = logins;
        }
        const int32_t h = init_core(f.sim.port());
        vidhub_conn_ex(h, VIDHUB_CMD_CONNECT, nullptr, 0);
        if (!wait_count(logins, before + 1))
            return state.SkipWithError("no login");
        int files_before;
        {
            // Read after the login, so a file list counted before this point cannot satisfy the
            // wait that ends the measurement.
            std::lock_guard<std::mutex> g(lock);
            files_before = file_lists;
        }
        const auto t0 = Clock::now();
        f.sim.Control("flood " + std::to_string(n) + " " + kFloodLine);
        // Holds back the closing line until the simulator has logged the flood as sent, so that
        // setfl_e follows the flood lines.
        if (!f.sim.WaitLog("flood sent", ++floods))
            return state.SkipWithError("flood not sent");
        f.sim.Control("send setfl_e 101");
        // A new file list marks the end of the session's work, so the time covers handling the
        // lines and not just their sending.
        if (!wait_count(file_lists, files_before + 1))
            return state.SkipWithError("no file list");
        const double session_s = std::chrono::duration<double>(Clock::now() - t0).count();
        vidhub_done_ex(h);

        // A plain socket reading the same lines.
        const int fd = raw_login(f.sim.port());
        if (fd < 0)
            return state.SkipWithError("raw connect");
        std::string buf;
        char block[65536];
        // Up to the login reply.
        while (buf.find("rlg ") == std::string::npos || buf.find('\n', buf.find("rlg ")) == std::string::npos) {
            // The reply may come split over several reads, so the loop ends only once "rlg " and a
            // newline after it are both in the buffer.
            const ssize_t r = ::read(fd, block, sizeof block);
            if (r <= 0)
                return state.SkipWithError("raw login");
            buf.append(block, size_t(r));
        }
        const auto t2 = Clock::now();
        f.sim.Control("flood " + std::to_string(n) + " " + kFloodLine);
        // The line is 79 characters, 80 with its newline, so 200000 lines make 16,000,000 bytes.
        const size_t want = (std::strlen(kFloodLine) + 1) * size_t(n);
        size_t got = 0;
        while (got < want) {
            const ssize_t r = ::read(fd, block, sizeof block);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        const double raw_s = std::chrono::duration<double>(Clock::now() - t2).count();
        // The raw flood is logged too. After one iteration the count is 2, so the next session
        // flood waits for a third "flood sent".
        ++floods;
        ::close(fd);
        session_rate = double(n) / session_s;
        raw_rate = double(n) / raw_s;
        // Only the session's time is reported as the iteration time; the raw read shows up just as
        // a rate.
        state.SetIterationTime(session_s);
    }
    state.counters["session_lines_per_s"] = session_rate;
    state.counters["raw_lines_per_s"] = raw_rate;
}
BENCHMARK(BM_SetflFlood)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
