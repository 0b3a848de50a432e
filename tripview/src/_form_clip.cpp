/*
 * A small fixed-size tool window takes a start and an end time of day and sends them out as whole
 * seconds. open_with fills both pickers from text marks and shows the window; either button then
 * emits its own signal with the same pair and hides it. The pickers keep their values while
 * hidden, so start_time and end_time still answer afterwards.
 */
#include "_form_clip.h"

#include <QLabel>
#include <QPushButton>
#include <QTimeEdit>

namespace {
QTimeEdit *picker(QWidget *parent, const char *name, QRect geometry)
{
    auto *p = new QTimeEdit(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setDisplayFormat(QStringLiteral("HH:mm:ss"));
    p->setGeometry(geometry);
    return p;
}
} // namespace

TForm_clip::TForm_clip(QWidget *parent) : QWidget(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("Form_clip"));
    setWindowTitle(QStringLiteral("CLIP"));
    setFixedSize(520, 35);
    auto *l1 = new QLabel(QStringLiteral("Start"), this);
    l1->setGeometry(6, 8, 34, 20);
    start_ = picker(this, "RzDateTimePicker1", QRect(42, 6, 110, 23));
    auto *l2 = new QLabel(QStringLiteral("End"), this);
    l2->setGeometry(162, 8, 28, 20);
    end_ = picker(this, "RzDateTimePicker2", QRect(192, 6, 110, 23));
    auto *clip = new QPushButton(QStringLiteral("CLIP"), this);
    clip->setObjectName(QStringLiteral("CLIP"));
    clip->setGeometry(312, 5, 78, 25);
    connect(clip, &QPushButton::clicked, this, &TForm_clip::CLIP_clicked);
    auto *evidence = new QPushButton(QStringLiteral("Export evidence…"), this);
    evidence->setObjectName(QStringLiteral("EXPORT"));
    evidence->setGeometry(396, 5, 118, 25);
    connect(evidence, &QPushButton::clicked, this, [this] {
        emit exportRequested(start_->time().msecsSinceStartOfDay() / 1000, end_->time().msecsSinceStartOfDay() / 1000);
        hide();
    });
}

void TForm_clip::open_with(const QString &start_mark, const QString &end_mark)
{
    const QString format = QStringLiteral("HH:mm:ss");
    const QTime from = QTime::fromString(start_mark, format), to = QTime::fromString(end_mark, format);
    // A mark that does not parse as HH:mm:ss becomes midnight, so a value from an earlier opening
    // does not linger in the picker.
    start_->setTime(from.isValid() ? from : QTime(0, 0));
    end_->setTime(to.isValid() ? to : QTime(0, 0));
    show();
    raise();
}

QTime TForm_clip::start_time() const { return start_->time(); }
QTime TForm_clip::end_time() const { return end_->time(); }

void TForm_clip::CLIP_clicked()
{
    // Milliseconds since midnight over 1000 give the second of the day: 01:02:03 is 3723000 ms, so
    // 3723.
    emit clipRequested(start_->time().msecsSinceStartOfDay() / 1000, end_->time().msecsSinceStartOfDay() / 1000);
    hide();
}
