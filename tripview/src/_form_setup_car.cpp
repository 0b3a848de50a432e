/*
 * A settings window edits two folders and a speed unit and stores nothing itself. The caller sets
 * the unit with set_speed_unit, then open_with fills captions and folders and shows the window.
 * The folder buttons change only the edits; the third button emits what the controls hold.
 * open_with overwrites both folders each time, but the unit keeps its last pick unless
 * set_speed_unit runs first.
 */
#include "_form_setup_car.h"

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QPushButton>

namespace {
QPushButton *button(QWidget *parent, const char *name, QRect geometry)
{
    auto *b = new QPushButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    return b;
}

QLineEdit *folder_edit(QWidget *parent, const char *name, QRect geometry)
{
    auto *e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->setReadOnly(true);
    e->setGeometry(geometry);
    return e;
}
} // namespace

// The default chooser is Qt's folder dialog; holding it as a function lets set_chooser put another
// in its place.
TForm_setup::TForm_setup(QWidget *parent)
    : QWidget(parent, Qt::Tool),
      chooser_([](QWidget *p, const QString &start) { return QFileDialog::getExistingDirectory(p, QString(), start); })
{
    setObjectName(QStringLiteral("Form_setup"));
    setFixedSize(621, 111);
    edit1_ = folder_edit(this, "Edit1", QRect(10, 12, 420, 24));
    edit2_ = folder_edit(this, "Edit2", QRect(10, 44, 420, 24));
    button1_ = button(this, "Button1", QRect(440, 11, 170, 26));
    button2_ = button(this, "Button2", QRect(440, 43, 170, 26));
    button3_ = button(this, "Button3", QRect(350, 78, 120, 26));
    button4_ = button(this, "Button4", QRect(490, 78, 120, 26));
    format_ = new QComboBox(this);
    format_->setObjectName(QStringLiteral("ComboBox1"));
    format_->addItems({QStringLiteral("flv"), QStringLiteral("avi")});
    format_->setCurrentIndex(0);
    format_->setGeometry(10, 78, 80, 26);
    // Hidden but still read: Button3_clicked sends its current text.
    format_->hide();
    unit_ = new QComboBox(this);
    unit_->setObjectName(QStringLiteral("ComboBox_unit"));
    // The order is relied on by index: set_speed_unit selects 0 for mph, and Button3_clicked
    // reports index 0 as mph.
    unit_->addItems({QStringLiteral("mph"), QStringLiteral("km/h")});
    unit_->setGeometry(10, 78, 110, 26);
    unit_->setToolTip(QStringLiteral("Speed unit of the panel"));
    connect(button1_, &QPushButton::clicked, this, &TForm_setup::Button1_clicked);
    connect(button2_, &QPushButton::clicked, this, &TForm_setup::Button2_clicked);
    connect(button3_, &QPushButton::clicked, this, &TForm_setup::Button3_clicked);
    connect(button4_, &QPushButton::clicked, this, &TForm_setup::Button4_clicked);
}

void TForm_setup::open_with(bool chinese, const QString &clip_folder, const QString &snapshot_folder)
{
    button1_->setText(chinese ? QStringLiteral("选着剪辑保存路径") : QStringLiteral("Clip File Save Dir"));
    button2_->setText(chinese ? QStringLiteral("选着截图保存路径") : QStringLiteral("Snap File Save Dir"));
    button3_->setText(chinese ? QStringLiteral("确定") : QStringLiteral("OK"));
    button4_->setText(chinese ? QStringLiteral("取消") : QStringLiteral("Cancel"));
    setWindowTitle(chinese ? QStringLiteral("设置") : QStringLiteral("Setup"));
    edit1_->setText(clip_folder);
    edit2_->setText(snapshot_folder);
    // With Chinese captions the box is only hidden; Button3_clicked still emits its value.
    unit_->setVisible(!chinese);
    // Centres this window on its parent: a parent of 800 by 600 at (100, 100) has its centre at
    // (499, 399), and taking off (310, 55) for this 621 by 111 window puts the corner at (189,
    // 344).
    if (QWidget *main = parentWidget())
        move(main->geometry().center() - rect().center());
    show();
    raise();
}

void TForm_setup::set_speed_unit(bool mph) { unit_->setCurrentIndex(mph ? 0 : 1); }

void TForm_setup::choose_into(QLineEdit *edit)
{
    // An empty answer, as from a cancelled dialog, leaves the old folder in the edit; so does an
    // unset chooser.
    const QString folder = chooser_ ? chooser_(this, edit->text()) : QString();
    if (!folder.isEmpty())
        edit->setText(folder);
}

void TForm_setup::Button1_clicked() { choose_into(edit1_); }
void TForm_setup::Button2_clicked() { choose_into(edit2_); }

void TForm_setup::Button3_clicked()
{
    emit settingsConfirmed(edit1_->text(), edit2_->text(), format_->currentText());
    emit speedUnitChosen(unit_->currentIndex() == 0);
    hide();
}

void TForm_setup::Button4_clicked() { hide(); }
