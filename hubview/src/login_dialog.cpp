/*
 * Collects the server address, user and password, and keeps them in the settings between runs. The
 * fields are filled from the settings once, in the constructor; remember() writes them back, and
 * the list of servers is kept apart from them. The dialog does not log in itself: its caller reads
 * the fields and reports a failure through show_error(). After add_recent_server() has changed the
 * stored list, reload_servers() is needed for the box to show it.
 */
#include "login_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSettings>
#include <QVBoxLayout>

TLoginDialog::TLoginDialog(QSettings &settings, QWidget *parent)
    : QDialog(parent), settings_(settings), server_(new QComboBox(this)), user_(new QLineEdit(this)),
      password_(new QLineEdit(this)), keep_password_(new QCheckBox(tr("Remember the password"), this)),
      error_(new QLabel(this))
{
    setWindowTitle(tr("Log in"));
    server_->setEditable(true);
    server_->setInsertPolicy(QComboBox::NoInsert); // the list changes only on a login
    server_->lineEdit()->setPlaceholderText(QStringLiteral("host:port"));
    server_->addItems(settings_.value(QStringLiteral("login/servers")).toStringList());
    // Has to follow addItems(), which puts the first entry into an empty box's edit line.
    server_->setEditText(settings_.value(QStringLiteral("login/server")).toString());
    user_->setText(settings_.value(QStringLiteral("login/user")).toString());
    const QVariant kept = settings_.value(QStringLiteral("login/password"));
    password_->setEchoMode(QLineEdit::Password);
    password_->setText(kept.toString());
    // The tick follows from whether a password is stored, so no separate setting is kept for it.
    keep_password_->setChecked(kept.isValid());
    error_->setStyleSheet(QStringLiteral("color: red;"));
    error_->hide();

    auto *form = new QFormLayout;
    form->addRow(tr("Server"), server_);
    form->addRow(tr("User"), user_);
    form->addRow(tr("Password"), password_);
    form->addRow(QString(), keep_password_);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(error_);
    box->addWidget(buttons);
}

// Blanks around the address are dropped, while the user and password are returned exactly as
// typed.
QString TLoginDialog::server() const { return server_->currentText().trimmed(); }
QString TLoginDialog::user() const { return user_->text(); }
QString TLoginDialog::password() const { return password_->text(); }

QStringList TLoginDialog::recent_servers() const
{
    QStringList list;
    for (int i = 0; i < server_->count(); ++i)
        list.append(server_->itemText(i));
    return list;
}

void TLoginDialog::show_error(const QString &text)
{
    error_->setText(text);
    error_->setVisible(!text.isEmpty());
}

// A widget inside a hidden dialog is not visible either, so this is empty whenever the dialog is
// not shown.
QString TLoginDialog::error_text() const { return error_->isVisible() ? error_->text() : QString(); }

void TLoginDialog::add_recent_server(QSettings &settings, const QString &server)
{
    if (server.isEmpty())
        return;
    QStringList servers = settings.value(QStringLiteral("login/servers")).toStringList();
    // Removing before prepending moves a known address up instead of doubling it: a, b, c with b
    // becomes b, a, c. An eleventh address pushes out the oldest.
    servers.removeAll(server);
    servers.prepend(server);
    while (servers.size() > kMaxServers)
        servers.removeLast();
    settings.setValue(QStringLiteral("login/servers"), servers);
}

void TLoginDialog::reload_servers()
{
    // Clearing and refilling the box would overwrite what the user is typing, so the text is put
    // back afterwards.
    const QString typed = server_->currentText();
    server_->clear();
    server_->addItems(settings_.value(QStringLiteral("login/servers")).toStringList());
    server_->setEditText(typed);
}

void TLoginDialog::remember()
{
    const QString latest = server();
    settings_.setValue(QStringLiteral("login/server"), latest);
    settings_.setValue(QStringLiteral("login/user"), user());
    if (!keep_password_->isChecked()) {
        // Unticking the box also deletes a password kept by an earlier login.
        settings_.remove(QStringLiteral("login/password"));
        settings_.sync();
        return;
    }
    // A stored password is for the owner's eyes only: the file is made
    // private before the password goes in (a rewrite keeps the file's
    // permissions), so it is never readable by others.
    settings_.sync();
    QFile::setPermissions(settings_.fileName(), QFile::ReadOwner | QFile::WriteOwner);
    settings_.setValue(QStringLiteral("login/password"), password());
    settings_.sync();
    QFile::setPermissions(settings_.fileName(), QFile::ReadOwner | QFile::WriteOwner);
}
