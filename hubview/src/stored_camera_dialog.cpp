/*
 * Collects the fields of one stored camera and lets OK be pressed only while they form a text that
 * can be stored. Each edit of a text field runs check(), which updates both the warning and the
 * button.
 */
#include "stored_camera_dialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TStoredCameraDialog::TStoredCameraDialog(const THubStoredCamera &camera, QWidget *parent)
    : QDialog(parent), cam_id_(camera.cam_id), address_(new QLineEdit(this)), port_(new QSpinBox(this)),
      user_(new QLineEdit(this)), password_(new QLineEdit(this)), title_(new QLineEdit(this)), error_(new QLabel(this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this))
{
    setWindowTitle(tr("Direct camera %1").arg(camera.cam_id));
    // Splits at the last colon: "host:8001" gives "host" and 8001. Without a colon, as with the
    // empty address of a new camera, the port starts at 8000.
    const int colon = camera.address.lastIndexOf(QLatin1Char(':'));
    address_->setText(colon > 0 ? camera.address.left(colon) : camera.address);
    // Must precede setValue(): a spin box starts with the range 0 to 99 and would cut 8000 down to
    // 99.
    port_->setRange(1, 65535);
    port_->setValue(colon > 0 ? camera.address.mid(colon + 1).toInt() : 8000);
    user_->setText(camera.user);
    password_->setEchoMode(QLineEdit::Password);
    title_->setText(camera.title);
    error_->setStyleSheet(QStringLiteral("color: red;"));
    error_->setText(tr("Commas and equals signs cannot be stored."));

    auto *form = new QFormLayout;
    form->addRow(tr("Address"), address_);
    form->addRow(tr("Port"), port_);
    form->addRow(tr("User"), user_);
    form->addRow(tr("Password"), password_);
    form->addRow(tr("Title"), title_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto *box = new QVBoxLayout(this);
    box->addLayout(form);
    box->addWidget(error_);
    box->addWidget(buttons_);
    for (QLineEdit *e : {address_, user_, password_, title_})
        connect(e, &QLineEdit::textChanged, this, &TStoredCameraDialog::check);
    // The fields were filled before the signals were connected, so the first state is set by hand.
    check();
}

THubStoredCamera TStoredCameraDialog::camera() const
{
    // Address and title lose outer spaces; user and password keep them, as they may be meant.
    return THubStoredCamera{cam_id_, title_->text().trimmed(),
                            address_->text().trimmed() + QLatin1Char(':') + QString::number(port_->value()),
                            user_->text(), password_->text()};
}

bool TStoredCameraDialog::can_accept() const { return !hubcmd::store_text(camera()).isEmpty(); }

void TStoredCameraDialog::check()
{
    bool fit = true;
    for (QLineEdit *e : {address_, user_, password_, title_})
        fit = fit && hubcmd::fits_field(e->text());
    error_->setVisible(!fit);
    // Follows can_accept() and not fit, so OK can be off while no warning shows.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(can_accept());
}
