// The client's session: local playback, writers and event forwarding.
#include "cli_main_unit.h"

#include <climits>
#include <filesystem>

#include "ex_funcs.h"
#include "jov_frames.h"
#include "session_net_streams.h"
#include "vidhub.h"

namespace vh {

Tcli_conn_main::Tcli_conn_main(TJov_Clock* clock, bool with_worker, TJov_Clock* net_clock,
                               std::string stored_cams_folder)
    : TCli_conn_base(with_worker, net_clock), clock_(clock),
      streams_(std::make_unique<TSession_Net_Streams>(this, clock, net_clock)), stored_(std::move(stored_cams_folder))
{
    // Lists, stored cameras and the connection base all report through emit. Until SetEventSink
    // has been called their events are dropped there.
    auto forward = [this](int32_t code, void* data, int32_t len) { emit(code, data, len); };
    lists_.SetEventHook(forward);
    stored_.SetEventHook(forward);
    SetOnEvent(forward);
}

Tcli_conn_main::~Tcli_conn_main()
{
    // The link goes first (its loss is reported while the slots exist), then
    // the players: their threads may be calling back into the session.
    Close();
    playlist_.reset();
    SetStreams(std::make_unique<TSession_Streams>());  // closes every stream
    writers_.clear();                                  // each writer closes its file
}

void Tcli_conn_main::SetStreams(std::unique_ptr<TSession_Streams> streams)
{
    std::unique_ptr<TSession_Streams> old;
    {
        std::lock_guard<TMessage_Lock> m(MessageLock());
        old = std::move(streams_);
        streams_ = streams ? std::move(streams) : std::make_unique<TSession_Streams>();
    }
    // Released outside the lock: a stream list waits for the events its
    // threads are delivering, and those take the message lock.
    old.reset();
}

void Tcli_conn_main::SetEventSink(EventSink sink)
{
    std::lock_guard<TMessage_Lock> m(MessageLock());
    std::lock_guard<std::mutex> g(sink_lock_);
    sink_ = std::move(sink);
}

void Tcli_conn_main::emit(int32_t code, void* data, int32_t len)
{
    if (MessageLock().HeldHere())
        MessageLock().AfterRelease([this, code, data, len] { deliver(code, data, len); });
    else
        deliver(code, data, len);
}

void Tcli_conn_main::emit_text(int32_t code, std::string text)
{
    if (MessageLock().HeldHere())
        MessageLock().AfterRelease(
            [this, code, text = std::move(text)]() mutable { deliver(code, text.data(), int32_t(text.size())); });
    else
        deliver(code, text.data(), int32_t(text.size()));
}

void Tcli_conn_main::deliver(int32_t code, void* data, int32_t len)
{
    EventSink sink;
    {
        std::lock_guard<std::mutex> g(sink_lock_);
        sink = sink_;
    }
    if (sink)
        sink(code, data, len);
}

void Tcli_conn_main::ReportDownloadProgress(const std::string& text)
{
    emit_text(VIDHUB_EV_DOWNLOAD_PROGRESS, text);
}

// ---------------------------------------------------------------------------
// Local playback

void Tcli_conn_main::ensure_playlist()
{
    // Made on first use and then kept until the destructor. The callbacks hold a plain this, which
    // is why the destructor ends the playlist while the session's members still exist.
    if (playlist_)
        return;
    playlist_ = std::make_unique<TLocalFile_Playlist>(
        [this](int32_t cam, int32_t file, int32_t mode, int32_t code, const char* text, int32_t len) {
            // Player events take the same path as stream events, including the check for a started
            // connection; pictures go to local_picture, which has no such check.
            OnStreamEvent(cam, file, mode, code, text, len);
        },
        [this](Tjov_Video_Dec_Thread* sender, int, TVideoFrame* frame, const uint8_t* header) {
            local_picture(sender, frame, header);
        },
        clock_);
}

void Tcli_conn_main::PlayLocalFile(const std::string& file)
{
    ensure_playlist();
    // Added under the id -1, with the same flags as a "play" in LocalPlayback.
    playlist_->add(-1, file, false, true);
}

// Dispatches on op. An unknown op does nothing except that the playlist now exists, and pause or
// seek for an id without a player changes no player.
void Tcli_conn_main::LocalPlayback(int32_t file_id, const std::string& fname, int32_t pos, const std::string& op)
{
    ensure_playlist();
    if (op == "play") {
        playlist_->add(file_id, fname, false, true);
    } else if (op == "stream_play") {
        // No file name and both flags reversed: this player is fed by the host through LocalFrame.
        playlist_->add(file_id, std::string(), true, false);
    } else if (op == "pause" || op == "pause_off") {
        // One branch serves both words: "pause" passes true and "pause_off" false.
        if (TPlayLocal_Media_Thread* p = playlist_->find(file_id))
            p->pause(op == "pause");
    } else if (op == "stop") {
        playlist_->remove(file_id);
    } else if (op == "seek") {
        // The listening player is flushed before the seek, so sound queued from the old position
        // does not run on into the new one. This happens even if no player has the id.
        listen_.Flush();
        if (TPlayLocal_Media_Thread* p = playlist_->find(file_id))
            p->seek(pos);
    }
}

void Tcli_conn_main::LocalSpeed(int32_t file_id, int32_t speed)
{
    // Does not create the playlist: without one there is no player whose speed could change.
    if (!playlist_)
        return;
    if (TPlayLocal_Media_Thread* p = playlist_->find(file_id))
        p->speed(speed);
}

int32_t Tcli_conn_main::LocalFrame(int32_t file_id, const uint8_t* media, int32_t len, int32_t fr, int32_t encoder,
                                   int32_t pos, int64_t stamp)
{
    if (!playlist_)
        return kFrameNotTaken;
    if (encoder != jov_encoder::kH264 && encoder != jov_encoder::kMpeg4 && encoder != jov_encoder::kAudioFrame)
        return kFrameNotTaken;
    if (encoder == jov_encoder::kAudioFrame) {
        trace("audio", "file_id=" + std::to_string(file_id) + ",audio_len=" + std::to_string(len - 2) + ",");
        listen_.LocalAudio(media, len);
        // Sound has been handed to the listening player by now, yet the result is the same as for
        // a refused frame, since no video player took it.
        return kFrameNotTaken;
    }
    TPlayLocal_Media_Thread* p = playlist_->find(file_id);
    if (!p)
        return kFrameNotTaken;
    // Only H.264 and MPEG-4 get this far, so the first argument is 1 for MPEG-4 and 0 for H.264.
    return p->push_frame(encoder == jov_encoder::kMpeg4 ? 1 : 0, media, pos, fr, len, stamp);
}

void Tcli_conn_main::local_picture(Tjov_Video_Dec_Thread* sender, TVideoFrame* frame, const uint8_t* header)
{
    auto* player = static_cast<TPlayLocal_Media_Thread*>(sender);
    TFrameEvent ev{};
    ev.code = VIDHUB_EV_FRAME;
    if (header) {
        ev.kind = TPlayLocal_Media_Thread::media_header_byte(header, 4) & 0x0F;
        ev.percent = TPlayLocal_Media_Thread::media_header_byte(header, 5);
    }
    ev.cam_id = -1;
    ev.file_id = player->file_id();
    ev.picture = &frame->picture;
    ev.zero = 0;
    deliver(VIDHUB_EV_FRAME, &ev, 0);  // the record lives on this stack
}

// ---------------------------------------------------------------------------
// Writers

int32_t Tcli_conn_main::CreateWriter(const std::string& saveto, int32_t video_id, int32_t frame_rate)
{
    // The container kind is the last three characters of the name: "rec/a.mp4" gives "mp4". A
    // shorter name is used whole.
    const std::string kind = saveto.size() >= 3 ? saveto.substr(saveto.size() - 3) : saveto;
    auto w = std::make_unique<TJOV_Create_Format_Stream>(kind, -1, jov_codec_of_encoder(video_id));
    w->SetTargetName(saveto);
    // The folder has to exist before Open creates the file. A bare file name has an empty parent
    // path and needs none.
    const std::filesystem::path folder = std::filesystem::path(saveto).parent_path();
    if (!folder.empty())
        force_folders(folder.string());
    // A zero or negative rate is replaced by the default of 15.
    w->Open(frame_rate > 0 ? frame_rate : kDefaultWriterFrameRate);
    // A writer whose file could not be created would write nothing: the host
    // gets no handle for it.
    if (!w->is_open())
        return VIDHUB_NO_RESULT;
    // Handles are never reused while a writer holds them.
    for (;;) {
        // Keeps handles between the base and INT32_MAX, so the int32_t result is never negative.
        // After INT32_MAX the unsigned counter steps to 2147483648 without overflow and is set
        // back to the base here; handles still in use are then stepped over.
        if (next_writer_handle_ < kFirstWriterHandle || next_writer_handle_ > uint32_t(INT32_MAX))
            next_writer_handle_ = kFirstWriterHandle;
        if (!writers_.count(next_writer_handle_))
            break;
        ++next_writer_handle_;
    }
    const uint32_t handle = next_writer_handle_++;
    writers_[handle] = std::move(w);
    return int32_t(handle);
}

TJOV_Create_Format_Stream* Tcli_conn_main::writer(uint32_t handle)
{
    const auto it = writers_.find(handle);
    // The pointer is borrowed: the map owns the writer, and CloseWriter destroys it.
    return it == writers_.end() ? nullptr : it->second.get();
}

int32_t Tcli_conn_main::WriteWriter(uint32_t handle, int32_t video_or_audio, const uint8_t* data, int32_t len)
{
    if (handle < kFirstWriterHandle)
        return VIDHUB_NO_RESULT;
    TJOV_Create_Format_Stream* w = writer(handle);
    if (!w)
        return VIDHUB_NO_RESULT;
    // Only kind 0, video, is written. Other values write nothing but still return the writer's
    // state.
    if (video_or_audio == 0)
        w->Write(TJOV_Create_Format_Stream::kKindVideo, data, len);
    return w->failed() ? VIDHUB_WRITER_FAILED : VIDHUB_NO_RESULT;
}

int32_t Tcli_conn_main::CloseWriter(uint32_t handle)
{
    if (handle < kFirstWriterHandle)
        return VIDHUB_NO_RESULT;
    const auto it = writers_.find(handle);
    if (it == writers_.end())
        return VIDHUB_NO_RESULT;
    // Taken out of the map before Close, so the handle is gone however Close ends. The writer
    // itself lives until the return, which lets failed() below include errors of the close.
    std::unique_ptr<TJOV_Create_Format_Stream> w = std::move(it->second);
    writers_.erase(it);
    w->Close();
    return w->failed() ? VIDHUB_WRITER_FAILED : VIDHUB_NO_RESULT;
}

}  // namespace vh
