// The operator's session with the media server through the core: log-in,
// connection state, the camera list and the live streams. The window thread
// owns it; the core's events reach it as queued calls.
#pragma once

#include "picture_store.h"
#include "vidhub_core.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

// One camera of the extended device list.
struct THubCamera {
    int cam_id = 0;
    QString name;
    bool online = false;
    int group_id = 0;
    QString group_name;
};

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
    State state() const { return state_; }
    const QList<THubCamera> &cameras() const { return cameras_; }

    // Live video of a camera; its pictures go into pictures() by camera id.
    // Open cameras are asked for again after every login, so a lost server's
    // streams come back once the core has reconnected.
    void open_live(int cam_id);
    void close_live(int cam_id);
    TPictureStore &pictures() { return store_; }

signals:
    void state_changed(THubSession::State state);
    void cameras_changed();

private:
    // Window thread, from the queued calls of the core's events.
    // Any thread: runs fn on the window thread, unless the core instance
    // numbered `generation` has been replaced by then.
    template <class F>
    void post(int generation, F fn);
    void on_state_event(int code);
    void on_cameras(QList<THubCamera> cameras);
    void set_state(State s);

    QString core_path_;
    TPictureStore store_;
    std::unique_ptr<TVidhubCore> core_;
    int generation_ = 0; // number of the current core instance; window thread only
    State state_ = State::kIdle;
    QList<THubCamera> cameras_;
    QSet<int> live_; // cameras open for live video
    QString error_;
};

// The status bar's text of a state.
QString hub_state_text(THubSession::State state);
