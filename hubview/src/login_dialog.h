// The log-in dialog: server "host:port", user and password. The address and
// the user are remembered; the password only when "remember" is ticked, and
// then the settings file is made readable by its owner alone. The server box
// offers the addresses used before, most recent first.
#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QComboBox;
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
    // Writes what the user asked to keep, the address first in the list.
    void remember();
    // The addresses offered, most recent first.
    QStringList recent_servers() const;

    static constexpr int kMaxServers = 10;

private:
    QSettings &settings_;
    QComboBox *server_;
    QLineEdit *user_;
    QLineEdit *password_;
    QCheckBox *keep_password_;
    QLabel *error_;
};
