// The controls of the recorded file that plays in the selected cell: pause,
// speed, the position slider and the previous and next file.
#pragma once

#include "seek_slider.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QToolButton;

class TPlaybackBar : public QWidget {
    Q_OBJECT
public:
    explicit TPlaybackBar(QWidget *parent = nullptr);

    // The file now controlled; length in seconds (0: unknown, no seeking).
    // file_id 0 disables the bar.
    void set_file(int cam_id, int file_id, int length, const QString &title);
    int cam_id() const { return cam_id_; }
    int file_id() const { return file_id_; }
    // The shown picture's progress (0..100); ignored while the slider is held.
    void set_percent(int percent);
    void set_ended();
    // Says that the file plays slower than asked (empty: it keeps up).
    void set_lagging(const QString &text);
    bool paused() const;

    TSeekSlider *slider() const { return slider_; }
    QComboBox *speed() const { return speed_; }
    QToolButton *pause_button() const { return pause_; }
    QToolButton *next_button() const { return next_; }
    QToolButton *previous_button() const { return prev_; }
    QString state_text() const;

signals:
    void pause_toggled(bool paused);
    void speed_chosen(int speed);
    // A position in whole seconds from the file's start.
    void seek_requested(int seconds);
    // +1 next file, -1 previous.
    void step_requested(int step);

private:
    int cam_id_ = 0;
    int file_id_ = 0;
    int length_ = 0;
    QLabel *title_;
    QToolButton *pause_;
    QToolButton *prev_;
    QToolButton *next_;
    QComboBox *speed_;
    TSeekSlider *slider_;
    QLabel *state_;
    QString lagging_;
};
