// The operator's downloads: one row per started download, kept up to date
// from the core's progress reports, including the one that says why a
// download failed. Targets are checked before anything is asked of the core.
#pragma once

#include "hub_session.h"

#include <QList>
#include <QObject>
#include <QString>

struct THubDownload {
    QString target; // the local file
    int cam_id = 0;
    int file_id = 0; // 1 for a file downloaded by its server name
    int percent = 0;
    int speed = 0;         // bytes per millisecond, as last reported
    bool reported = false; // a report has come
    QString error;         // the core's reason when the download failed
    bool running() const { return percent < 100 && error.isEmpty(); }
};

class THubDownloads : public QObject {
    Q_OBJECT
public:
    explicit THubDownloads(THubSession &session, QObject *parent = nullptr);

    // A recorded file into `folder` under `name`; a named file by its server
    // name into `folder`. False with error() when the folder cannot be made
    // or written to, the target cannot be replaced or is still being
    // downloaded: nothing is started.
    bool start_file(int cam_id, int file_id, const QString &name, const QString &folder);
    bool start_named(int cam_id, const QString &name, const QString &folder);
    QString error() const { return error_; }

    const QList<THubDownload> &rows() const { return rows_; }

signals:
    void row_added(int row);
    void row_changed(int row);

private:
    bool prepare(const QString &folder, const QString &name, QString &target);
    void on_progress(const THubProgress &p);

    THubSession &session_;
    QList<THubDownload> rows_;
    QString error_;
};

// Why `folder` cannot take new files (made first when missing); empty when
// it can. Checked by writing a file, since permission bits say nothing to
// a privileged user.
QString hub_folder_problem(const QString &folder);
