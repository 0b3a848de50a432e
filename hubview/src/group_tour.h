// The tour through the camera groups: every N seconds the grid shows the
// next group's cameras. This unit keeps the groups and whose turn it is;
// the window's timer calls next() and shows what it returns. No widget.
#pragma once

#include <QList>
#include <QString>

class QSettings;

class TGroupTour {
public:
    // The groups in the tree's order, each its camera ids; empty groups are skipped.
    void set_groups(const QList<QList<int>> &groups);
    // The next group's cameras (the first after the last); empty without groups.
    QList<int> next();
    void restart() { at_ = -1; }

    // "grid/tour_seconds" in the settings, at least kMinSeconds.
    static int seconds(QSettings &settings);
    static constexpr int kDefaultSeconds = 10;
    static constexpr int kMinSeconds = 2;

private:
    QList<QList<int>> groups_;
    int at_ = -1;
};
