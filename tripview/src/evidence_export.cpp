/*
 * Runs one evidence export at a time on a worker thread and brings its progress and outcome back
 * to the object's own thread. start() fills a ClipJob whose cancel pointer is the member cancel_,
 * which cancel() and the destructor set. running_ turns true in start() and false in the queued
 * report of the outcome, so it changes on the window thread alone and needs no lock.
 */
#include "evidence_export.h"

#include "evidence_package.h"

#include <QDir>
#include <QMetaObject>
#include <QTime>

TEvidenceExport::TEvidenceExport(QObject *parent) : QObject(parent) {}

TEvidenceExport::~TEvidenceExport()
{
    // The flag goes first, or the join would wait for the whole export. A std::thread destroyed
    // while joinable ends the program.
    cancel_ = true;
    if (worker_.joinable())
        worker_.join();
}

QString TEvidenceExport::package_folder(const QString &folder, const QString &date_prefix, int from, int to)
{
    // Two quotes in a Qt time format give one literal quote: 36610 becomes 10'10'10. addSecs wraps
    // at midnight, so 86400 reads 00'00'00.
    const auto hms = [](int s) { return QTime(0, 0).addSecs(s).toString(QStringLiteral("HH''mm''ss")); };
    const QString date =
        date_prefix.size() == 6
            ? QStringLiteral("20%1-%2-%3").arg(date_prefix.mid(0, 2), date_prefix.mid(2, 2), date_prefix.mid(4, 2))
            : date_prefix;
    const QString base = QStringLiteral("%1/evidence %2 %3-%4").arg(folder, date, hms(from), hms(to));
    QString name = base;
    // An existing but empty folder keeps its name; numbering starts at 2 and stops at the first
    // name that is free or empty.
    for (int k = 2; QDir(name).exists() && !QDir(name).isEmpty(); ++k)
        name = QStringLiteral("%1 (%2)").arg(base).arg(k);
    return name;
}

bool TEvidenceExport::start(const QString &recording, int from, int to, const QString &out,
                            const QString &library_folder)
{
    if (running_)
        return false;
    // A finished thread stays joinable, and assigning a new one over it would end the program.
    if (worker_.joinable())
        worker_.join(); // the last one has reported its end already
    running_ = true;
    cancel_ = false;
    dvrtool::ClipJob job;
    job.file = recording.toStdString();
    job.range = {from, to};
    job.format = "mp4";
    job.out = out.toStdString();
    job.library_folder = library_folder.toStdString();
    job.progress = false;      // no terminal line
    job.catch_signals = false; // the player's signals stay the player's
    job.cancel = &cancel_;
    // Queued, so the signal is not emitted on the worker; the numbers are copied into the call.
    job.on_progress = [this](long long done, long long total) {
        QMetaObject::invokeMethod(
            this, [this, done, total] { emit progress(int(done), int(total)); }, Qt::QueuedConnection);
    };
    worker_ = std::thread([this, job] {
        // Each outcome is handed to the window thread; `this` outlives the
        // thread (the destructor joins it) and Qt drops events of a deleted object.
        const auto report = [this](auto fn) { QMetaObject::invokeMethod(this, fn, Qt::QueuedConnection); };
        try {
            const dvrtool::RecSet set = dvrtool::find_set(job.file);
            const dvrtool::EvidencePackage package = dvrtool::write_evidence_package(set, job);
            QString summary = QStringLiteral("%1 clips, %2 sound files, track, header and manifest (MANIFEST.sha256)")
                                  .arg(package.clip.files.size())
                                  .arg(package.audio.size());
            for (const std::string &line : dvrtool::gap_lines(package.clip.recorded))
                summary += QLatin1Char('\n') + QString::fromStdString(line);
            for (const std::string &w : package.warnings)
                summary += QLatin1Char('\n') + QString::fromStdString(w);
            const QString folder = QString::fromStdString(job.out.string());
            report([this, folder, summary] {
                running_ = false;
                emit finished(folder, summary);
            });
        } catch (const dvrtool::ClipCancelled &) {
            // Caught ahead of std::exception so that a cancelled export ends in cancelled(), not
            // failed().
            report([this] {
                running_ = false;
                emit cancelled();
            });
        } catch (const std::exception &e) {
            const QString why = QString::fromStdString(e.what());
            report([this, why] {
                running_ = false;
                emit failed(why);
            });
        }
    });
    return true;
}

void TEvidenceExport::cancel() { cancel_ = true; }
