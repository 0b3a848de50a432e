// The log-in dialog: server "host:port", user and password. The address and
// the user are remembered; the password only when "remember" is ticked, and
// then the settings file is made readable by its owner alone. The server box
// offers the addresses that logged in before, most recent first.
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
    // Shows why the current attempt fails; an empty text hides the line.
    void show_error(const QString &text);
    QString error_text() const;
    // Writes what the user asked to keep (the address typed, the user, the
    // password when asked to); the history is left to add_recent_server.
    void remember();
    // Puts an address that logged in at the head of the history in
    // `settings`, and of the dialog's list when there is one.
    static void add_recent_server(QSettings &settings, const QString &server);
    void reload_servers();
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
