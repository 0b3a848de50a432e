// Helpers of the stream tests: a connection whose slots the test calls
// itself, a stream thread whose turns the test runs, a recorder of stream
// events and a reader of frames on the server side of a loopback connection.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli_media_conns.h"
#include "cli_media_thread.h"
#include "ext_mem.h"
#include "loopback.h"
#include "media_frame.h"

namespace streamtest {

// The connection with its slots open to the test.
class Probe : public vh::Text_Media_conn {
public:
    using Text_Media_conn::DoConnected;
    using Text_Media_conn::DoData;
    using Text_Media_conn::DoTick;
    using Text_Media_conn::Text_Media_conn;
    // Bytes as if they had just been received.
    void Receive(const std::string& bytes)
    {
        ReceiveBuffer()->Write(bytes.data(), static_cast<int64_t>(bytes.size()));
        DoData(ReceiveBuffer());
    }
};

// A stream thread that is never launched: the test runs its turns.
class Manual : public vh::TMedia_conn_Thread {
public:
    using TMedia_conn_Thread::TMedia_conn_Thread;
    void Resume() override {}
    using TMedia_conn_Thread::HandleMediaFrame;
};

struct Event {
    int32_t cam, file, mode, code, len;
    std::string data;  // the bytes behind the pointer (a TStream_Frame's payload for 999 and 19001)
    std::string frame_header;
};

// Records the events of a connection (any thread).
class Events {
public:
    vh::Text_Media_conn::StreamEventHook hook()
    {
        return [this](int32_t c, int32_t f, int32_t m, int32_t code, const void* data, int32_t len) {
            Event e{c, f, m, code, len, {}, {}};
            if (code == vh::kStreamEvType11 || code == vh::kStreamEvAudio) {
                const auto* fr = static_cast<const vh::TStream_Frame*>(data);
                e.frame_header.assign(reinterpret_cast<const char*>(fr->header), 8);
                e.data.assign(reinterpret_cast<const char*>(fr->payload), static_cast<size_t>(len));
            } else if (data != nullptr && len > 0) {
                e.data.assign(static_cast<const char*>(data), static_cast<size_t>(len));
            }
            std::lock_guard<std::mutex> g(lock_);
            all_.push_back(std::move(e));
        };
    }
    std::vector<Event> all()
    {
        std::lock_guard<std::mutex> g(lock_);
        return all_;
    }
    std::vector<Event> of(int32_t code)
    {
        std::vector<Event> out;
        for (const Event& e : all())
            if (e.code == code) out.push_back(e);
        return out;
    }
    size_t count(int32_t code) { return of(code).size(); }

private:
    std::mutex lock_;
    std::vector<Event> all_;
};

inline std::string text_frame(const std::string& text) { return vh::BuildTextFrame(text); }

inline std::string media_frame(int type, const std::string& payload, int rate = 25, int progress = 0)
{
    const std::vector<uint8_t> f = vh::BuildMediaFrame(
        type, rate, progress, reinterpret_cast<const uint8_t*>(payload.data()), payload.size());
    return std::string(f.begin(), f.end());
}

struct Frame {
    std::string header;
    std::string payload;
    bool text() const { return vh::IsTextFrame(reinterpret_cast<const uint8_t*>(header.data())); }
};

// Reads whole frames from the server side of a loopback connection.
class FrameReader {
public:
    explicit FrameReader(nettest::Peer* peer) : peer_(peer) {}
    // The next frame; nullopt when the client closed or nothing whole came in time.
    std::optional<Frame> Next(int max_ms = nettest::kWaitMs)
    {
        const int64_t end = nettest::real_ms() + max_ms;
        for (;;) {
            if (pending_.size() >= 8) {
                const size_t n = 8 + (static_cast<uint8_t>(pending_[6]) | static_cast<uint8_t>(pending_[7]) << 8);
                if (pending_.size() >= n) {
                    Frame f{pending_.substr(0, 8), pending_.substr(8, n - 8)};
                    pending_.erase(0, n);
                    return f;
                }
            }
            const int64_t left = end - nettest::real_ms();
            pollfd p{peer_->fd(), POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) return std::nullopt;
            char buf[65536];
            const ssize_t got = ::recv(peer_->fd(), buf, sizeof buf, 0);
            if (got <= 0) return std::nullopt;
            pending_.append(buf, static_cast<size_t>(got));
        }
    }
    // The payload of the next text frame, or "<none>".
    std::string NextText(int max_ms = nettest::kWaitMs)
    {
        const std::optional<Frame> f = Next(max_ms);
        return f && f->text() ? f->payload : std::string("<none>");
    }

private:
    nettest::Peer* peer_;
    std::string pending_;
};

// The server side of one connection under test on a loopback socket. The
// test itself polls the connection (bounded), so nothing runs behind it.
// Derived rigs declare their connection after this base, so the clock the
// connection takes exists first; Start is called once it does.
template <class Reader>
struct LoopbackRig {
    nettest::TestClock clock;
    nettest::Listener listener;
    nettest::Peer peer;
    std::unique_ptr<Reader> reader;

    // Points conn at the listener, activates it and takes its connection.
    void Start(vh::Text_Media_conn& conn)
    {
        conn_ = &conn;
        conn.SetAddressList(listener.address());
        conn.SetActive(true);
        Accept();
    }
    void Accept()
    {
        for (int i = 0; i < 2000 && !listener.Pending(); ++i)
            conn_->Poll(true);
        peer = listener.Accept();
        reader = std::make_unique<Reader>(&peer);
    }
    // Polls until pred holds (bounded).
    bool PollUntil(const std::function<bool()>& pred)
    {
        return nettest::wait_until([&] {
            conn_->Poll(true);
            return pred();
        });
    }

private:
    vh::Text_Media_conn* conn_ = nullptr;
};

}  // namespace streamtest
