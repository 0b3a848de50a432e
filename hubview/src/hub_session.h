// The operator's session with the media server through the core: log-in,
// connection state, the camera list and the live streams. The window thread
// owns it; the core's events reach it as queued calls.
#pragma once

#include "camera_commands.h"
#include "hub_records.h"
#include "picture_store.h"
#include "vidhub_core.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

class THubSession : public QObject {
    Q_OBJECT
public:
    enum class State { kIdle, kConnecting, kConnected, kLoggedIn, kRefused, kDisconnected };

    // `core_path`: libvidhub.so by absolute path.
    explicit THubSession(QString core_path, QObject *parent = nullptr);
    ~THubSession() override;

    // Starts a new core instance logged in as `user` at "host:port"; false
    // (with error()) when the core cannot be loaded.
    bool connect_to(const QString &server, const QString &user, const QString &password);
    void disconnect_from();
    QString error() const { return error_; }
    // The address of the last connect_to, as given.
    QString server() const { return server_; }
    State state() const { return state_; }
    const QList<THubCamera> &cameras() const { return cameras_; }

    // Live video of a camera; its pictures go into pictures() by camera id.
    // The core asks again for the streams it had when the server was lost;
    // a camera whose stream never came is asked for again after a login.
    void open_live(int cam_id);
    void close_live(int cam_id);
    TPictureStore &pictures() { return store_; }

    // Stored direct cameras (their own list, reached without the server).
    const QList<THubCamera> &stored_cameras() const { return stored_; }
    bool is_stored(int cam_id) const;
    // The name of a listed or stored camera; empty for one not listed.
    QString camera_name(int cam_id) const;
    // Asks the core for the list again; stored_cameras_changed follows.
    void list_stored();
    // Adds or replaces the camera's entry, then lists again; false (nothing
    // sent) when a field cannot be carried in the core's text.
    bool store_camera(const THubStoredCamera &camera);
    void delete_stored(int cam_id);
    // One command of the camera-control family for a shown camera.
    void camera_control(int cam_id, int code);
    // Uploads a BMP or JPEG snapshot over the camera's open stream.
    void upload_snapshot(int cam_id, const QString &file);
    // Records the camera's open live stream into `file` (FLV or AVI by its
    // ending); an empty file stops the recording.
    void record(int cam_id, const QString &file);
    // The sound of the camera's live stream, or of its played file `file_id`.
    void listen(int cam_id, bool on, int file_id = 0);
    void talk(int cam_id, bool on);
    // The system output volume 0..100 (-1 without a core).
    int volume() const;
    void set_volume(int volume);
    // Recorded files: the camera's file list and the server's JSON list
    // (answered by files_listed and server_files_listed).
    void ask_recordings(int cam_id);
    // A recorded file played from `pos` seconds; its pictures go into
    // pictures() under TPictureStore::stream_key(cam_id, file_id).
    void play_file(int cam_id, int file_id, int pos = 0);
    void seek_file(int cam_id, int file_id, int pos);
    void pause_file(int cam_id, int file_id, bool paused);
    // 1 normal, 2.. faster, -2.. slower (a picture every 2.. frame times).
    void set_file_speed(int cam_id, int file_id, int speed);
    // The camera's next (+1) or previous (-1) file; file_switched or, at the
    // ends, stream_ended answers.
    void step_file(int cam_id, int file_id, int step);
    void close_file(int cam_id, int file_id);
    // Downloads into `saveto` (a file) or, by the server's name, into the
    // folder `folder`; progress comes as download_progress.
    void download_file(int cam_id, int file_id, const QString &saveto);
    void download_named(int cam_id, const QString &name, const QString &folder);

signals:
    void state_changed(THubSession::State state);
    void cameras_changed();
    void stored_cameras_changed();
    void files_listed(int cam_id, const QList<THubFile> &files);
    void server_files_listed(const QList<THubServerFile> &files);
    void stream_started(int cam_id, int file_id);
    void stream_ended(int cam_id, int file_id);
    void file_switched(int cam_id, int old_file_id, int new_file_id);
    void download_progress(const THubProgress &progress);
    // The core stopped recording the camera: its file could not be written.
    void recording_failed(int cam_id, const QString &file, const QString &error);

private:
    // Asks the core for a camera's live video: a stored camera through its
    // direct link, any other through the server.
    void request_live(int cam_id);
    // Window thread, from the queued calls of the core's events.
    // Any thread: runs fn on the window thread, unless the core instance
    // numbered `generation` has been replaced by then.
    template <class F>
    void post(int generation, F fn);
    void on_state_event(int code);
    void on_cameras(QList<THubCamera> cameras);
    void on_stored(QList<THubCamera> cameras);
    void on_record_event(const THubRecordEvent &ev);
    void set_state(State s);

    QString core_path_;
    TPictureStore store_;
    std::unique_ptr<TVidhubCore> core_;
    int generation_ = 0; // number of the current core instance; window thread only
    State state_ = State::kIdle;
    QList<THubCamera> cameras_;
    QSet<int> live_;    // cameras open for live video
    QSet<int> flowing_; // of those, the ones whose stream the server accepted
    QList<THubCamera> stored_;
    QString error_;
    QString server_;
};

// The status bar's text of a state.
QString hub_state_text(THubSession::State state);
