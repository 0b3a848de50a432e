// TMedia_Stream_lists: the session's open network streams. Each stream is a
// TMedia_conn_Thread that owns its connection; the list creates, finds,
// pauses and closes them and passes their events and pictures to the owner.
//
// Streams are named by (camera, file id, delivery mode). The list is called
// from the session's command and message handling (several threads); one
// lock guards it. Pictures and events come from the stream threads.
#ifndef VIDHUB_STREAM_CLI_MEDIA_LIST_H
#define VIDHUB_STREAM_CLI_MEDIA_LIST_H

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cli_media_thread.h"

namespace vh {

class TMedia_Stream_lists {
public:
    using StreamEventHook = Text_Media_conn::StreamEventHook;
    // A picture of a stream is due (on the stream's thread, under the
    // process-wide frame lock); frame and header are valid only during the call.
    using PictureHook = std::function<void(TMedia_conn_Thread* sender, TVideoFrame* frame, const uint8_t* header)>;

    // clock: the streams' decode pacing; net_clock: their connections'
    // (nullptr: the system clock). Both must outlive every stream thread.
    explicit TMedia_Stream_lists(TJov_Clock* clock = nullptr, TJov_Clock* net_clock = nullptr);
    // Closes every stream. Hooks running on stream threads finish first;
    // later ones are dropped, so the owner may go away afterwards.
    ~TMedia_Stream_lists();
    TMedia_Stream_lists(const TMedia_Stream_lists&) = delete;
    TMedia_Stream_lists& operator=(const TMedia_Stream_lists&) = delete;

    // Set before the first stream opens.
    void SetHooks(StreamEventHook on_event, PictureHook on_picture);

    // A server stream. A stream with the same camera, file and mode that is
    // playing (decoder started, connected, accepted) with the same address,
    // token and key is kept; any other is closed and opened anew.
    void OpenStream(const std::string& address, const std::string& token, int32_t mode, int32_t file, int32_t cam,
                    const std::string& key);
    // A direct stream (camera, 0, 0) to a camera of 90,000,000 to 99,999,999,
    // replacing any stream of those values; other cameras: nothing. The
    // challenge key and seed constant come from the core's settings.
    void OpenP2PStream(const std::string& address, const std::string& user, int32_t cam, const std::string& password);
    void CloseStream(int32_t cam, int32_t file, int32_t mode);
    // Every stream, or with server_only every stream that is not direct.
    // Without server_only the streams kept for re-opening go too.
    void CloseAllStreams(bool server_only);

    // A server stream lost with its server connection, kept until it is
    // opened again (OpenStream with its values), closed (CloseStream) or
    // the list goes.
    struct Lost {
        int32_t cam = 0, file = 0, mode = 0;
        int32_t pos = 0;  // seconds into a recorded file
    };
    // The server connection dropped: closes the server streams, keeping the
    // played ones (mode 0) with their recordings (the writers stay open) and
    // positions. A stream opened again later goes on with them and reports
    // the gap (kStreamEvResumed).
    void SuspendServerStreams();
    // The streams kept by SuspendServerStreams and not yet opened again.
    std::vector<Lost> LostStreams();
    // The kept stream's recording ends (its file is closed); the stream
    // itself is still opened again.
    void EndKeptRecording(int32_t cam, int32_t file, int32_t mode);

    // (0, 0, any mode) names the first stream of the list.
    bool FindStream(int32_t cam, int32_t file, int32_t mode);
    bool FindStreamByCamera(int32_t cam);
    // Runs fn on the stream found as FindStream does, under the list's lock
    // (the stream cannot close meanwhile); false when there is none.
    bool WithStream(int32_t cam, int32_t file, int32_t mode, const std::function<void(TMedia_conn_Thread&)>& fn);
    bool WithStreamByCamera(int32_t cam, const std::function<void(TMedia_conn_Thread&)>& fn);
    // Runs fn on every stream, in list order, under the list's lock.
    void WithEveryStream(const std::function<void(TMedia_conn_Thread&)>& fn);
    bool PauseStream(int32_t cam, int32_t file, bool pause, int32_t mode);
    size_t Count();

private:
    struct Entry {
        TMedia_conn_Thread* thread;
        std::string address;
    };
    struct Kept {
        Lost place;
        TStream_Recording recording;
        int64_t lost_at_ms = 0;
    };
    // Calls from stream threads into the owner; closed by the destructor.
    struct Gate;

    std::vector<Entry>::iterator find_locked(int32_t cam, int32_t file, int32_t mode);
    void close_locked(std::vector<Entry>::iterator it);
    // Takes the kept stream (cam, file, mode) out of kept_, if there is one.
    std::vector<Kept> take_kept_locked(int32_t cam, int32_t file, int32_t mode);
    // Hooks the thread and its connection to the list, activates the
    // connection and starts the thread.
    void add_locked(TMedia_conn_Thread* t, std::unique_ptr<Text_Media_conn> conn, const std::string& address);

    TJov_Clock* clock_;
    TJov_Clock* net_clock_;
    std::shared_ptr<Gate> gate_;
    std::mutex streams_lock_;
    std::vector<Entry> streams_;  // guarded by streams_lock_
    std::vector<Kept> kept_;      // guarded by streams_lock_
};

}  // namespace vh

#endif
