#include "hub_session.h"

#include "core_text.h"
#include "vidhub.h"

#include <QMetaObject>

#include <algorithm>

#include <cstring>
#include <utility>

namespace {

// The records of events 106 and 1002: a cell holding the first record's address.
QList<THubCamera> read_cameras(const void *data, int len)
{
    QList<THubCamera> list;
    const auto *first = data ? *static_cast<const TCamlist_Ex *const *>(data) : nullptr;
    for (int i = 0; first && i < len; ++i) {
        const TCamlist_Ex &r = first[i];
        list.append(THubCamera{r.cam_id, core_field_text(r.name, sizeof r.name), r.state != 0, r.group_id,
                               core_field_text(r.group_name, sizeof r.group_name)});
    }
    return list;
}

} // namespace

THubSession::THubSession(QString core_path, QObject *parent) : QObject(parent), core_path_(std::move(core_path)) {}

THubSession::~THubSession()
{
    // No state change is announced from a session that is going away.
    blockSignals(true);
    disconnect_from();
}

// The number is compared when the call runs, not when it is queued, because the instance can be
// replaced in between. The queued connection defers fn even when the caller is on the window
// thread, so a handler does not run in the middle of a conn call. fn must hold its own copies,
// since it can run after the callback has returned.
template <class F>
void THubSession::post(int generation, F fn)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, fn = std::move(fn)] {
            if (generation == generation_)
                fn();
        },
        Qt::QueuedConnection);
}

bool THubSession::connect_to(const QString &server, const QString &user, const QString &password)
{
    disconnect_from();
    server_ = server;
    core_ = std::make_unique<TVidhubCore>(store_, TVidhubCore::PictureKey::kCamId);
    // Events of an earlier instance that are still queued carry its number
    // and are dropped.
    const int generation = ++generation_;
    // Core threads: copy what the event carries and hand it to the window thread.
    core_->set_event_sink([this, generation](int code, const void *data, int len) {
        if (code == VIDHUB_EV_DEVICE_LIST_EX) {
            post(generation, [this, list = read_cameras(data, len)] { on_cameras(list); });
        } else if (code == VIDHUB_EV_STORED_CAMERAS) {
            // Runs inside the 1007 command on the window thread, or on a core thread.
            post(generation, [this, list = read_cameras(data, len)] { on_stored(list); });
        } else if (code == VIDHUB_EV_CONNECTED || code == VIDHUB_EV_DISCONNECTED || code == VIDHUB_EV_LOGIN_OK ||
                   code == VIDHUB_EV_LOGIN_REFUSED) {
            post(generation, [this, code] { on_state_event(code); });
        } else if (THubRecordEvent ev; read_record_event(code, data, len, ev)) {
            post(generation, [this, ev = std::move(ev)] { on_record_event(ev); });
        }
    });
    const TVidhubCore::Login login{server.toUtf8(), user.toUtf8(), password.toUtf8()};
    if (!core_->load(core_path_, login)) {
        error_ = core_->error();
        core_.reset();
        return false;
    }
    set_state(State::kConnecting);
    core_->conn(VIDHUB_CMD_CONNECT, QByteArray());
    list_stored();
    return true;
}

void THubSession::disconnect_from()
{
    if (!core_)
        return;
    // Releasing waits for the core's threads; queued calls still on their way
    // are for this object and harmless.
    core_->release();
    core_.reset();
    ++generation_;
    store_.close_all();
    live_.clear();
    flowing_.clear();
    set_state(State::kIdle);
}

void THubSession::open_live(int cam_id)
{
    if (!core_)
        return;
    store_.open(cam_id);
    // Remembered even before the login is through: on_state_event asks for the server cameras in
    // live_ once it is.
    live_.insert(cam_id);
    request_live(cam_id);
}

void THubSession::request_live(int cam_id)
{
    if (is_stored(cam_id))
        core_->conn(VIDHUB_CMD_OPEN_STORED_CAMERA, hubcmd::cam_text(cam_id));
    else
        core_->conn(VIDHUB_CMD_LIVE, hubcmd::cam_text(cam_id));
}

void THubSession::close_live(int cam_id)
{
    // A camera opened again starts with its new pictures, not the last old one.
    store_.close(cam_id);
    live_.remove(cam_id);
    flowing_.remove(cam_id);
    if (!core_)
        return;
    if (is_stored(cam_id))
        core_->conn(VIDHUB_CMD_CLOSE_DIRECT_STREAM, hubcmd::cam_text(cam_id));
    else
        core_->conn(VIDHUB_CMD_CLOSE_STREAM, hubcmd::stream_text(cam_id));
}

namespace {
// The pointer leads into the list and holds just until the list changes, so callers use it at
// once.
const THubCamera *find_in(const QList<THubCamera> &list, int cam_id)
{
    const auto it = std::find_if(list.begin(), list.end(),
                                 [cam_id](const THubCamera &c) { return c.cam_id == cam_id; });
    return it == list.end() ? nullptr : &*it;
}
} // namespace

bool THubSession::is_stored(int cam_id) const { return find_in(stored_, cam_id) != nullptr; }

QString THubSession::camera_name(int cam_id) const
{
    const THubCamera *c = find_in(cameras_, cam_id);
    if (!c)
        c = find_in(stored_, cam_id);
    return c ? c->name : QString();
}

void THubSession::list_stored()
{
    if (core_)
        core_->conn(VIDHUB_CMD_LIST_STORED_CAMERAS, QByteArray());
}

bool THubSession::store_camera(const THubStoredCamera &camera)
{
    const QByteArray text = hubcmd::store_text(camera);
    if (!core_ || text.isEmpty())
        return false;
    core_->conn(VIDHUB_CMD_STORE_CAMERA, text);
    list_stored();
    return true;
}

void THubSession::delete_stored(int cam_id)
{
    if (!core_)
        return;
    // The core deletes an entry that is stored without an address.
    core_->conn(VIDHUB_CMD_STORE_CAMERA, hubcmd::cam_text(cam_id));
    list_stored();
}

void THubSession::camera_control(int cam_id, int code)
{
    if (core_ && cam_id && hubcmd::is_camera_control(code))
        core_->conn(code, hubcmd::cam_text(cam_id));
}

void THubSession::upload_snapshot(int cam_id, const QString &file)
{
    if (core_)
        core_->conn(VIDHUB_CMD_SNAPSHOT_UPLOAD, hubcmd::snapshot_upload_text(cam_id, file));
}

void THubSession::record(int cam_id, const QString &file)
{
    if (core_)
        core_->conn(VIDHUB_CMD_RECORD_STREAM, hubcmd::record_text(cam_id, file));
}

void THubSession::listen(int cam_id, bool on, int file_id)
{
    if (core_)
        core_->conn(VIDHUB_CMD_LISTEN, hubcmd::stream_text(cam_id, file_id) + (on ? "op=1," : "op=0,"));
}

void THubSession::talk(int cam_id, bool on)
{
    if (core_)
        core_->conn(VIDHUB_CMD_TALK, hubcmd::stream_text(cam_id) + (on ? "enabled=1," : "enabled=0,"));
}

int THubSession::volume() const { return core_ ? core_->conn(VIDHUB_CMD_GET_VOLUME, QByteArray()) : -1; }

void THubSession::set_volume(int volume)
{
    // 130 goes out as "volume=100," and -5 as "volume=0,".
    if (core_)
        core_->conn(VIDHUB_CMD_SET_VOLUME, "volume=" + QByteArray::number(std::clamp(volume, 0, 100)) + ',');
}

void THubSession::ask_recordings(int cam_id)
{
    if (!core_)
        return;
    // Two separate requests with two separate answers: files_listed names its camera, while
    // server_files_listed carries the camera in each file.
    core_->conn(VIDHUB_CMD_FILE_LIST, hubcmd::cam_text(cam_id));
    core_->conn(VIDHUB_CMD_LIST_CLF, hubcmd::cam_text(cam_id));
}

void THubSession::play_file(int cam_id, int file_id, int pos)
{
    // File id 0 is the live video record in the file lists, so only ids above 0 can be played.
    if (!core_ || file_id <= 0)
        return;
    // The key joins camera and file, so playback pictures are kept apart from the live ones stored
    // by camera id.
    store_.open(TPictureStore::stream_key(cam_id, file_id));
    core_->conn(VIDHUB_CMD_PLAY_FILE, hubcmd::stream_text(cam_id, file_id) + "pos=" + QByteArray::number(pos) + ',');
}

void THubSession::seek_file(int cam_id, int file_id, int pos)
{
    // Unlike play_file, this opens nothing in store_; it works on a file that play_file has opened
    // there.
    if (!core_ || file_id <= 0)
        return;
    // Position 0 opens the file afresh; later ones move the open stream.
    core_->conn(VIDHUB_CMD_PLAY_FILE_AT, hubcmd::stream_text(cam_id, file_id) + "pos=" + QByteArray::number(pos) + ',');
}

void THubSession::pause_file(int cam_id, int file_id, bool paused)
{
    if (core_)
        core_->conn(paused ? VIDHUB_CMD_PAUSE_STREAM : VIDHUB_CMD_RESUME_STREAM, hubcmd::stream_text(cam_id, file_id));
}

void THubSession::set_file_speed(int cam_id, int file_id, int speed)
{
    if (core_)
        core_->conn(VIDHUB_CMD_SPEED,
                    hubcmd::stream_text(cam_id, file_id) + "speed=" + QByteArray::number(speed) + ',');
}

// Only the sign of step counts, and 0 goes to the previous file. Nothing is switched here: the
// core's answer brings the new file id, and on_record_event then moves the pictures to the new
// key.
void THubSession::step_file(int cam_id, int file_id, int step)
{
    if (core_)
        core_->conn(step > 0 ? VIDHUB_CMD_NEXT_FILE : VIDHUB_CMD_PREV_FILE, hubcmd::stream_text(cam_id, file_id));
}

void THubSession::close_file(int cam_id, int file_id)
{
    store_.close(TPictureStore::stream_key(cam_id, file_id));
    if (core_)
        core_->conn(VIDHUB_CMD_CLOSE_STREAM, hubcmd::stream_text(cam_id, file_id));
}

void THubSession::download_file(int cam_id, int file_id, const QString &saveto)
{
    // The path is encoded because commas separate the fields of the command text.
    if (core_)
        core_->conn(VIDHUB_CMD_DOWNLOAD,
                    hubcmd::stream_text(cam_id, file_id) + "saveto=" + core_url_encode(saveto) + ',');
}

void THubSession::download_named(int cam_id, const QString &name, const QString &folder)
{
    if (!core_)
        return;
    // A folder ending in a slash keeps the server's file name.
    const QString dir = folder.endsWith('/') ? folder : folder + '/';
    // fname goes out whole, with any server path in it; only the local target in THubDownloads is
    // cut to the last part.
    core_->conn(VIDHUB_CMD_DOWNLOAD_NAMED, "savepath=" + core_url_encode(dir) + ",fname=" + core_url_encode(name) +
                                               ",cam_id=" + QByteArray::number(cam_id) + ',');
}

void THubSession::on_record_event(const THubRecordEvent &ev)
{
    if (!core_)
        return;
    switch (ev.code) {
    case VIDHUB_EV_FILE_LIST:
        emit files_listed(ev.list_cam_id, ev.files);
        break;
    case VIDHUB_EV_SERVER_FILE_LIST:
        emit server_files_listed(ev.server_files);
        break;
    case VIDHUB_EV_DOWNLOAD_PROGRESS:
        emit download_progress(ev.progress);
        break;
    case VIDHUB_EV_STREAM_ACCEPTED:
        if (ev.file_id == 0 && live_.contains(ev.cam_id))
            flowing_.insert(ev.cam_id);
        emit stream_started(ev.cam_id, ev.file_id);
        break;
    case VIDHUB_EV_RECORD_FAILED:
        emit recording_failed(ev.cam_id, ev.saveto, ev.error);
        break;
    case VIDHUB_EV_STREAM_END:
        emit stream_ended(ev.cam_id, ev.file_id);
        break;
    case VIDHUB_EV_NEXT_FILE:
        // The open stream now carries the new file's pictures.
        store_.close(TPictureStore::stream_key(ev.cam_id, ev.file_id));
        store_.open(TPictureStore::stream_key(ev.cam_id, ev.new_file_id));
        emit file_switched(ev.cam_id, ev.file_id, ev.new_file_id);
        break;
    }
}

void THubSession::on_state_event(int code)
{
    if (!core_)
        return;
    switch (code) {
    case VIDHUB_EV_CONNECTED:
        set_state(State::kConnected);
        break;
    case VIDHUB_EV_LOGIN_OK:
        set_state(State::kLoggedIn);
        // The core re-opens the streams it had when the server was lost
        // (asking again would close them and end their recordings); a
        // camera asked for while there was no login never got a stream and
        // is asked for now. A stored camera's direct link does not go
        // through the server and stays as it is.
        for (int cam_id : std::as_const(live_))
            if (!is_stored(cam_id) && !flowing_.contains(cam_id))
                request_live(cam_id);
        break;
    case VIDHUB_EV_LOGIN_REFUSED:
        set_state(State::kRefused);
        break;
    case VIDHUB_EV_DISCONNECTED:
        // A refusal stays on screen: the core drops the link after it.
        if (state_ != State::kRefused)
            set_state(State::kDisconnected);
        break;
    }
}

void THubSession::on_cameras(QList<THubCamera> cameras)
{
    if (!core_)
        return;
    cameras_ = std::move(cameras);
    emit cameras_changed();
}

void THubSession::on_stored(QList<THubCamera> cameras)
{
    if (!core_)
        return;
    stored_ = std::move(cameras);
    emit stored_cameras_changed();
}

void THubSession::set_state(State s)
{
    // A repeated event does not announce the state twice, though a second login event still makes
    // on_state_event ask for the streams.
    if (s == state_)
        return;
    state_ = s;
    emit state_changed(s);
}

QString hub_state_text(THubSession::State state)
{
    switch (state) {
    case THubSession::State::kIdle:
        return THubSession::tr("not connected");
    case THubSession::State::kConnecting:
        return THubSession::tr("connecting");
    case THubSession::State::kConnected:
        return THubSession::tr("connected");
    case THubSession::State::kLoggedIn:
        return THubSession::tr("logged in");
    case THubSession::State::kRefused:
        return THubSession::tr("login refused");
    case THubSession::State::kDisconnected:
        return THubSession::tr("disconnected, reconnecting");
    }
    // Reached only by a value outside the enum.
    return {};
}
