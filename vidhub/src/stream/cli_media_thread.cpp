// TMedia_conn_Thread: one network stream's thread.
#include "cli_media_thread.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <vector>

#include "ex_funcs.h"
#include "jov_format_stream.h"
#include "jov_frames.h"
#include "media_frame.h"
#include "p2p_conn.h"

namespace vh {

namespace {

std::atomic<uint64_t> g_serial{0};

// Frames without a frame rate count at the decode thread's default rate.
constexpr int kDefaultFrameRate = 12;

uint16_t le16(const uint8_t* p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

void put_le32(uint8_t* p, uint32_t v)
{
    // Lowest byte first, whatever the host's order: 0x01020304 becomes 04 03 02 01.
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<uint8_t>(v >> (8 * k));
}

// "flv" or "avi" for a path with that extension in any case, else empty.
std::string writer_kind_of(const std::string& path)
{
    std::string ext = lower_ascii(std::filesystem::path(path).extension().string());
    if (ext == ".flv" || ext == ".avi")
        return ext.substr(1);
    return {};
}

}  // namespace

TMedia_conn_Thread::TMedia_conn_Thread(TJov_Clock* clock) : Tjov_Video_Dec_Thread(clock), serial_(++g_serial) {}

TMedia_conn_Thread::~TMedia_conn_Thread()
{
    // The connection first: its frames point into this thread's decoder.
    conn_.reset();
    std::lock_guard<std::mutex> g(record_lock_);
    writer_.reset();
}

void TMedia_conn_Thread::SetConnection(std::unique_ptr<Text_Media_conn> conn)
{
    conn_ = std::move(conn);
    if (conn_)
        conn_->OnMediaFrame = [this](Text_Media_conn*, const uint8_t* header, const uint8_t* payload) {
            HandleMediaFrame(header, payload);
        };
}

void TMedia_conn_Thread::SetIds(int32_t cam, int32_t file, int32_t mode)
{
    cam_ = cam;
    file_ = file;
    mode_ = mode;
}

void TMedia_conn_Thread::raise(int32_t code, const void* data, int32_t len, int32_t mode)
{
    // Once Close() has begun, the owner hears nothing more from here. The ids are the current
    // ones, while the mode is passed in because the end of a file is reported as kModePlay.
    if (conn_ && conn_->OnStreamEvent && !closing_)
        conn_->OnStreamEvent(cam_, file_, mode, code, data, len);
}

void TMedia_conn_Thread::hook()
{
    if (!conn_)
        return;
    if (closing_ || Terminated()) {
        conn_->SetActive(false);
        return;
    }
    bool switch_now = false;
    {
        std::lock_guard<std::mutex> g(switch_lock_);
        std::swap(switch_now, switch_pending_);
    }
    if (switch_now) {
        // The old file's progress, pictures and queued bytes go; its frames
        // still on the way are dropped by the connection until the new
        // file is accepted.
        frame_.header[5] = 0;
        reset();
        conn_->SwitchFile(cam_, file_, mode_);
        switching_.store(false, std::memory_order_release);
    }
    std::pair<std::string, std::string> late;
    {
        std::lock_guard<std::mutex> g(record_lock_);
        std::swap(late, late_failure_);
    }
    if (!late.first.empty())
        report_record_failure(late.first, late.second);
    const bool events = event_waits();
    if (events) {
        conn_->PollPass(conn_ready_);
        conn_ready_ = false;
    } else {
        conn_->Poll(false);
    }
    Tfifo_Mem_stream* const received = conn_->ReceiveBuffer();
    if (received->data_size() >= kHeaderSize) {
        const int64_t before = received->data_size();
        conn_->HandleBuffered();
        // Frames left over by a large batch are handled on the next turn at
        // once, not when the next bytes arrive.
        if (events && received->data_size() < before && received->data_size() >= kHeaderSize)
            next_turn_by(clock()->now_ms());
    }
    if (events) {
        // More bytes than one pass reads wait in the socket: read on at once.
        const int64_t now = clock()->now_ms();
        next_turn_by(conn_->ReadBudgetUsed() ? now : now + conn_->MsToNextDeadline());
    } else {
        next_turn_by(connection_due_ms());
    }
    // A recorded file has ended when its last frame (progress 100) has come
    // and the decoder has shown everything it was given.
    if (is_started() && file_ > 0 && Progress(frame_.header) >= 100 && decoder().queued_count() == 0 &&
        (decoder().input_bytes() == 0 || !decoder().is_open())) {
        stop();
        raise(kStreamEvFileEnd, nullptr, 0, kModePlay);
    }
}

bool TMedia_conn_Thread::event_waits() const
{
    return conn_ && conn_->EventWaits() && clock() == jov_system_clock();
}

bool TMedia_conn_Thread::input_can_wait(int64_t* picture_due)
{
    bool waiting = false;
    if (file_ != 0 || p2p_ || other_frames_ || switching() || !conn_->Connected() || !conn_->LoggedIn() ||
        !next_picture_due(picture_due, &waiting))
        return false;
    return waiting || ahead_;
}

bool TMedia_conn_Thread::rest_on_events(int64_t due)
{
    if (!event_waits())
        return false;
    const uint32_t shown_now = shown();
    ahead_ = shown_now != shown_at_rest_ && !woke_for_input_;
    shown_at_rest_ = shown_now;
    int64_t picture_due = TJov_Clock::kNoDeadline;
    const bool input = !input_can_wait(&picture_due);
    if (!input)
        due = std::min(due, picture_due);
    const int64_t now = clock()->now_ms();
    const int64_t ms = due == TJov_Clock::kNoDeadline ? TExt_TCP_Conn::kMaxWaitMs : std::max<int64_t>(due - now, 0);
    woke_for_input_ = conn_->WaitForWork(ms, input);
    // Woken at the picture's time without watching the socket, the pass
    // reads whatever came meanwhile.
    conn_ready_ = woke_for_input_ || !input || conn_ready_;
    return true;
}

void TMedia_conn_Thread::wake_events()
{
    if (conn_)
        conn_->Wake();
}

int64_t TMedia_conn_Thread::connection_due_ms()
{
    const int64_t now = clock()->now_ms();
    if (!conn_->Connected())
        return now + 1;
    if (now >= conn_step_due_ms_)
        conn_step_due_ms_ = now + Text_Media_conn::kPollIntervalMs + 1;
    return conn_step_due_ms_;
}

void TMedia_conn_Thread::HandleMediaFrame(const uint8_t* header, const uint8_t* payload)
{
    if (closing_)
        return;
    std::memcpy(frame_.header, header, sizeof frame_.header);
    frame_.payload = payload;
    const int32_t len = PayloadLength(header);
    const int type = FrameType(header);
    if (type <= kMediaLastVideo) {
        if (resumed_)
            report_resumed();
        const int fr = FrameRate(header) > 0 ? FrameRate(header) : kDefaultFrameRate;
        position_ms_ += 1000 / fr;
        if (!is_started())
            start(jov_codec_of_encoder(type), FrameRate(header));
        push(payload, len, jov_packet::kKindPacket, frame_.header);
        if (type == kMediaH264)
            Record(header, payload);
        // The last frame of a file: the end-of-stream record lets out what the
        // parser and the codec still hold (the last unit, pictures kept back
        // for B-frames), so every picture of the file is shown.
        if (file_ > 0 && Progress(header) >= 100)
            push(nullptr, 0, jov_packet::kKindEndOfStream, frame_.header);
    } else if (type == kMediaType11) {
        other_frames_ = true;
        raise(kStreamEvType11, &frame_, len, mode_);
    } else if (type == kMediaAudio) {
        other_frames_ = true;
        raise(kStreamEvAudio, &frame_, len, mode_);
    } else if (type == kMediaInfo) {
        other_frames_ = true;
        HandleInfo(payload, len);
    }
}

void TMedia_conn_Thread::HandleInfo(const uint8_t* p, int32_t n)
{
    if (n < kInfoHead)
        return;
    // Bytes 0B 00 18 00 from offset 1 read as kind 11 with 24 bytes of data. Offsets 0 and 5 to 7
    // are not looked at.
    const int32_t kind = le16(p + 1);
    const int32_t len = le16(p + 3);
    if (len > n - kInfoHead)
        return;  // shorter than it claims
    const uint8_t* data = p + kInfoHead;
    if (kind == kInfoVendorHeader) {
        // Vendor equipment sends its stream header before any video. Starting
        // the decoder empties its input, so it starts for the vendor stream
        // now rather than at the first video frame, which would lose the header.
        if (!is_started())
            start(jov_codec::kVendor, 0);
        // HandleMediaFrame() then finds the decoder started and leaves its codec alone when video
        // comes.
        push(data, len, jov_packet::kKindVendorHeader, nullptr);
    } else if (kind == kInfoShort) {
        uint8_t rec[kShortRecord] = {};
        put_le32(rec, static_cast<uint32_t>(cam_.load()));
        put_le32(rec + 4, static_cast<uint32_t>(file_.load()));
        std::memcpy(rec + 8, data, std::min(len, kShortRecord - 8));
        raise(kStreamEvInfoShort, rec, kShortRecord, mode_);
    } else if (kind == kInfoLong) {
        // Bytes 8..71 and 80..87 are not taken from the record: zeros.
        uint8_t rec[kLongRecord] = {};
        put_le32(rec, static_cast<uint32_t>(cam_.load()));
        put_le32(rec + 4, static_cast<uint32_t>(file_.load()));
        // Each field is copied only when the data holds it whole: 10 bytes fill 72..75 and leave
        // 76..79 zero. Data bytes 4..7 are skipped.
        if (len >= 4)
            std::memcpy(rec + 72, data, 4);
        if (len >= 12)
            std::memcpy(rec + 76, data + 8, 4);
        raise(kStreamEvInfoLong, rec, kLongRecord, mode_);
    }
}

void TMedia_conn_Thread::Record(const uint8_t* header, const uint8_t* payload)
{
    std::unique_ptr<TJOV_Create_Format_Stream> failed;  // closed outside the lock
    std::string path, cause;
    {
        std::lock_guard<std::mutex> g(record_lock_);
        if (!writer_)
            return;
        if (!writer_tried_) {
            writer_tried_ = true;
            writer_->Open(FrameRate(header));
            if (!writer_->is_open()) {
                const std::string why = writer_->error_text();
                cause = "the file could not be created" + (why.empty() ? std::string() : ": " + why);
            }
        }
        if (cause.empty()) {
            writer_->Write(TJOV_Create_Format_Stream::kKindVideo, payload, PayloadLength(header));
            if (writer_->failed())
                cause = writer_->error_text();
        }
        if (cause.empty())
            return;
        // A recording that cannot write ends here instead of going on with nothing.
        failed = std::move(writer_);
        path = std::move(record_path_);
        record_path_.clear();
    }
    failed.reset();
    report_record_failure(path, cause);
}

void TMedia_conn_Thread::report_record_failure(const std::string& path, const std::string& cause)
{
    const std::string text = "cam_id=" + std::to_string(cam_) + ",file_id=" + std::to_string(file_) +
                             ",saveto=" + url_encode(path) + ",error=" + url_encode(cause) + ",";
    raise(kStreamEvRecordFailed, text.data(), static_cast<int32_t>(text.size()), mode_);
}

void TMedia_conn_Thread::report_resumed()
{
    resumed_ = false;
    TJov_Clock* clock = resume_clock_ ? resume_clock_ : jov_system_clock();
    std::string text = "cam_id=" + std::to_string(cam_) + ",file_id=" + std::to_string(file_) +
                       ",gap_ms=" + std::to_string(clock->now_ms() - lost_at_ms_) + ",pos=" +
                       std::to_string(position()) + ",";
    const std::string path = record_path();
    if (!path.empty())
        text += "saveto=" + url_encode(path) + ",";
    raise(kStreamEvResumed, text.data(), static_cast<int32_t>(text.size()), mode_);
}

TStream_Recording TMedia_conn_Thread::TakeRecording()
{
    std::lock_guard<std::mutex> g(record_lock_);
    TStream_Recording rec;
    rec.path = std::move(record_path_);
    record_path_.clear();
    rec.writer = std::move(writer_);
    rec.writer_tried = writer_tried_;
    writer_tried_ = false;
    return rec;
}

void TMedia_conn_Thread::ResumeRecording(TStream_Recording rec)
{
    std::lock_guard<std::mutex> g(record_lock_);
    record_path_ = std::move(rec.path);
    writer_ = std::move(rec.writer);
    writer_tried_ = rec.writer_tried;
}

void TMedia_conn_Thread::SetResumed(int64_t lost_at_ms, TJov_Clock* clock)
{
    resumed_ = true;
    lost_at_ms_ = lost_at_ms;
    resume_clock_ = clock;
}

void TMedia_conn_Thread::SetRecordFile(const std::string& path)
{
    std::unique_ptr<TJOV_Create_Format_Stream> old;  // closed outside the lock
    std::string old_path;
    {
        std::lock_guard<std::mutex> g(record_lock_);
        old_path = record_path_;
        if (path.empty()) {
            record_path_.clear();
            old = std::move(writer_);
        } else if (path == record_path_ && writer_) {
            return;
        } else {
            old = std::move(writer_);
            writer_tried_ = false;
            const std::filesystem::path folder = std::filesystem::path(path).parent_path();
            if (!folder.empty())
                force_folders(folder.string());
            record_path_ = path;
            const std::string kind = writer_kind_of(path);
            if (!kind.empty()) {
                writer_ = std::make_unique<TJOV_Create_Format_Stream>(kind, -1, jov_codec::kH264);
                writer_->SetTargetName(path);
            }
        }
    }
    // The end of a recording can still fail (its last packets, the trailer);
    // the stream's thread reports it on its next turn, since the caller may
    // hold the list's lock.
    if (old && !old->failed()) {
        old->Close();
        if (old->failed()) {
            {
                std::lock_guard<std::mutex> g(record_lock_);
                late_failure_ = {old_path, old->error_text()};
            }
            wake();
        }
    }
}

bool TMedia_conn_Thread::recording()
{
    std::lock_guard<std::mutex> g(record_lock_);
    // A path is enough: this is true for "a.mp4" too, though writer_kind() is empty and nothing is
    // written.
    return !record_path_.empty();
}

std::string TMedia_conn_Thread::record_path()
{
    std::lock_guard<std::mutex> g(record_lock_);
    return record_path_;
}

std::string TMedia_conn_Thread::writer_kind()
{
    std::lock_guard<std::mutex> g(record_lock_);
    return writer_ ? writer_->kind_name() : std::string();
}

void TMedia_conn_Thread::Seek(int32_t pos)
{
    if (p2p_ || !conn_)
        return;
    const std::string text = "sekp t=" + conn_->token() + ",k=" + conn_->key() + ",cam=" + std::to_string(cam_) +
                             ",file_id=" + std::to_string(file_) + ",pos=" + std::to_string(pos) +
                             ",o=" + std::to_string(pos) + ",";
    conn_->SendTextFrame(text);
    position_ms_ = int64_t(pos) * 1000;
    reset();
}

void TMedia_conn_Thread::SwitchFile(int32_t cam, int32_t file, int32_t mode)
{
    switching_.store(true, std::memory_order_release);
    SetIds(cam, file, mode);
    position_ms_ = 0;
    {
        std::lock_guard<std::mutex> g(switch_lock_);
        switch_pending_ = true;
    }
    wake();
}

bool TMedia_conn_Thread::SendUpstreamMedia(int type, int byte3, uint32_t word1, uint32_t word2, const uint8_t* data,
                                           int32_t len)
{
    if (!conn_ || !conn_->LoggedIn() || len < 0 || (len > 0 && data == nullptr) ||
        len > kMaxMediaPayload - kUpstreamHead)
        return false;
    // Zero-filled, which leaves sub-header bytes 5..8 and 17 at 0 without writing them.
    std::vector<uint8_t> out(kHeaderSize + kUpstreamHead + len, 0);
    out[0] = kHeaderSize;
    out[3] = static_cast<uint8_t>(byte3);
    SetFrameType(out.data(), type);
    // The length counts the sub-header: 320 data bytes give 338, or 0x0152, stored as 52 01.
    const int32_t n = len + kUpstreamHead;
    out[6] = static_cast<uint8_t>(n & 0xFF);
    out[7] = static_cast<uint8_t>(n >> 8);
    uint8_t* sub = out.data() + kHeaderSize;
    sub[0] = kUpstreamMark;
    put_le32(sub + 1, static_cast<uint32_t>(cam_.load()));
    put_le32(sub + 9, word2);
    put_le32(sub + 13, word1);
    if (len > 0)
        std::memcpy(sub + kUpstreamHead, data, len);
    return conn_->SendMediaFrame(out.data(), static_cast<int32_t>(out.size())) > 0;
}

bool TMedia_conn_Thread::SendCameraText(const std::string& word, const std::string& text)
{
    auto* direct = dynamic_cast<Tp2p_conn*>(conn_.get());
    return p2p_ && direct != nullptr && direct->SendCameraText(word, text) > 0;
}

void TMedia_conn_Thread::SendSpeedUp()
{
    // OpenStream sets the stall hook for live streams too; they end here without sending.
    if (conn_ && file_ > 0)
        conn_->SendTextFrame("speed++");
}

void TMedia_conn_Thread::Close()
{
    // Set first, so that frames and events stop at once. Terminate() comes last: the thread may
    // free itself from then on, and conn_ with it.
    closing_ = true;
    if (conn_)
        conn_->AbortConnect();  // a connect in progress need not run into its time-out
    Terminate();
}

}  // namespace vh
