/*
 * Adapts QSlider so that a press maps straight to a position and a hover to a time. value_at()
 * turns a pixel into a slider value and seconds_at() turns that value into seconds, so clicks and
 * tooltips share one mapping. The length set from outside only affects times; groove clicks work
 * without it.
 */
#include "seek_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QToolTip>

TSeekSlider::TSeekSlider(QWidget *parent) : QSlider(Qt::Horizontal, parent) { setMouseTracking(true); }

int TSeekSlider::value_at(int x) const
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    // The handle's centre travels from half its width into the groove to
    // half its width before the end.
    const int span = groove.width() - handle.width();
    // With a groove at 0, 210 wide, and a handle of 10, span is 200 and x = 105 gives 100, the
    // middle.
    const int at = x - groove.x() - handle.width() / 2;
    return QStyle::sliderValueFromPosition(minimum(), maximum(), std::clamp(at, 0, std::max(span, 0)),
                                           std::max(span, 1), opt.upsideDown);
}

int TSeekSlider::seconds_at(int value) const
{
    const int range = maximum() - minimum();
    if (range <= 0 || length_ <= 0)
        return 0;
    // Widened to 64 bits before multiplying; value 250 of 0..1000 in 7200 s gives 1800.
    return int(qint64(value - minimum()) * length_ / range);
}

void TSeekSlider::mousePressEvent(QMouseEvent *e)
{
    QStyleOptionSlider opt;
    initStyleOption(&opt);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
    if (e->button() != Qt::LeftButton || !isEnabled() || handle.contains(e->position().toPoint())) {
        // Handle drags, other buttons and a disabled slider keep QSlider's behaviour.
        QSlider::mousePressEvent(e);
        return;
    }
    const int value = value_at(e->position().toPoint().x());
    // Set before the signal, so listeners already read the new value.
    setValue(value);
    e->accept();
    emit groove_clicked(value);
}

void TSeekSlider::mouseMoveEvent(QMouseEvent *e)
{
    if (length_ > 0 && isEnabled()) {
        const QString text = hub_clock_text(seconds_at(value_at(e->position().toPoint().x())));
        setToolTip(text);
        QToolTip::showText(e->globalPosition().toPoint(), text, this);
    }
    QSlider::mouseMoveEvent(e);
}

QString hub_clock_text(int seconds)
{
    const int s = std::max(seconds, 0);
    if (s >= 3600)
        return QStringLiteral("%1:%2:%3")
            .arg(s / 3600)
            .arg(s / 60 % 60, 2, 10, QLatin1Char('0'))
            .arg(s % 60, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}
