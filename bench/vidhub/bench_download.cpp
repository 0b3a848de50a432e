// Download throughput on loopback, beside a plain TCP copy of the same bytes
// in the same run:
//  - recorded: a recorded-file download (media frames of 65,535 bytes, the
//    last one with progress 100) through the download task;
//  - named: a named-file download (type-13 blocks with their offsets);
//  - anchor: the bytes sent raw over one TCP connection to a reader that
//    receives 256 KiB at a time and writes them with pwrite (what socat does).
// Each figure is MiB/s of the file; the ratio is the download's against the
// anchor. Every wait blocks (accept, poll, a condition variable).
//
// bench_download [MiB]   (default 256; the files go to the temp folder)
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli_download.h"
#include "media_frame.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The most media bytes put into one frame. At 256 MiB, 268,435,456 / 65,535 gives 4,096 full
// frames and a last one of 4,096 bytes.
constexpr size_t kFramePayload = 65535;
constexpr size_t kSendBatch = 1 << 20;

// The address leaves the port at zero, so the kernel picks a free one and getsockname reads it
// back for the caller. The socket is already listening on return, so a client may connect before
// the server thread reaches accept.
int listen_loopback(int* port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// Loops because send may take only part of the buffer. MSG_NOSIGNAL makes a connection closed by
// the peer come back as an error here; without it, SIGPIPE would end the whole process.
bool send_all(int fd, const uint8_t* p, size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// Reads until one whole text frame has come (the request); false on close.
bool read_request(int fd)
{
    std::vector<uint8_t> in;
    uint8_t buf[4096];
    for (;;) {
        // Parses the bytes gathered so far from the start on each pass, since a request can arrive
        // split over several receives. Only its completeness counts: the content is not looked at.
        if (vh::ParseFrame(in.data(), static_cast<int32_t>(in.size()), nullptr, nullptr) > 0)
            return true;
        const ssize_t k = ::recv(fd, buf, sizeof buf, 0);
        if (k <= 0)
            return false;
        in.insert(in.end(), buf, buf + k);
    }
}

// Drains until the peer closes, so that the sender's last bytes are not reset.
void drain(int fd)
{
    uint8_t buf[4096];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
}

// One media server connection: accepts, takes the request, accepts it and
// sends the file as frames of the given kind.
void serve_download(int listener, const std::vector<uint8_t>& data, int mode)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    if (read_request(fd)) {
        const std::string ok = vh::BuildTextFrame("setf v=1,");
        send_all(fd, reinterpret_cast<const uint8_t*>(ok.data()), ok.size());
        std::vector<uint8_t> batch;
        // A batch is below 1 MiB before a frame is appended, so this reserve covers the frame that
        // takes it over the limit, and the vector need not grow while sending.
        batch.reserve(kSendBatch + 2 * kFramePayload);
        const size_t size = data.size();
        // A named block carries its own head inside the frame payload, so each step gives up that
        // many file bytes to keep head and data within 65,535.
        const size_t step = mode == vh::kModeNamedFile ? kFramePayload - vh::kNamedBlockHead : kFramePayload;
        for (size_t off = 0; off < size; off += step) {
            const size_t n = std::min(step, size - off);
            std::vector<uint8_t> frame;
            if (mode == vh::kModeNamedFile) {
                const auto block = vh::BuildNamedBlock(0, "big.bin", size, off, data.data() + off, n);
                frame = vh::BuildMediaFrame(vh::kNamedBlockType, 0, 0, block.data(), block.size());
            } else {
                // Only the frame that reaches the end of the data carries 100, the value the
                // progress hook in run_download waits for. Earlier ones round down: halfway
                // through the file gives 50.
                const int pct = off + n >= size ? 100 : std::min(99, static_cast<int>(100 * (off + n) / size));
                frame = vh::BuildMediaFrame(1, 25, pct, data.data() + off, n);
            }
            batch.insert(batch.end(), frame.begin(), frame.end());
            // The second condition flushes the last, partly filled batch; without it the tail of
            // the file would stay in memory.
            if (batch.size() >= kSendBatch || off + n >= size) {
                if (!send_all(fd, batch.data(), batch.size()))
                    break;
                batch.clear();
            }
        }
        // Reached after a failed send too, since the break leaves only the loop. It blocks until
        // the client closes, which happens when the download task is destroyed.
        drain(fd);
    }
    ::close(fd);
}

double mib_per_s(size_t bytes, Clock::duration d)
{
    const double s = std::chrono::duration<double>(d).count();
    return s > 0 ? bytes / (1024.0 * 1024.0) / s : 0;
}

// Serves the data from a thread, downloads it to out with a fresh task and times from the download
// call to the first or latest progress report of 100. Gives 0 if that report does not come.
double run_download(const std::vector<uint8_t>& data, int mode, const fs::path& out)
{
    int port = 0;
    const int listener = listen_loopback(&port);
    // The thread gets a reference, not a copy of the data, so data must live until the join below.
    std::thread server(serve_download, listener, std::cref(data), mode);

    // These are declared outside the task's block because the hook captures them by reference and
    // may run for as long as the task exists.
    std::mutex m;
    std::condition_variable done_cv;
    bool done = false;
    Clock::time_point start, end;
    {
        vh::TCli_Download_Task task;
        task.SetToken("bench");
        task.SetMediaFileServer("127.0.0.1:" + std::to_string(port), "key");
        task.SetProgressHook([&](const std::string&, const std::string&, int32_t, int32_t, int32_t pct, int32_t) {
            if (pct < 100)
                return;
            std::lock_guard<std::mutex> g(m);
            end = Clock::now();
            done = true;
            done_cv.notify_all();
        });
        // Done before the clock starts, so it is not timed, and a file left from before cannot
        // pass the size check below.
        fs::remove(out);
        start = Clock::now();
        if (mode == vh::kModeNamedFile)
            task.DownloadNamedFile(1, "big.bin", out.string());
        else
            task.DownloadFile(1, 7, out.string());
        // Declared after the task, so it is released first: a hook call that needs the mutex while
        // the task shuts down is not blocked by this function.
        std::unique_lock<std::mutex> g(m);
        // The predicate also covers a download that finished before the wait began, when the
        // notification has already gone by.
        if (!done_cv.wait_for(g, std::chrono::minutes(2), [&] { return done; }))
            std::fprintf(stderr, "download did not complete\n");
    }  // the task ends: the connection closes and the server returns
    server.join();
    ::close(listener);
    std::error_code ec;
    // The error_code form does not throw, so a missing file is reported below as 0 bytes.
    const auto size = fs::file_size(out, ec);
    if (ec || size != data.size())
        std::fprintf(stderr, "%s holds %llu bytes, expected %zu\n", out.c_str(),
                     static_cast<unsigned long long>(ec ? 0 : size), data.size());
    fs::remove(out);
    return done ? mib_per_s(data.size(), end - start) : 0;
}

// Sends 1 MiB at a time, then shuts down its sending side. That end of stream is what stops the
// receive loop in run_plain_copy.
void serve_raw(int listener, const std::vector<uint8_t>& data)
{
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    for (size_t off = 0; off < data.size(); off += kSendBatch)
        if (!send_all(fd, data.data() + off, std::min(kSendBatch, data.size() - off)))
            break;
    ::shutdown(fd, SHUT_WR);
    drain(fd);
    ::close(fd);
}

double run_plain_copy(const std::vector<uint8_t>& data, const fs::path& out)
{
    int port = 0;
    const int listener = listen_loopback(&port);
    std::thread server(serve_raw, listener, std::cref(data));
    const auto start = Clock::now();
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    const int fd = ::open(out.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0644);
    size_t got = 0;
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && fd >= 0) {
        std::vector<uint8_t> buf(256 * 1024);
        for (;;) {
            const ssize_t k = ::recv(s, buf.data(), buf.size(), 0);
            if (k <= 0)
                break;
            // The running total is also the file offset. A short write stops the copy, and the
            // size check at the end reports it.
            if (::pwrite(fd, buf.data(), static_cast<size_t>(k), static_cast<off_t>(got)) != k)
                break;
            got += static_cast<size_t>(k);
        }
    }
    const auto end = Clock::now();
    ::close(s);
    if (fd >= 0)
        ::close(fd);
    // The socket must be closed before this join, because serve_raw drains until its peer closes.
    server.join();
    ::close(listener);
    fs::remove(out);
    if (got != data.size())
        std::fprintf(stderr, "plain copy got %zu bytes, expected %zu\n", got, data.size());
    return mib_per_s(got, end - start);
}

}  // namespace

int main(int argc, char** argv)
{
    const size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    std::vector<uint8_t> data(mib << 20);
    // Xorshift generator: the state must not start at zero, or it would stay zero. The fixed start
    // gives the same bytes on every run.
    uint32_t x = 2463534242u;
    for (auto& b : data) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        b = static_cast<uint8_t>(x);
    }
    // The process id keeps runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("bench_download_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const double anchor = run_plain_copy(data, dir / "plain.bin");
    const double recorded = run_download(data, vh::kModeDownload, dir / "recorded.bin");
    const double named = run_download(data, vh::kModeNamedFile, dir / "named.bin");
    const double anchor2 = run_plain_copy(data, dir / "plain.bin");
    fs::remove_all(dir);
    // The anchor runs before and after the downloads, so the mean evens out a steady drift in
    // machine speed. With 1,000 and 1,200 MiB/s it is 1,100, and a download at 880 shows a ratio
    // of 0.80.
    const double a = (anchor + anchor2) / 2;
    std::printf("%-34s %10s %10s %7s\n", "download of a file on loopback", "MiB/s", "anchor", "ratio");
    std::printf("%-34s %10.0f %10.0f %7.2f\n", ("recorded file, " + std::to_string(mib) + " MiB").c_str(), recorded, a,
                a > 0 ? recorded / a : 0);
    std::printf("%-34s %10.0f %10.0f %7.2f\n", ("named file, " + std::to_string(mib) + " MiB").c_str(), named, a,
                a > 0 ? named / a : 0);
    std::printf("(anchor: a plain TCP copy of the same bytes, receive 256 KiB + pwrite; runs %.0f and %.0f MiB/s)\n",
                anchor, anchor2);
    return 0;
}
