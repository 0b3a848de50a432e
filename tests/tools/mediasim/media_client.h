// A stream client of the simulator's media port: a plain socket on 127.0.0.1
// that sends and reads media frames with the core's frame helpers. Every wait
// ends by itself after kWaitMs.
#pragma once

#include <cstring>

#include "sim_fixture.h"

#include "media_frame.h"

namespace simtest {

struct MediaFrame {
    uint8_t header[vh::kHeaderSize] = {};
    std::string payload;
    bool text() const { return vh::IsTextFrame(header); }
    int type() const { return vh::FrameType(header); }
    int rate() const { return vh::FrameRate(header); }
    int progress() const { return vh::Progress(header); }
};

class MediaClient : public LoopbackSocket {
public:
    void SendText(std::string_view text) { SendRaw(vh::BuildTextFrame(text)); }

    // The next frame; nullopt at the end of the connection (eof() then tells) or after kWaitMs.
    std::optional<MediaFrame> Read()
    {
        if (!Fill(vh::kHeaderSize))
            return std::nullopt;
        MediaFrame f;
        std::memcpy(f.header, buf_.data(), vh::kHeaderSize);
        const size_t n = vh::PayloadLength(f.header);
        if (!Fill(vh::kHeaderSize + n))
            return std::nullopt;
        f.payload = buf_.substr(vh::kHeaderSize, n);
        buf_.erase(0, vh::kHeaderSize + n);
        return f;
    }
    // The next text frame's text, skipping media frames; empty when none came.
    std::string ReadText()
    {
        while (auto f = Read())
            if (f->text())
                return f->payload;
        return {};
    }
    // True when the server closed the connection; `bytes` gets what came before.
    bool WaitClosed(size_t *bytes = nullptr)
    {
        while (Fill(buf_.size() + 1)) {
        }
        if (bytes)
            *bytes = received_;
        return eof_;
    }
    bool eof() const { return eof_; }
    // Bytes received on the connection so far.
    size_t received() const { return received_; }

private:
    bool Fill(size_t want)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (buf_.size() < want) {
            pollfd p{fd_, POLLIN, 0};
            const int ms = left_ms(deadline);
            if (ms == 0 || ::poll(&p, 1, ms) <= 0)
                return false;
            char block[65536];
            const ssize_t n = ::recv(fd_, block, sizeof block, 0);
            if (n < 0 && errno == EAGAIN)
                continue;
            if (n <= 0) {
                eof_ = true;
                return false;
            }
            buf_.append(block, static_cast<size_t>(n));
            received_ += static_cast<size_t>(n);
        }
        return true;
    }

    std::string buf_;
    size_t received_ = 0;
    bool eof_ = false;
};

// What a login grants a client for its streams: the token of "rlg" and the key of "get_mfs".
struct StreamGrant {
    std::string token, key;
};

inline std::optional<StreamGrant> stream_grant(SimClient &client, int port)
{
    if (!client.Connect(port) || !client.Handshake())
        return std::nullopt;
    const std::string reply = client.Login("alice", "secret");
    if (reply.rfind("rlg ", 0) != 0)
        return std::nullopt;
    StreamGrant g;
    g.token = vh::param_get_text(reply.substr(4), "t");
    client.Send("get_mfs ");
    const std::string mfs = client.Read().value_or("");
    if (mfs.rfind("get_mfs ", 0) != 0)
        return std::nullopt;
    g.key = vh::param_get_text(mfs.substr(8), "key");
    return g;
}

// The requests of the core's stream connection.
inline std::string live_request(const StreamGrant &g, int camera)
{
    return "getsm ct=" + g.token + ",k=" + g.key + ",cam=" + std::to_string(camera) + ",,type=win32,";
}
inline std::string file_request(const StreamGrant &g, int camera, int file, bool download = false)
{
    return "getf ct=" + g.token + ",k=" + g.key + ",cam=" + std::to_string(camera) + ",f=" + std::to_string(file) +
           (download ? ",dl=1," : ",") + ",type=win32,";
}
inline std::string named_request(const StreamGrant &g, int camera, const std::string &name)
{
    return "getf ct=" + g.token + ",k=" + g.key + ",cam=" + std::to_string(camera) +
           ",f=1,dl=1,clf=1,fname=" + vh::escape_commas(vh::url_encode(name)) + ",,type=win32,";
}
inline std::string seek_text(const StreamGrant &g, int camera, int file, int pos)
{
    const std::string p = std::to_string(pos);
    return "sekp t=" + g.token + ",k=" + g.key + ",cam=" + std::to_string(camera) + ",file_id=" + std::to_string(file) +
           ",pos=" + p + ",o=" + p + ",";
}

} // namespace simtest
