#include "group_tour.h"

#include <QSettings>

#include <algorithm>

void TGroupTour::set_groups(const QList<QList<int>> &groups)
{
    groups_.clear();
    for (const QList<int> &g : groups)
        if (!g.isEmpty())
            groups_.append(g);
    if (at_ >= groups_.size())
        at_ = -1;
}

QList<int> TGroupTour::next()
{
    if (groups_.isEmpty())
        return {};
    at_ = (at_ + 1) % int(groups_.size());
    return groups_[at_];
}

int TGroupTour::seconds(QSettings &settings)
{
    bool ok = false;
    const int s = settings.value(QStringLiteral("grid/tour_seconds"), kDefaultSeconds).toInt(&ok);
    return ok ? std::max(s, kMinSeconds) : kDefaultSeconds;
}
