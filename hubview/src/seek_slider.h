// The playback bar's position slider: a click anywhere on the groove asks
// for that position at once (not a page step), the handle drags as usual,
// and hovering shows the time under the pointer.
#pragma once

#include <QSlider>

class TSeekSlider : public QSlider {
    Q_OBJECT
public:
    explicit TSeekSlider(QWidget *parent = nullptr);
    // The file's length in seconds (0: unknown, no times shown).
    void set_length(int seconds) { length_ = seconds; }
    // The slider's value under the widget's x coordinate.
    int value_at(int x) const;
    // Seconds from the file's start at slider value `value`.
    int seconds_at(int value) const;

signals:
    // A click on the groove: the value there, already set.
    void groove_clicked(int value);

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    int length_ = 0;
};

// "m:ss", or "h:mm:ss" from an hour on.
QString hub_clock_text(int seconds);
