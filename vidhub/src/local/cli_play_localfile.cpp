// Local players and their list.
#include "cli_play_localfile.h"

#include <algorithm>
#include <filesystem>

#include "ex_funcs.h"
#include "jov_frames.h"

namespace vh {

namespace {
// Media types 0..9 of a frame header are video; a local video file may hold
// audio and info records too, which must not reach the video decoder.
constexpr uint8_t kLastVideoKind = 9;
}  // namespace

TPlayLocal_Media_Thread::TPlayLocal_Media_Thread(TJov_Clock* clock)
    : Tjov_Video_Dec_Thread(clock), clock_(clock ? clock : jov_system_clock())
{
}

TPlayLocal_Media_Thread::~TPlayLocal_Media_Thread()
{
    stop_playing();
}

void TPlayLocal_Media_Thread::start_file(const std::string& name)
{
    set_file(name);
    Resume();
}

int64_t TPlayLocal_Media_Thread::file_position()
{
    std::lock_guard<std::mutex> g(file_lock_);
    return file_ ? file_->Position() : -1;
}

void TPlayLocal_Media_Thread::set_file(const std::string& name)
{
    {
        std::lock_guard<std::mutex> g(file_lock_);
        file_name_ = name;
        read_buf_.assign(kRawReadSize, 0);
        start_offset_ = 0;
    }
    pushed_frames_ = false;
    pause(false);
    reading_ = true;
    wake();
}

int32_t TPlayLocal_Media_Thread::push_frame(int32_t kind, const uint8_t* bytes, int32_t position, int32_t frame_rate,
                                            int32_t length, int64_t stamp)
{
    if (!is_started())
        start(jov_codec_of_encoder(kind), frame_rate);
    set_header(3, uint8_t(frame_rate));
    set_header(5, uint8_t(position));
    set_header(4, uint8_t((media_header_byte(header_, 4) & 0xF0) | (kind & 0x0F)));
    if (bytes && length > 0)
        push(bytes, length, jov_packet::kKindPacket, header_, stamp);
    return decoder().input_bytes() - kPushResultBase;
}

void TPlayLocal_Media_Thread::seek(int32_t percent)
{
    reading_ = false;
    pause(false);
    decoder().flush();
    shown_percent_ = 0;
    percent = std::clamp(percent, 0, 100);
    {
        std::lock_guard<std::mutex> g(file_lock_);
        if (file_)
            file_->SetPosition((file_->Size() * percent + 50) / 100);
    }
    reading_ = true;
    wake();
}

void TPlayLocal_Media_Thread::stop_playing()
{
    std::lock_guard<std::mutex> g(file_lock_);
    stop_locked();
}

void TPlayLocal_Media_Thread::stop_locked()
{
    stop();
    reading_ = false;
    file_.reset();
}

void TPlayLocal_Media_Thread::report(int32_t code, const std::string& text)
{
    if (OnStatus)
        OnStatus(-1, file_id_, 0, code, text.c_str(), int32_t(text.size()));
}

std::string TPlayLocal_Media_Thread::open_file_locked()
{
    std::error_code ec;
    auto file = std::make_unique<TVid_file>();
    if (!std::filesystem::is_regular_file(file_name_, ec) || !file->Open(file_name_)) {
        stop_locked();
        return "code=-1,fname=" + url_encode(file_name_) + ",";
    }
    uint8_t first[4] = {};
    const int32_t got = file->Read(first, 4);
    const bool raw = (got == 4 && first[0] == 0 && first[1] == 0 && first[2] == 0 && first[3] == 1) ||
                     (got >= 3 && first[0] == 0 && first[1] == 0 && first[2] == 1);
    if (!raw && !file->CheckHead()) {
        stop_locked();
        return "code=-2,fname=" + url_encode(file_name_) + ",";
    }
    container_ = !raw;
    shown_percent_ = 0;
    file->SetPosition(start_offset_);
    file_ = std::move(file);
    // A raw file has no container to tell its rate: the stream's own timing
    // does when it carries one, else it plays at kRawFrameRate.
    follow_stream_rate(raw);
    if (raw)
        start(jov_codec::kH264, kRawFrameRate);
    // A container file starts its decoder at its first video record, with
    // that record's codec and frame rate.
    return {};
}

void TPlayLocal_Media_Thread::hook()
{
    if (!reading_)
        return;
    if (pushed_frames_) {
        // Waiting for the host's frames, which wake the thread; a clock that
        // only sleeps idles here as it always did.
        if (!clock_->waits())
            sleep_idle();
        return;
    }
    std::unique_lock<std::mutex> g(file_lock_);
    if (!reading_)
        return;  // stopped meanwhile
    if (!file_) {
        const std::string refusal = open_file_locked();
        if (!refusal.empty()) {
            g.unlock();  // reports go out without the file lock
            report(kLocalReportOpenFail, refusal);
            return;
        }
    }

    const int64_t size = file_->Size();
    const bool more = file_->Position() < size;
    bool got = more;
    // A packet carries how far into the file the reading has come with it,
    // so that the file's last picture is shown at 100 %.
    const auto mark_position = [&] { set_header(5, uint8_t(size > 0 ? file_->Position() * 100 / size : 0)); };
    if (more && !backlog()) {
        got = false;
        if (!container_) {
            const int32_t n = file_->Read(read_buf_.data(), kRawReadSize);
            if (n > 0) {
                mark_position();
                push(read_buf_.data(), n, jov_packet::kKindPacket, header_);
                got = true;
            }
        } else {
            if (read_buf_.size() < size_t(kRecordBufferSize))
                read_buf_.assign(kRecordBufferSize, 0);
            vid_format::RecordHead head;
            if (file_->NextRecord(head, read_buf_.data())) {
                got = true;
                if ((head.kind & 0x0F) <= kLastVideoKind && head.length > 0) {
                    if (!is_started())
                        start(jov_codec_of_encoder(head.kind & 0x0F), head.frame_rate);
                    set_header(3, head.frame_rate);
                    mark_position();
                    push(read_buf_.data(), head.length, jov_packet::kKindPacket, header_);
                }
            }
        }
        set_header(4, uint8_t(media_header_byte(header_, 4) & 0xF0));
        mark_position();
        // Only new data needs a new end delimiter: bytes that hold no whole
        // record (a cut last record) end the file like its end.
        if (got) {
            tail_flushed_ = false;
            next_turn_by(0);  // read on until the backlog or the end
        }
    }
    if (got)
        return;
    // End of the file, or an incomplete last record. The decoder still holds
    // pictures (the parser's last access unit, those a codec keeps back for
    // B-frames): the end-of-stream record lets them out, and the last one
    // reports the end of the file.
    if (!tail_flushed_ && is_started()) {
        set_header(5, 100);
        push(nullptr, 0, jov_packet::kKindEndOfStream, header_);
        tail_flushed_ = true;
        return;
    }
    // Finish what is queued, then end (the turns of the pictures still to
    // show come back here). No wait here: a longer sleep would slow a
    // sped-up playback down. A decoder that could not open never takes its
    // input.
    if (decoder().queued_count() > 0 || (decoder().is_open() && decoder().input_bytes() > 0))
        return;
    const std::string name = file_name_;
    stop_locked();
    g.unlock();
    report(kLocalReportEnd, name);
}

void TPlayLocal_Media_Thread::before_show(TVideoFrame* frame)
{
    // Pushed frames carry the host's own position, which may go back.
    if (pushed_frames_ || !frame->has_media_header)
        return;
    uint8_t& percent = frame->media_header[5];
    const int32_t floor = shown_percent_;
    if (percent < floor)
        percent = uint8_t(floor);
    else
        shown_percent_ = percent;
}

// ---------------------------------------------------------------------------

TLocalFile_Playlist::TLocalFile_Playlist(LocalStatusCallback on_status, PictureCallback on_picture, TJov_Clock* clock)
    : on_status_(std::move(on_status)), on_picture_(std::move(on_picture)), clock_(clock)
{
}

TLocalFile_Playlist::~TLocalFile_Playlist()
{
    clear();
    // The players' threads may still be inside a callback into the session.
    std::unique_lock<std::mutex> g(live_->lock);
    live_->ended.wait(g, [&] { return live_->count == 0; });
}

TPlayLocal_Media_Thread* TLocalFile_Playlist::find(int32_t file_id)
{
    if (file_id == 0)
        return players_.empty() ? nullptr : players_.front();
    for (TPlayLocal_Media_Thread* p : players_)
        if (p->file_id() == file_id)
            return p;
    return nullptr;
}

void TLocalFile_Playlist::add(int32_t file_id, const std::string& file_name, bool pushed_frames, bool start)
{
    for (TPlayLocal_Media_Thread* p : players_)
        if (p->file_id() == file_id)
            return;
    auto* player = new TPlayLocal_Media_Thread(clock_);
    player->OnStatus = on_status_;
    player->OnFrame = on_picture_;
    {
        std::lock_guard<std::mutex> g(live_->lock);
        ++live_->count;
    }
    player->OnTerminate = [live = live_](Tjov_Video_Dec_Thread*) {
        std::lock_guard<std::mutex> g(live->lock);
        --live->count;
        live->ended.notify_all();
    };
    player->set_file_id(file_id);
    player->set_pushed_frames(pushed_frames);
    players_.push_back(player);
    if (start)
        player->start_file(file_name);
}

void TLocalFile_Playlist::remove(int32_t file_id)
{
    for (auto it = players_.begin(); it != players_.end(); ++it) {
        if ((*it)->file_id() != file_id)
            continue;
        TPlayLocal_Media_Thread* p = *it;
        players_.erase(it);
        p->stop_playing();
        p->Terminate();  // the thread frees the player
        return;
    }
}

void TLocalFile_Playlist::clear()
{
    std::vector<TPlayLocal_Media_Thread*> players;
    players.swap(players_);
    for (TPlayLocal_Media_Thread* p : players) {
        p->stop_playing();
        p->Terminate();
    }
}

}  // namespace vh
