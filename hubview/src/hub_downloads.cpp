#include "hub_downloads.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>

QString hub_folder_problem(const QString &folder)
{
    if (folder.isEmpty())
        return THubDownloads::tr("No download folder is chosen.");
    if (!QDir().mkpath(folder))
        return THubDownloads::tr("The folder %1 cannot be made.").arg(folder);
    // The Xs become a unique name, so no existing file is touched, and the probe deletes itself on
    // return.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".hubview-probe-XXXXXX")));
    if (!probe.open())
        return THubDownloads::tr("The folder %1 cannot be written to.").arg(folder);
    return {};
}

THubDownloads::THubDownloads(THubSession &session, QObject *parent) : QObject(parent), session_(session)
{
    connect(&session_, &THubSession::download_progress, this, &THubDownloads::on_progress);
}

bool THubDownloads::start_file(int cam_id, int file_id, const QString &name, const QString &folder)
{
    QString target;
    const QString file = name.isEmpty() ? QStringLiteral("%1-%2.h264").arg(cam_id).arg(file_id) : name;
    if (!prepare(folder, file, target))
        return false;
    rows_.append(THubDownload{target, cam_id, file_id, 0, 0, false, {}});
    emit row_added(int(rows_.size()) - 1);
    session_.download_file(cam_id, file_id, target);
    return true;
}

bool THubDownloads::start_named(int cam_id, const QString &name, const QString &folder)
{
    QString target;
    if (QFileInfo(name).fileName().isEmpty()) {
        error_ = tr("No file is named.");
        return false;
    }
    if (!prepare(folder, name, target))
        return false;
    // A named download is file 1 of its camera.
    rows_.append(THubDownload{target, cam_id, 1, 0, 0, false, {}});
    emit row_added(int(rows_.size()) - 1);
    session_.download_named(cam_id, name, QFileInfo(target).absolutePath());
    return true;
}

bool THubDownloads::prepare(const QString &folder, const QString &name, QString &target)
{
    if (session_.state() != THubSession::State::kLoggedIn) {
        error_ = tr("Not logged in.");
        return false;
    }
    error_ = hub_folder_problem(folder);
    if (!error_.isEmpty())
        return false;
    target = QDir(folder).absoluteFilePath(QFileInfo(name).fileName());
    // Two downloads into one file would write over each other.
    for (const THubDownload &d : rows_)
        if (d.target == target && d.running()) {
            error_ = tr("The file %1 is being downloaded already.").arg(target);
            return false;
        }
    // An older file of the name is replaced: the core empties it when the
    // download's first byte arrives.
    return true;
}

void THubDownloads::on_progress(const THubProgress &p)
{
    // The newest row of the same target: a file downloaded again gets a new row.
    for (int i = int(rows_.size()) - 1; i >= 0; --i) {
        THubDownload &r = rows_[i];
        if (r.target != QFileInfo(p.saveto).absoluteFilePath() || r.cam_id != p.cam_id)
            continue;
        r.percent = std::max(r.percent, std::clamp(p.percent, 0, 100));
        r.speed = p.speed;
        r.reported = true;
        if (!p.error.isEmpty())
            r.error = p.error;
        emit row_changed(i);
        return;
    }
}
