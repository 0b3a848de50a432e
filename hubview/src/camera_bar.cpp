/*
 * Builds the tool bar that acts on the camera of the grid's selected cell, and keeps track of
 * which cameras record, talk or are listened to. A click reads the selection at that moment,
 * passes the request to the session, updates the bar's own record of it, and ends in sync_toggles,
 * which redraws the three checks from that record. The same redraw follows a change of selection,
 * a closed camera and a failed recording, so the record, not the buttons, holds the truth.
 * Recording and talking can be on for several cameras at once, listening for one.
 */
#include "camera_bar.h"

#include "capture_probe.h"

#include "live_grid.h"

#include <QAction>
#include <QDir>
#include <QSettings>
#include <QSignalBlocker>
#include <QSlider>

#include "vidhub.h"

namespace {

// One button of the bar: the code sent to the session, and the untranslated label and tip.
// QT_TRANSLATE_NOOP only marks the texts for translation, so the constructor must pass them
// through tr().
struct Control {
    int code;
    const char *text;
    const char *tip;
};
// In the order of the bar: each pair down, then up.
constexpr Control kControls[] = {
    {VIDHUB_CMD_CAM_SR_DOWN, QT_TRANSLATE_NOOP("TCameraBar", "Zoom −"), QT_TRANSLATE_NOOP("TCameraBar", "Zoom out")},
    {VIDHUB_CMD_CAM_SR_UP, QT_TRANSLATE_NOOP("TCameraBar", "Zoom +"), QT_TRANSLATE_NOOP("TCameraBar", "Zoom in")},
    {VIDHUB_CMD_CAM_SU_DOWN, QT_TRANSLATE_NOOP("TCameraBar", "Focus −"), QT_TRANSLATE_NOOP("TCameraBar", "Focus near")},
    {VIDHUB_CMD_CAM_SU_UP, QT_TRANSLATE_NOOP("TCameraBar", "Focus +"), QT_TRANSLATE_NOOP("TCameraBar", "Focus far")},
    {VIDHUB_CMD_CAM_SF_DOWN, QT_TRANSLATE_NOOP("TCameraBar", "Iris −"),
     QT_TRANSLATE_NOOP("TCameraBar", "Close the iris")},
    {VIDHUB_CMD_CAM_SF_UP, QT_TRANSLATE_NOOP("TCameraBar", "Iris +"), QT_TRANSLATE_NOOP("TCameraBar", "Open the iris")},
    {VIDHUB_CMD_CAM_SCAN, QT_TRANSLATE_NOOP("TCameraBar", "Scan"), QT_TRANSLATE_NOOP("TCameraBar", "Start a scan")},
    {VIDHUB_CMD_CAM_SL_DOWN, QT_TRANSLATE_NOOP("TCameraBar", "L −"),
     QT_TRANSLATE_NOOP("TCameraBar", "Auxiliary L down")},
    {VIDHUB_CMD_CAM_SL_UP, QT_TRANSLATE_NOOP("TCameraBar", "L +"), QT_TRANSLATE_NOOP("TCameraBar", "Auxiliary L up")},
    {VIDHUB_CMD_CAM_SA_DOWN, QT_TRANSLATE_NOOP("TCameraBar", "A −"),
     QT_TRANSLATE_NOOP("TCameraBar", "Auxiliary A down")},
    {VIDHUB_CMD_CAM_SA_UP, QT_TRANSLATE_NOOP("TCameraBar", "A +"), QT_TRANSLATE_NOOP("TCameraBar", "Auxiliary A up")},
};

// A folder setting, made when missing; empty when it cannot be.
QString folder_of(QSettings &settings, const QString &key, const QString &fallback)
{
    // The fallback counts only while the key is absent from the settings. mkpath also succeeds for
    // a folder that already exists, so an empty result means the folder is unusable.
    const QString dir = settings.value(key, fallback).toString();
    return QDir().mkpath(dir) ? dir : QString();
}

} // namespace

TCameraBar::TCameraBar(THubSession &session, TLiveGrid &grid, QSettings &settings, QWidget *parent)
    : QToolBar(tr("Camera"), parent), session_(session), grid_(grid), settings_(settings),
      capture_probe_(hub_capture_available),
      volume_(new QSlider(Qt::Horizontal, this))
{
    setObjectName(QStringLiteral("camera_bar"));
    // The code is copied into each handler, while the camera is looked up on the click, so one set
    // of buttons serves whichever cell is selected. The code is also stored as the action's data,
    // where control_action finds it.
    for (const Control &c : kControls) {
        QAction *a = addAction(tr(c.text), this,
                               [this, code = c.code] { session_.camera_control(selected_camera(), code); });
        a->setToolTip(tr(c.tip));
        a->setData(c.code);
        controls_.append(a);
    }
    addSeparator();
    addAction(tr("Snapshot"), this, &TCameraBar::take_snapshot);
    addAction(tr("Upload snapshot"), this, &TCameraBar::upload_snapshot);
    record_ = addAction(tr("Record"));
    listen_ = addAction(tr("Listen"));
    talk_ = addAction(tr("Talk"));
    for (QAction *a : {record_, listen_, talk_})
        a->setCheckable(true);
    // triggered, not toggled: setting the checks when the selection moves sends nothing.
    connect(record_, &QAction::triggered, this, [this](bool on) { set_recording(on); });
    connect(listen_, &QAction::triggered, this, &TCameraBar::set_listening);
    connect(talk_, &QAction::triggered, this, &TCameraBar::set_talking);
    addSeparator();
    volume_->setRange(0, 100);
    volume_->setMaximumWidth(100);
    volume_->setToolTip(tr("Volume"));
    volume_->setAccessibleName(tr("Volume"));
    addWidget(volume_);
    // A drag sets the volume once, where it ends; keys and clicks at once.
    connect(volume_, &QSlider::sliderReleased, this, [this] { session_.set_volume(volume_->value()); });
    // A slider reports its value throughout a drag by default. Dragging from 20 to 80 passes
    // through here with the slider still down and is skipped; the release handler above then sends
    // 80.
    connect(volume_, &QSlider::valueChanged, this, [this](int v) {
        if (!volume_->isSliderDown())
            session_.set_volume(v);
    });
    connect(&grid_, &TLiveGrid::selection_changed, this, &TCameraBar::sync_toggles);
    connect(&grid_, &TLiveGrid::camera_closed, this, &TCameraBar::forget_camera);
    connect(&session_, &THubSession::recording_failed, this, &TCameraBar::recording_stopped);
    connect(&session_, &THubSession::state_changed, this, [this](THubSession::State s) {
        if (s == THubSession::State::kLoggedIn) {
            const int v = session_.volume();
            const QSignalBlocker quiet(volume_); // shows the volume, sets nothing
            // A negative volume is no value to show, so the slider stays where it is.
            if (v >= 0)
                volume_->setValue(v);
        }
    });
    sync_toggles();
}

// Id of the selected cell's camera, or 0 when no cell is selected. Callers test the 0 as "no
// camera", so it must never enter the recording or talking sets.
int TCameraBar::selected_camera() const
{
    TLiveCell *c = grid_.selected_cell();
    return c ? c->cam_id() : 0;
}

QString TCameraBar::selected_title() const
{
    const QString name = session_.camera_name(selected_camera());
    return name.isEmpty() ? tr("camera") : name;
}

QString TCameraBar::snapshot_folder() const
{
    return settings_.value(QStringLiteral("camera/snapshots"), QDir::homePath() + QStringLiteral("/Pictures/hubview"))
        .toString();
}

QString TCameraBar::recording_folder() const
{
    return settings_.value(QStringLiteral("camera/recordings"), QDir::homePath() + QStringLiteral("/Videos/hubview"))
        .toString();
}

// The button that carries this code, or null when none does.
QAction *TCameraBar::control_action(int code) const
{
    for (QAction *a : controls_)
        if (a->data().toInt() == code)
            return a;
    return nullptr;
}

// Saves the selected cell's shown image as a BMP and returns its path, or an empty string on
// failure. Only a failed save emits a message; a missing picture or an unusable folder ends
// quietly.
QString TCameraBar::take_snapshot()
{
    TLiveCell *c = grid_.selected_cell();
    if (!c || !c->cam_id() || !c->has_picture())
        return {};
    const QString dir = folder_of(settings_, QStringLiteral("camera/snapshots"), snapshot_folder());
    if (dir.isEmpty())
        return {};
    const QString path = dir + QLatin1Char('/') +
                         hubcmd::media_file_name(selected_title(), c->cam_id(), clock_(), QStringLiteral("bmp"));
    if (!c->shown_image().save(path, "BMP")) {
        emit message(tr("The snapshot could not be saved as %1").arg(path));
        return {};
    }
    emit file_written(tr("Snapshot saved"), path);
    return path;
}

// Takes a fresh snapshot first and uploads that file, so a success emits file_written twice, once
// for the save and once for the upload. The local file stays.
QString TCameraBar::upload_snapshot()
{
    const QString path = take_snapshot();
    if (!path.isEmpty()) {
        session_.upload_snapshot(selected_camera(), path);
        emit file_written(tr("Snapshot uploaded"), path);
    }
    return path;
}

// An empty path means stop. It stays empty when switching off, and also when switching on without
// a usable folder.
QString TCameraBar::set_recording(bool on)
{
    const int cam = selected_camera();
    TLiveCell *c = grid_.selected_cell();
    QString path;
    if (cam && on) {
        const QString dir = folder_of(settings_, QStringLiteral("camera/recordings"), recording_folder());
        // The setting is compared in lower case, so "AVI" gives avi; anything else, or no setting,
        // gives flv.
        const QString ext = settings_.value(QStringLiteral("camera/record_format")).toString().toLower() ==
                                    QStringLiteral("avi")
                                ? QStringLiteral("avi")
                                : QStringLiteral("flv");
        if (!dir.isEmpty())
            path = dir + QLatin1Char('/') + hubcmd::media_file_name(selected_title(), cam, clock_(), ext);
    }
    // With camera 7 recording, switching off leaves the path empty and calls record(7, ""), then
    // drops 7. If 7 is not recording and the path is empty, the session is not called.
    if (cam && (!path.isEmpty() || recording_.contains(cam))) {
        session_.record(cam, path);
        if (path.isEmpty()) {
            recording_.remove(cam);
        } else {
            recording_.insert(cam);
            emit file_written(tr("Recording into"), path);
        }
    }
    if (c)
        c->set_recording(recording_.contains(cam));
    // The click has already flipped the button, so this takes the check back when no recording
    // started.
    sync_toggles();
    return path;
}

void TCameraBar::set_listening(bool on)
{
    const int cam = selected_camera();
    if (cam && on) {
        // A played recording's sound is its file's, not the camera's live one.
        const TLiveCell *c = grid_.selected_cell();
        listening_file_ = c ? c->file_id() : 0;
        session_.listen(cam, true, listening_file_);
        listening_ = cam;
    } else if (listening_ && (!on || !cam)) {
        // Stopping names the camera and file that listening began with, as the selected cell may
        // show something else by now.
        session_.listen(listening_, false, listening_file_);
        listening_ = 0;
        listening_file_ = 0;
    }
    sync_toggles();
}

void TCameraBar::set_talking(bool on)
{
    const int cam = selected_camera();
    // The probe runs only when talk is about to start, so switching off works without a capture
    // device.
    if (QString why; cam && on && !talking_.contains(cam) && !capture_probe_(why)) {
        // Without a microphone talk would be on and send nothing.
        emit message(tr("Talk is off: no sound capture device (%1)").arg(why));
        sync_toggles();
        return;
    }
    // Calls the session only on a real change; repeating the current state sends nothing.
    if (cam && on != talking_.contains(cam)) {
        session_.talk(cam, on);
        if (on)
            talking_.insert(cam);
        else
            talking_.remove(cam);
    }
    sync_toggles();
}

void TCameraBar::set_volume(int volume)
{
    // Blocked signals keep setValue from reaching the valueChanged handler, which would send the
    // volume a second time.
    const QSignalBlocker quiet(volume_);
    volume_->setValue(volume);
    session_.set_volume(volume);
}

// setChecked emits toggled but not triggered, so this can run at any time without starting or
// stopping anything. With no camera selected all three are unchecked.
void TCameraBar::sync_toggles()
{
    const int cam = selected_camera();
    record_->setChecked(cam && recording_.contains(cam));
    listen_->setChecked(cam && listening_ == cam);
    talk_->setChecked(cam && talking_.contains(cam));
}

void TCameraBar::recording_stopped(int cam_id, const QString &file, const QString &error)
{
    recording_.remove(cam_id);
    // Several cells may show the same camera, so all are searched. Cells playing a recorded file
    // (non-zero file_id) keep their mark.
    for (int i = 0; i < grid_.cell_count(); ++i)
        if (TLiveCell *c = grid_.cell(i); c && c->cam_id() == cam_id && c->file_id() == 0)
            c->set_recording(false);
    sync_toggles();
    emit message(tr("Recording of camera %1 stopped: %2 could not be written (%3)").arg(cam_id).arg(file, error));
}

void TCameraBar::forget_camera(int cam_id)
{
    // The core ends the recording, listening and talking with the stream.
    recording_.remove(cam_id);
    talking_.remove(cam_id);
    if (listening_ == cam_id) {
        session_.listen(cam_id, false, listening_file_);
        listening_ = 0;
        listening_file_ = 0;
    }
    sync_toggles();
}
