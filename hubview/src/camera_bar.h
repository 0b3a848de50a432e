// The camera toolbar: controls of the selected cell's camera (zoom, focus,
// iris, scan and the two auxiliary pairs), a snapshot to BMP and its upload,
// recording to FLV or AVI, listening, talking and the output volume. It acts
// on the grid's selected cell through the session.
#pragma once

#include "hub_session.h"

#include <QDateTime>
#include <QSet>
#include <QToolBar>

#include <functional>

class QAction;
class QSettings;
class QSlider;
class TLiveGrid;

class TCameraBar : public QToolBar {
    Q_OBJECT
public:
    // Settings "camera/snapshots" and "camera/recordings" name the folders
    // (defaults under the home folder), "camera/record_format" is flv or avi.
    TCameraBar(THubSession &session, TLiveGrid &grid, QSettings &settings, QWidget *parent = nullptr);

    // Whether talk can capture sound (false with the reason); the tests
    // replace the probe of the default capture device.
    using CaptureProbe = std::function<bool(QString &why)>;
    void set_capture_probe(CaptureProbe probe) { capture_probe_ = std::move(probe); }

    // The time that names the files; the tests fix it.
    void set_clock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    // The selected cell's picture as shown, into the snapshot folder; the
    // file's path, empty when the cell has no picture or it cannot be saved.
    QString take_snapshot();
    // A snapshot as above, then uploaded over the camera's stream.
    QString upload_snapshot();
    // Recording of the selected cell's camera on or off; the file, or empty.
    QString set_recording(bool on);
    void set_listening(bool on);
    void set_talking(bool on);
    void set_volume(int volume);

    QString snapshot_folder() const;
    QString recording_folder() const;
    QAction *control_action(int code) const;
    QAction *record_action() const { return record_; }
    QAction *listen_action() const { return listen_; }
    QAction *talk_action() const { return talk_; }
    QSlider *volume_slider() const { return volume_; }

signals:
    // A text for the status bar.
    void message(const QString &text);
    // A file was written (or is being written): `what` it is, and its path.
    void file_written(const QString &what, const QString &path);

private:
    // The core stopped the camera's recording: its marks clear.
    void recording_stopped(int cam_id, const QString &file, const QString &error);
    int selected_camera() const;
    QString selected_title() const;
    // Shows the toggles of the selected camera.
    void sync_toggles();
    void forget_camera(int cam_id);

    THubSession &session_;
    TLiveGrid &grid_;
    QSettings &settings_;
    std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
    CaptureProbe capture_probe_;
    QList<QAction *> controls_;
    QAction *record_;
    QAction *listen_;
    QAction *talk_;
    QSlider *volume_;
    QSet<int> recording_, talking_; // camera ids
    int listening_ = 0;             // the core listens to one camera at a time
    int listening_file_ = 0;        // the played file listened to, 0 for live sound
};
