// TForm_export, the window of "Export evidence…": a progress bar and Cancel
// while the package is written, then its folder and a button that opens it.
// It only shows what the export (TEvidenceExport) reports.
#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class TEvidenceExport;

class TForm_export : public QWidget {
    Q_OBJECT
public:
    TForm_export(TEvidenceExport *exporter, QWidget *parent = nullptr);

    // An export into `folder` has started: the bar from 0, Cancel on.
    void show_started(const QString &folder, bool chinese);
    QString folder() const { return folder_; }

private:
    void exporter_progress(int done, int total);
    void exporter_finished(const QString &folder, const QString &summary);
    void exporter_failed(const QString &why);
    void exporter_cancelled();
    void open_clicked();

    TEvidenceExport *exporter_;
    QLabel *label_ = nullptr;
    QLabel *folder_label_ = nullptr;
    QProgressBar *bar_ = nullptr;
    QPushButton *cancel_ = nullptr;
    QPushButton *open_ = nullptr;
    QString folder_;
    bool chinese_ = false;
};
