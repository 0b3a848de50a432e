// The coverage timeline under the seek bar: one lane per channel (recorded,
// missing, damaged seconds), the sensor lines' switch-ons as ticks and the
// selected channel's speed as a chart, over the whole day or one hour. It
// only paints a TCoverageModel and turns the mouse into requests: a click
// asks for a seek to the second under it, a click on a lane's name for that
// channel's speed, the wheel zooms between the day and an hour.
#pragma once

#include "coverage_model.h"

#include <QWidget>

#include <memory>

class TCoverageTimeline : public QWidget {
    Q_OBJECT
public:
    explicit TCoverageTimeline(QWidget *parent = nullptr);

    static constexpr int kLabelWidth = 34; // lane names at the left
    static constexpr int kHour = 3600, kDay = 24 * 3600;

    const TCoverageModel *model() const { return model_.get(); }
    bool hour_view() const { return view_seconds_ == kHour; }
    int view_from() const { return view_from_; }
    int view_seconds() const { return view_seconds_; }
    // The hour around `second` (hour view) or the whole day.
    void show_hour(int second);
    void show_day();

    // Pixel column of a second of the day, and the second under a column.
    int x_of(int second) const;
    int second_at(int x) const;
    // Rows: lane k, the sensor ticks, the speed chart.
    QRect lane_rect(int lane) const;
    QRect marker_rect() const;
    QRect chart_rect() const;

    QSize sizeHint() const override { return {770, 116}; }
    QSize minimumSizeHint() const override { return {200, 60}; }

public slots:
    // A model of another set than the one shown opens on the hour of its
    // first recorded second.
    void set_model(std::shared_ptr<const TCoverageModel> model);
    // The play clock ("HH:MM:SS"; anything else is ignored): the play head;
    // in the hour view, a play head that leaves the hour shown takes the
    // view to its hour.
    void set_clock(const QString &clock);

signals:
    void seekRequested(int second); // second of the day
    void laneChosen(int lane);      // index into the model's lanes

protected:
    void paintEvent(QPaintEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void leaveEvent(QEvent *e) override;

private:
    int lanes_bottom() const;
    std::shared_ptr<const TCoverageModel> model_;
    int view_from_ = 0;
    int view_seconds_ = kDay;
    int clock_ = -1; // second of the play head; -1: none
    int hover_ = -1; // second under the mouse; -1: none
};
