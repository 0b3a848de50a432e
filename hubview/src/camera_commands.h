// The texts of the core's camera commands that the live view sends, and the
// camera records it keeps: built here so that no window holds protocol text.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

// One camera of the extended device list or of the stored direct cameras.
struct THubCamera {
    int cam_id = 0;
    QString name;
    bool online = false;
    int group_id = 0;
    QString group_name;
};

// A direct camera as the operator stores it: reached at "host:port" with
// its own user and password, shown under its title.
struct THubStoredCamera {
    int cam_id = 0;
    QString title;
    QString address;
    QString user;
    QString password;
};

namespace hubcmd {

// The ids the core gives stored direct cameras.
constexpr int kFirstStoredId = 90000000;
constexpr int kLastStoredId = 99999999;

// "cam_id=N,"
QByteArray cam_text(int cam_id);
// "cam_id=N,file_id=F,": a camera's stream, its live one for file 0.
QByteArray stream_text(int cam_id, int file_id = 0);
// Whether the core's text can carry a field: it has no escaping, so a comma
// or an equals sign would cut the field short or forge another.
bool fits_field(const QString &value);
// Command 1005's text; empty when the camera has no id in the stored range,
// no address, or a field that does not fit.
QByteArray store_text(const THubStoredCamera &camera);
// The first free id of the stored range after those in `stored` (0: full).
int next_stored_id(const QList<THubCamera> &stored);
// Whether `code` is one of the camera-control commands.
bool is_camera_control(int code);
// Command 115's text for a snapshot file (a BMP goes as the JPEG the core
// writes beside it; the BMP is kept).
QByteArray snapshot_upload_text(int cam_id, const QString &file);
// Command 38's text: recording of the live stream into `file` on, or off
// when `file` is empty.
QByteArray record_text(int cam_id, const QString &file);
// A file name for a picture or a recording of a camera taken at `when`:
// "<title>_<cam>_yyyyMMdd-HHmmss-zzz.<ext>", the title's characters that are
// unsafe in a file name replaced by '_'.
QString media_file_name(const QString &title, int cam_id, const QDateTime &when, const QString &ext);

} // namespace hubcmd
