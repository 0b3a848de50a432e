// Binding of the media client core libvidhub.so for the player and the live
// view: one core instance (vidhub_init_ex), commands through vidhub_conn_ex,
// pictures of event 13 copied into a picture store, other events to a sink.
#pragma once

#include "picture_store.h"
#include "shared_library.h"
#include "vidhub.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

class TVidhubCore {
public:
    // Core command codes used by the player control.
    enum Command {
        kSpeed = VIDHUB_CMD_SPEED,              // "cam_id=-1,file_id=,speed=,"
        kLocalControl = VIDHUB_CMD_LOCAL_PLAY,  // "file_id=,op=stream_play|stop|seek,pos=,"
        kLocalFrame = VIDHUB_CMD_LOCAL_FRAME,   // a frame report of the recording library
        kWriterOpen = VIDHUB_CMD_WRITER_CREATE, // "saveto=<URL-encoded path>,frame_rate=,..."
        kWriterData = VIDHUB_CMD_WRITER_WRITE,  // a clip-frame report
        kWriterClose = VIDHUB_CMD_WRITER_CLOSE, // a clip-end report
        kSetVolume = VIDHUB_CMD_SET_VOLUME,     // "volume=0..100,"
    };

    // Which numbers of event 13 key a picture in the store: the file id (the
    // player's local streams) or the camera id with the file id (the live
    // view: TPictureStore::stream_key, the camera id alone for live video).
    enum class PictureKey { kFileId, kCamId };

    // Every event other than 13, on the core's threads; data is valid only
    // during the call and the sink must not call the core.
    using EventSink = std::function<void(int code, const void *data, int len)>;

    // The server and account given to vidhub_init_ex (empty for the player).
    struct Login {
        QByteArray server; // "host:port"
        QByteArray user;
        QByteArray password;
    };

    // Pictures of event 13 go into `store` (which must outlive this object).
    explicit TVidhubCore(TPictureStore &store, PictureKey key = PictureKey::kFileId) : store_(store), key_(key) {}
    ~TVidhubCore();
    TVidhubCore(const TVidhubCore &) = delete;
    TVidhubCore &operator=(const TVidhubCore &) = delete;

    // dlopen by absolute path and create the instance; false leaves the core
    // absent and every command a no-op returning `absent_result`.
    bool load(const QString &path, const Login &login = {});
    // Set before load(); the sink is called on the core's threads until release().
    void set_event_sink(EventSink sink) { sink_ = std::move(sink); }
    bool loaded() const { return handle_ != 0; }
    QString error() const { return error_; }

    // One command with a zero-terminated text. Any thread: calls are
    // serialised, and none of them is made from the core's callback.
    int conn(int code, const QByteArray &text, int absent_result = -1);

    // vidhub_done_ex; no picture reaches the store afterwards.
    void release();

private:
    TPictureStore &store_;
    PictureKey key_;
    EventSink sink_;
    std::unique_ptr<DvrSharedLibrary> lib_;
    int handle_ = 0;
    int user_ = 0; // key of this instance in the callback's registry
    QString error_;
    int (*conn_ex_)(int, int, const void *, int) = nullptr;
    int (*done_ex_)(int) = nullptr;
    std::mutex core_call_lock_; // serialises calls into the core
};
