// One row per download: the file, a progress bar, the speed and the target.
#pragma once

#include <QWidget>

class QProgressBar;
class QTableWidget;
class THubDownloads;

class TDownloadsPanel : public QWidget {
    Q_OBJECT
public:
    enum Column { kFile, kProgress, kSpeed, kTarget, kColumns };

    TDownloadsPanel(THubDownloads &downloads, QWidget *parent = nullptr);
    QTableWidget *table() const { return table_; }
    QProgressBar *progress(int row) const;

private:
    void add_row(int row);
    void update_row(int row);

    THubDownloads &downloads_;
    QTableWidget *table_;
};
