// TForm_setup, the settings dialog: clip folder, snapshot folder and the
// (hidden) clip format. OK hands them to the player; Cancel changes nothing.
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

signals:
    void settingsConfirmed(const QString &clip_folder, const QString &snapshot_folder, const QString &format);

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
};
