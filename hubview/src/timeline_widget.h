// Paints a TDayTimeline: the lane with its hours, the files as bars, the
// gaps shaded; the wheel zooms around the pointer, a click on a bar asks to
// play that file from the moment clicked.
#pragma once

#include "day_timeline.h"

#include <QWidget>

class TTimelineWidget : public QWidget {
    Q_OBJECT
public:
    explicit TTimelineWidget(QWidget *parent = nullptr);
    void set_rows(const QList<THubRecording> &rows);
    TDayTimeline &model() { return model_; }
    QSize sizeHint() const override { return {480, 56}; }

signals:
    // `offset`: seconds from the file's start.
    void play_requested(int cam_id, int file_id, int offset);

protected:
    void paintEvent(QPaintEvent *) override;
    void wheelEvent(QWheelEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;

private:
    TDayTimeline model_;
};
