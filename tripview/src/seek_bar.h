// The seek bar: a progress bar that reports the mouse in its own pixels.
#pragma once

#include <QProgressBar>

class TSeekBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TSeekBar(QWidget *parent = nullptr);

signals:
    void pressed(int x);
    void moved(int x);
    void released(int x);
    void left();

protected:
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void leaveEvent(QEvent *e) override;
};
