// The dialog that adds or edits a stored direct camera: address, port, user,
// password and title. The password is typed blind and never filled in: the
// core does not give stored passwords back, so an edit asks for it again.
#pragma once

#include "camera_commands.h"

#include <QDialog>

class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

class TStoredCameraDialog : public QDialog {
    Q_OBJECT
public:
    // `camera`: the id to store under and the title to start from.
    explicit TStoredCameraDialog(const THubStoredCamera &camera, QWidget *parent = nullptr);
    // What was entered, address as "host:port".
    THubStoredCamera camera() const;

    QLineEdit *address_edit() const { return address_; }
    QSpinBox *port_edit() const { return port_; }
    QLineEdit *user_edit() const { return user_; }
    QLineEdit *password_edit() const { return password_; }
    QLineEdit *title_edit() const { return title_; }
    bool can_accept() const;

private:
    void check();

    int cam_id_;
    QLineEdit *address_;
    QSpinBox *port_;
    QLineEdit *user_;
    QLineEdit *password_;
    QLineEdit *title_;
    QLabel *error_;
    QDialogButtonBox *buttons_;
};
