// The status bar's line about the last file the program wrote (a snapshot,
// a recording, a download, an upload): what it was, its path, and a link
// that opens its folder in the desktop's file manager.
#pragma once

#include <QLabel>

class TFileNotice : public QLabel {
    Q_OBJECT
public:
    explicit TFileNotice(QWidget *parent = nullptr);
    // `what` names the kind of file ("Snapshot saved", ...).
    void show_file(const QString &what, const QString &path);
    QString path() const { return path_; }
    // The folder the link opens.
    QString folder() const;

signals:
    // The link was followed; the folder was handed to the desktop.
    void folder_opened(const QString &folder);

private:
    QString path_;
};
