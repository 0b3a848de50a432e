// The recordings of the camera chosen in the tree: its file list and the
// server's JSON list in one table, with play and download buttons.
#pragma once

#include "hub_records.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

class TRecordingsPanel : public QWidget {
    Q_OBJECT
public:
    enum Column { kStart, kLength, kSize, kFileId, kName, kSource, kColumns };

    explicit TRecordingsPanel(QWidget *parent = nullptr);

    // A new camera empties the table until its lists come.
    void set_camera(int cam_id, const QString &title);
    int cam_id() const { return cam_id_; }
    void set_files(int cam_id, const QList<THubFile> &files);
    void set_server_files(const QList<THubServerFile> &files);
    const QList<THubRecording> &rows() const { return rows_; }
    // The selected row's recording; false when none is selected.
    bool selected(THubRecording &out) const;
    void select_row(int row);

    QString folder() const;
    void set_folder(const QString &folder);
    // A line under the buttons: the last refusal, or empty.
    // `about_folder`: the text says what is wrong with the download folder;
    // it goes once the folder is corrected.
    void show_message(const QString &text, bool about_folder = false);
    QString message() const;

private:
    bool folder_message_ = false;

public:

    QTableWidget *table() const { return table_; }

signals:
    // The rows were made anew from the lists.
    void rows_changed();
    void refresh_requested(int cam_id);
    void play_requested(const THubRecording &rec);
    // by_name: the named-file download (the server's name), else by file id.
    void download_requested(const THubRecording &rec, bool by_name, const QString &folder);

private:
    void fill();
    void request(bool by_name);

    int cam_id_ = 0;
    QList<THubFile> files_;
    QList<THubServerFile> server_files_;
    QList<THubRecording> rows_;
    QLabel *title_;
    QTableWidget *table_;
    QLineEdit *folder_;
    QLabel *message_;
    QPushButton *play_;
    QPushButton *download_;
    QPushButton *download_named_;
};
