// Text_Media_conn: the request, the acceptance and the media frames of one
// stream connection.
#include "cli_media_conns.h"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "ex_funcs.h"
#include "ext_mem.h"
#include "jov_clock.h"
#include "media_frame.h"

namespace vh {

Text_Media_conn::Text_Media_conn(int32_t mode, std::string token, int32_t cam, int32_t file, std::string key,
                                 TJov_Clock* clock)
    : TExt_TCP_Conn(clock), token_(std::move(token)), key_(std::move(key)), file_(file), cam_(cam), mode_(mode)
{
}

Text_Media_conn::~Text_Media_conn()
{
    // Any derived part is already destroyed here, so virtual calls made while deactivating end in
    // this class's versions, not in those of a subclass such as TCli_Download_Conn.
    SetActive(false);
}

// Commas separate the fields, which is why the file name is URL-encoded and then has its commas
// escaped. Camera 3, file 7 in mode kModeDownload with token T and key K gives "getf
// ct=T,k=K,cam=3,f=7,dl=1,,type=win32,".
std::string Text_Media_conn::RequestText() const
{
    std::string text;
    const std::string head = "ct=" + token_ + ",k=" + key_ + ",cam=" + std::to_string(cam_) + ",";
    if (file_ == 0) {
        text = "getsm " + head;
    } else {
        text = "getf " + head + "f=" + std::to_string(file_) + ",";
        if (mode_ == kModeDownload)
            text += "dl=1,";
        else if (mode_ == kModeNamedFile)
            text += "dl=1,clf=1,fname=" + escape_commas(url_encode(named_file_)) + ",";
        // Any other mode asks for the file to be played.
    }
    return text + ",type=win32,";
}

int32_t Text_Media_conn::SendTextFrame(std::string_view text)
{
    const std::string frame = BuildTextFrame(text);
    const int32_t n = SendBytes(frame.data(), static_cast<int32_t>(frame.size()));
    // Sending counts as traffic too, so it puts off the idle time-out in DoTick; SendMediaFrame
    // leaves that time alone.
    last_traffic_ = clock()->now_ms();
    return n;
}

int32_t Text_Media_conn::SendMediaFrame(const uint8_t* frame, int32_t len)
{
    return SendBytes(frame, len);
}

void Text_Media_conn::SendRequest()
{
    SendTextFrame(RequestText());
}

// Asks for another file on the open connection. The fields must change before SendRequest, because
// RequestText reads them, and last_receive_ restarts so that the new request gets its full
// acceptance time.
void Text_Media_conn::SwitchFile(int32_t cam, int32_t file, int32_t mode)
{
    cam_ = cam;
    file_ = file;
    mode_ = mode;
    // The new file is accepted like the first one (and reported again).
    logged_in_ = false;
    // Frames of the old file may still arrive; DeliverMediaFrame drops them until HandleFrame sees
    // the new acceptance.
    switched_ = true;
    frames_counted_ = 0;
    last_receive_ = clock()->now_ms();
    SendRequest();
}

// data is only good during the call: the file reply points into a local string of HandleFrame. For
// kStreamEvFrameCount, data is null and len carries the count.
void Text_Media_conn::raise(int32_t code, const void* data, int32_t len)
{
    if (OnStreamEvent)
        OnStreamEvent(cam_, file_, mode_, code, data, len);
}

void Text_Media_conn::DoConnected()
{
    logged_in_ = false;
    switched_ = false;  // a new connection carries nothing of an old file
    const int64_t now = clock()->now_ms();
    last_traffic_ = now;
    last_receive_ = now;
    frames_counted_ = 0;
    SendRequest();
}

void Text_Media_conn::DoData(Tfifo_Mem_stream* /*received*/)
{
    const int64_t now = clock()->now_ms();
    last_traffic_ = now;
    last_receive_ = now;
    // A virtual call: a download's override also writes out what the frames gathered.
    HandleBuffered();
}

void Text_Media_conn::HandleBuffered()
{
    Tfifo_Mem_stream* const received = ReceiveBuffer();
    for (int i = 0; i < kFramesPerReceive && Active(); ++i) {
        const uint8_t* header = nullptr;
        const uint8_t* payload = nullptr;
        // Positive is the size of a whole frame at the front, and header and payload then point
        // into the buffer until it is consumed. Values of -kResyncBase and below carry a skip
        // count: -(kResyncBase + 7) drops 7 bytes. A skip uses up one of the kFramesPerReceive
        // rounds as well.
        const int32_t r = ParseFrame(received->data(), received->data_size(), &header, &payload);
        if (r == 0)
            return;  // incomplete: the rest follows
        if (r < 0) {
            if (r <= -kResyncBase) {
                // Bytes that are no frame: skip to the next plausible header.
                received->consume(-r - kResyncBase);
                continue;
            }
            // Nothing that looks like a header in more than 20,000 bytes: the
            // peer does not speak this protocol.
            if (received->data_size() > kResyncAbove)
                DropConnection();
            return;
        }
        try {
            HandleFrame(header, payload);
        } catch (...) {
            // The frame is still consumed below, so a handler that throws does not get the same
            // frame again.
            trace_caught("Text_Media_conn::HandleFrame");
        }
        // A handler that gave up the connection emptied the buffer; only a
        // frame still at the front is removed.
        if (received->data() != header || received->data_size() < r)
            return;
        received->consume(r);
    }
}

void Text_Media_conn::HandleFrame(const uint8_t* header, const uint8_t* payload)
{
    const int32_t len = PayloadLength(header);
    if (IsTextFrame(header)) {
        if (logged_in_ || len > kMaxTextPayload)
            return;
        std::string rest(reinterpret_cast<const char*>(payload), len);
        const std::string word = split_first(rest, " ");
        const bool is_file = same_text(word, "setf");
        if (!is_file && !same_text(word, "setsm"))
            return;
        if (param_get_int(rest, "v") != 1) {
            Refused();
            // With the buffer empty, its size is below the frame's, so HandleBuffered returns
            // without consuming anything.
            ReceiveBuffer()->clear();  // the rest belongs to the refused request
            return;
        }
        logged_in_ = true;
        switched_ = false;
        frames_counted_ = 0;
        SendTextFrame(file_ != 0 ? "rsetf v=1," : "rsetsm v=1,");
        raise(kStreamEvAccepted, nullptr, 0);
        if (is_file && file_ > 0 && cam_ > 0) {
            param_set(rest, "cam_id", std::to_string(cam_));
            param_set(rest, "file_id", std::to_string(file_));
            raise(kStreamEvFileReply, rest.data(), static_cast<int32_t>(rest.size()));
        }
        return;
    }
    DeliverMediaFrame(header, payload);
}

void Text_Media_conn::Refused()
{
    // The whole stream thread waits, then tries again.
    clock()->sleep_ms(kRefusalWaitMs);
    ReconnectSoon();
}

// Handed on without a look at logged_in_; only a pending switch or a missing hook holds a frame
// back. The traffic time is renewed even for dropped frames.
void Text_Media_conn::DeliverMediaFrame(const uint8_t* header, const uint8_t* payload)
{
    last_traffic_ = clock()->now_ms();
    if (!OnMediaFrame || switched_)
        return;
    try {
        OnMediaFrame(this, header, payload);
    } catch (...) {
        trace_caught("Text_Media_conn::OnMediaFrame");
    }
    // Counts 1, 2 and so on up to kCountedFrames, then stays silent until a new acceptance,
    // connection or switch resets it.
    if (frames_counted_ < kCountedFrames) {
        ++frames_counted_;
        raise(kStreamEvFrameCount, nullptr, frames_counted_);
    }
}

void Text_Media_conn::DoTick()
{
    if (!Active())
        return;
    const int64_t now = clock()->now_ms();
    if (last_traffic_ == 0)
        last_traffic_ = now;
    if (last_receive_ == 0)
        last_receive_ = now;
    if (!logged_in_ && now - last_receive_ > kAcceptTimeoutMs) {
        // Restarting the time keeps the following ticks from asking for a reconnect again before
        // another full time-out has passed.
        last_receive_ = now;
        ReconnectSoon();
    } else if (logged_in_ && now - last_traffic_ > kIdleTimeoutMs) {
        last_traffic_ = now;
        ReconnectSoon();
    }
}

// Sends message 1 with the file name, a message 2 for each block and message 3 with the camera,
// tied together by one random id. An empty file gives just messages 1 and 3.
bool Text_Media_conn::UploadFile(const std::string& word, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr)
        return false;
    const std::string id = random_digits(24);
    SendTextFrame(word + " 1 " + id + " " + std::filesystem::path(path).filename().string());
    const std::string prefix = word + " 2 " + id + " ";
    // Prefix and data together fill at most kUploadChunk: the word "up" makes a prefix of 5 + 24 +
    // 1 = 30 bytes, leaving kUploadChunk - 30 for data. The fallback of 1 keeps the unsigned
    // subtraction from wrapping.
    const size_t room = prefix.size() < static_cast<size_t>(kUploadChunk) ? kUploadChunk - prefix.size() : 1;
    std::vector<char> block(room);
    for (;;) {
        const size_t n = std::fread(block.data(), 1, room, f);
        if (n == 0)
            break;
        std::string chunk = prefix;
        chunk.append(block.data(), n);
        SendTextFrame(chunk);
    }
    std::fclose(f);
    SendTextFrame(word + " 3 " + id + " cam_id=" + std::to_string(cam_) + ",");
    return true;
}

}  // namespace vh
