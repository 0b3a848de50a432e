// TMedia_Stream_lists: open, find, pause and close network streams.
#include "cli_media_list.h"

#include <shared_mutex>

#include "jov_format_stream.h"
#include "p2p_conn.h"
#include "p2p_frames.h"

namespace vh {

// Stream threads call the owner through the gate while holding it shared;
// closing it waits for those calls and turns later ones away.
struct TMedia_Stream_lists::Gate {
    // Hook calls take it shared, so streams do not wait for each other; SetHooks and the
    // destructor take it exclusively.
    std::shared_mutex lock;
    bool open = true;
    StreamEventHook on_event;
    PictureHook on_picture;
};

TMedia_Stream_lists::TMedia_Stream_lists(TJov_Clock* clock, TJov_Clock* net_clock)
    : clock_(clock), net_clock_(net_clock), gate_(std::make_shared<Gate>())
{
}

TMedia_Stream_lists::~TMedia_Stream_lists()
{
    // Closing does not wait for the threads to end, so one may still be inside a hook; the
    // exclusive lock below waits for it. The list must therefore not be destroyed from within a
    // hook.
    CloseAllStreams(false);
    std::unique_lock<std::shared_mutex> g(gate_->lock);
    gate_->open = false;
}

void TMedia_Stream_lists::SetHooks(StreamEventHook on_event, PictureHook on_picture)
{
    std::unique_lock<std::shared_mutex> g(gate_->lock);
    gate_->on_event = std::move(on_event);
    gate_->on_picture = std::move(on_picture);
}

std::vector<TMedia_Stream_lists::Entry>::iterator TMedia_Stream_lists::find_locked(int32_t cam, int32_t file,
                                                                                   int32_t mode)
{
    // Camera and file 0 stand for the first stream, and the mode is ignored. On an empty list
    // begin() equals end(), so callers comparing with end() still see that there is none.
    if (cam == 0 && file == 0)
        return streams_.begin();
    for (auto it = streams_.begin(); it != streams_.end(); ++it)
        if (it->thread->cam() == cam && it->thread->file() == file && it->thread->mode() == mode)
            return it;
    return streams_.end();
}

void TMedia_Stream_lists::close_locked(std::vector<Entry>::iterator it)
{
    // The pointer is copied first because erase() invalidates the iterator. The entry goes before
    // Close(), after which the thread may free itself at any time and a listed pointer would
    // dangle.
    TMedia_conn_Thread* t = it->thread;
    streams_.erase(it);
    t->Close();  // the thread deactivates its connection and frees itself
}

void TMedia_Stream_lists::OpenStream(const std::string& address, const std::string& token, int32_t mode, int32_t file,
                                     int32_t cam, const std::string& key)
{
    std::lock_guard<std::mutex> g(streams_lock_);
    auto it = find_locked(cam, file, mode);
    if (cam == 0 && file == 0 && it != streams_.end() &&
        !(it->thread->cam() == 0 && it->thread->file() == 0 && it->thread->mode() == mode))
        it = streams_.end();  // "the first stream" is not a stream of these values
    TStream_Recording carried;
    int32_t carried_pos = 0;
    if (it != streams_.end()) {
        TMedia_conn_Thread* t = it->thread;
        Text_Media_conn* c = t->connection();
        // Camera, file and mode matched already.
        if (t->is_started() && c->Connected() && c->LoggedIn() && it->address == address && c->token() == token &&
            c->key() == key)
            return;
        // The stream that replaces it goes on with its recording.
        carried = t->TakeRecording();
        carried_pos = t->position();
        close_locked(it);
    }
    auto* t = new TMedia_conn_Thread(clock_);
    t->SetIds(cam, file, mode);
    std::vector<Kept> kept = take_kept_locked(cam, file, mode);
    if (!kept.empty()) {
        // Opened again after its server connection was lost.
        t->SetResumed(kept.front().lost_at_ms, net_clock_);
        carried_pos = kept.front().place.pos;
        if (!carried.writer && carried.path.empty())
            carried = std::move(kept.front().recording);
    }
    if (carried.writer || !carried.path.empty())
        t->ResumeRecording(std::move(carried));
    t->set_position(carried_pos);
    t->set_live(file < 1);
    t->OnStall = [](Tjov_Video_Dec_Thread* sender) { static_cast<TMedia_conn_Thread*>(sender)->SendSpeedUp(); };
    add_locked(t, std::make_unique<Text_Media_conn>(mode, token, cam, file, key, net_clock_), address);
}

void TMedia_Stream_lists::OpenP2PStream(const std::string& address, const std::string& user, int32_t cam,
                                        const std::string& password)
{
    if (!IsDirectCameraId(cam))
        return;
    std::lock_guard<std::mutex> g(streams_lock_);
    // The camera is not 0 here, so this is an exact match. Unlike in OpenStream nothing is
    // compared: a stream that is playing is replaced too.
    auto it = find_locked(cam, 0, kModePlay);
    if (it != streams_.end())
        close_locked(it);
    auto* t = new TMedia_conn_Thread(clock_);
    t->SetIds(cam, 0, kModePlay);
    // The flag makes CloseAllStreams(true) spare the stream, Seek() ignore it and SendCameraText()
    // accept it.
    t->set_p2p(true);
    t->set_live(true);
    add_locked(t,
               std::make_unique<Tp2p_conn>(cam, user, password, p2p_challenge_key(), p2p_seed_constant(), net_clock_),
               address);
}

void TMedia_Stream_lists::add_locked(TMedia_conn_Thread* t, std::unique_ptr<Text_Media_conn> conn,
                                     const std::string& address)
{
    // The hooks hold no pointer to the list, since a thread can outlive it. With a weak reference
    // the gate goes with the list, and a late call finds nothing to lock.
    std::weak_ptr<Gate> weak = gate_;
    t->OnFrame = [weak](Tjov_Video_Dec_Thread* sender, int, TVideoFrame* frame, const uint8_t* header) {
        auto* thread = static_cast<TMedia_conn_Thread*>(sender);
        if (thread->switching())
            return;  // a picture of the file being left
        if (const std::shared_ptr<Gate> gate = weak.lock()) {
            std::shared_lock<std::shared_mutex> g(gate->lock);
            // Tested under the shared lock, so the gate cannot close between the test and the
            // call.
            if (gate->open && gate->on_picture)
                gate->on_picture(thread, frame, header);
        }
    };
    conn->OnStreamEvent = [weak](int32_t c, int32_t f, int32_t m, int32_t code, const void* data, int32_t len) {
        if (const std::shared_ptr<Gate> gate = weak.lock()) {
            std::shared_lock<std::shared_mutex> g(gate->lock);
            if (gate->open && gate->on_event)
                gate->on_event(c, f, m, code, data, len);
        }
    };
    // The address and activation come before the move, which leaves conn empty. Resume() comes
    // last, because the thread uses all of this from its first turn.
    conn->SetAddressList(address);
    conn->SetActive(true);  // connects during the thread's first poll
    t->SetConnection(std::move(conn));
    streams_.push_back(Entry{t, address});
    t->Resume();
}

void TMedia_Stream_lists::CloseStream(int32_t cam, int32_t file, int32_t mode)
{
    std::vector<Kept> dropped;  // their writers close outside the lock
    std::lock_guard<std::mutex> g(streams_lock_);
    auto it = find_locked(cam, file, mode);
    if (it != streams_.end())
        close_locked(it);
    dropped = take_kept_locked(cam, file, mode);
}

void TMedia_Stream_lists::CloseAllStreams(bool server_only)
{
    std::vector<Kept> dropped;
    std::lock_guard<std::mutex> g(streams_lock_);
    for (size_t i = streams_.size(); i-- > 0;)
        if (!server_only || !streams_[i].thread->p2p())
            close_locked(streams_.begin() + static_cast<std::ptrdiff_t>(i));
    if (!server_only)
        dropped.swap(kept_);
}

std::vector<TMedia_Stream_lists::Kept> TMedia_Stream_lists::take_kept_locked(int32_t cam, int32_t file, int32_t mode)
{
    std::vector<Kept> out;
    for (auto it = kept_.begin(); it != kept_.end();)
        if (it->place.cam == cam && it->place.file == file && it->place.mode == mode) {
            out.push_back(std::move(*it));
            it = kept_.erase(it);
        } else {
            ++it;
        }
    return out;
}

void TMedia_Stream_lists::SuspendServerStreams()
{
    std::lock_guard<std::mutex> g(streams_lock_);
    const int64_t now = (net_clock_ ? net_clock_ : jov_system_clock())->now_ms();
    for (size_t i = streams_.size(); i-- > 0;) {
        TMedia_conn_Thread* t = streams_[i].thread;
        if (t->p2p())
            continue;
        if (t->mode() == kModePlay) {
            Kept k;
            k.place = Lost{t->cam(), t->file(), t->mode(), t->file() > 0 ? t->position() : 0};
            k.recording = t->TakeRecording();
            k.lost_at_ms = t->lost_since(now);
            // At most one kept stream of these values.
            std::vector<Kept> older = take_kept_locked(k.place.cam, k.place.file, k.place.mode);
            if (!older.empty() && !k.recording.writer && k.recording.path.empty())
                k.recording = std::move(older.front().recording);
            kept_.insert(kept_.begin(), std::move(k));
        }
        close_locked(streams_.begin() + static_cast<std::ptrdiff_t>(i));
    }
}

void TMedia_Stream_lists::EndKeptRecording(int32_t cam, int32_t file, int32_t mode)
{
    TStream_Recording ended;  // its writer closes outside the lock
    std::lock_guard<std::mutex> g(streams_lock_);
    for (Kept& k : kept_)
        if (k.place.cam == cam && k.place.file == file && k.place.mode == mode)
            std::swap(ended, k.recording);
}

std::vector<TMedia_Stream_lists::Lost> TMedia_Stream_lists::LostStreams()
{
    std::lock_guard<std::mutex> g(streams_lock_);
    std::vector<Lost> out;
    for (const Kept& k : kept_)
        out.push_back(k.place);
    return out;
}

bool TMedia_Stream_lists::FindStream(int32_t cam, int32_t file, int32_t mode)
{
    std::lock_guard<std::mutex> g(streams_lock_);
    return find_locked(cam, file, mode) != streams_.end();
}

bool TMedia_Stream_lists::FindStreamByCamera(int32_t cam)
{
    return WithStreamByCamera(cam, [](TMedia_conn_Thread&) {});
}

bool TMedia_Stream_lists::WithStream(int32_t cam, int32_t file, int32_t mode,
                                     const std::function<void(TMedia_conn_Thread&)>& fn)
{
    std::lock_guard<std::mutex> g(streams_lock_);
    const auto it = find_locked(cam, file, mode);
    if (it == streams_.end())
        return false;
    // The lock is not recursive: fn must not call back into the list, nor keep the reference after
    // it returns.
    fn(*it->thread);
    return true;
}

bool TMedia_Stream_lists::WithStreamByCamera(int32_t cam, const std::function<void(TMedia_conn_Thread&)>& fn)
{
    std::lock_guard<std::mutex> g(streams_lock_);
    for (const Entry& e : streams_)
        if (e.thread->cam() == cam) {
            fn(*e.thread);
            return true;
        }
    return false;
}

bool TMedia_Stream_lists::PauseStream(int32_t cam, int32_t file, bool pause, int32_t mode)
{
    // The result tells only whether the stream was found.
    return WithStream(cam, file, mode, [pause](TMedia_conn_Thread& t) { t.pause(pause); });
}

void TMedia_Stream_lists::WithEveryStream(const std::function<void(TMedia_conn_Thread&)>& fn)
{
    std::lock_guard<std::mutex> g(streams_lock_);
    for (Entry& e : streams_)
        fn(*e.thread);
}

size_t TMedia_Stream_lists::Count()
{
    std::lock_guard<std::mutex> g(streams_lock_);
    // A closed stream no longer counts, even while its thread is still finishing.
    return streams_.size();
}

}  // namespace vh
