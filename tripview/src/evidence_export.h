// "Export evidence…": the evidence package of dvrtool export (clips, sound,
// track, header, manifest; one writer, dvrtool's) of a range of the open
// recording, written on a thread of its own. No widgets here.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

class TEvidenceExport : public QObject {
    Q_OBJECT
public:
    explicit TEvidenceExport(QObject *parent = nullptr);
    // Cancels a running export and waits for its thread.
    ~TEvidenceExport() override;

    // The package folder for a range: "<folder>/evidence <date> HH'MM'SS-HH'MM'SS",
    // with " (2)", " (3)" … when that name is taken. `date_prefix`: YYMMDD of the set.
    static QString package_folder(const QString &folder, const QString &date_prefix, int from, int to);

    // Starts writing the package of seconds [from, to) of the set of
    // `recording` into `out` (a new or empty folder) with the libraries of
    // `library_folder`. False when one is already running.
    bool start(const QString &recording, int from, int to, const QString &out, const QString &library_folder);
    // Ends the running export early; it then removes what it wrote (cancelled()).
    void cancel();
    bool running() const { return running_; }

signals:
    // Window thread, as the clip goes on: seconds of the range read so far.
    void progress(int done, int total);
    // Window thread: the package is complete; `folder` holds it, `summary`
    // names its files and the gaps of the range.
    void finished(const QString &folder, const QString &summary);
    // Window thread: the package could not be written (nothing of it is left).
    void failed(const QString &why);
    void cancelled();

private:
    std::thread worker_;
    std::atomic<bool> cancel_{false};
    bool running_ = false; // window thread
};
