// The log-in dialog: server "host:port", user and password. The address and
// the user are remembered; the password only when "remember" is ticked, and
// then the settings file is made readable by its owner alone.
#pragma once

#include <QDialog>

class QCheckBox;
class QLabel;
class QLineEdit;
class QSettings;

class TLoginDialog : public QDialog {
    Q_OBJECT
public:
    // `settings` must outlive the dialog.
    explicit TLoginDialog(QSettings &settings, QWidget *parent = nullptr);
    QString server() const;
    QString user() const;
    QString password() const;
    // Shows why the last attempt failed; the dialog stays open.
    void show_error(const QString &text);
    // Writes what the user asked to keep.
    void remember();

private:
    QSettings &settings_;
    QLineEdit *server_;
    QLineEdit *user_;
    QLineEdit *password_;
    QCheckBox *keep_password_;
    QLabel *error_;
};
