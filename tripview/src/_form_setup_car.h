// TForm_setup, the settings dialog: clip folder, snapshot folder, the
// (hidden) clip format and the English panel's speed unit. OK hands them on;
// Cancel changes nothing.
#pragma once

#include <QWidget>

#include <functional>

class QComboBox;
class QLineEdit;
class QPushButton;

class TForm_setup : public QWidget {
    Q_OBJECT
public:
    // Folder chooser: parent and the folder shown first -> chosen folder or empty.
    using Chooser = std::function<QString(QWidget *, const QString &)>;

    explicit TForm_setup(QWidget *parent = nullptr);

    void set_chooser(Chooser chooser) { chooser_ = std::move(chooser); }
    // Captions of the language, the two folders into the edits, then shown.
    void open_with(bool chinese, const QString &clip_folder, const QString &snapshot_folder);
    // The unit shown first (before open_with): mph, else km/h.
    void set_speed_unit(bool mph);

signals:
    void settingsConfirmed(const QString &clip_folder, const QString &snapshot_folder, const QString &format);
    // OK: the English panel's speed unit (the Chinese panel shows km/h).
    void speedUnitChosen(bool mph);

private slots:
    void Button1_clicked();
    void Button2_clicked();
    void Button3_clicked();
    void Button4_clicked();

private:
    void choose_into(QLineEdit *edit);

    Chooser chooser_;
    QLineEdit *edit1_ = nullptr, *edit2_ = nullptr;
    QPushButton *button1_ = nullptr, *button2_ = nullptr, *button3_ = nullptr, *button4_ = nullptr;
    QComboBox *format_ = nullptr;
    QComboBox *unit_ = nullptr;
};
