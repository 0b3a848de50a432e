/*
 * Stores and restores one server's window arrangement, using one settings group per server
 * address. Saving and loading build the group name through the same function, so both must be
 * given the same address, apart from surrounding spaces.
 */
#include "view_state.h"

#include <QSettings>
#include <QUrl>

#include <algorithm>

QString hub_view_group(const QString &server)
{
    // A slash of an address would be read as a group.
    return QStringLiteral("views/") + QString::fromLatin1(QUrl::toPercentEncoding(server.trimmed(), ":"));
}

void hub_save_view(QSettings &settings, const QString &server, const THubViewState &state)
{
    // A blank address would write to a group that belongs to no server.
    if (server.trimmed().isEmpty())
        return;
    settings.beginGroup(hub_view_group(server));
    settings.setValue(QStringLiteral("cells"), state.cells);
    QStringList ids;
    for (int cam : state.cameras)
        ids.append(QString::number(cam));
    settings.setValue(QStringLiteral("cameras"), ids.join(QLatin1Char(',')));
    settings.setValue(QStringLiteral("geometry"), state.geometry);
    settings.setValue(QStringLiteral("panels"), state.panels);
    settings.endGroup();
}

bool hub_load_view(QSettings &settings, const QString &server, THubViewState &state)
{
    settings.beginGroup(hub_view_group(server));
    // This key marks a stored view; without it, state keeps the caller's values.
    const bool kept = settings.contains(QStringLiteral("cells"));
    if (kept) {
        const int cells = settings.value(QStringLiteral("cells")).toInt();
        const auto *end = std::end(kHubCellCounts);
        // A count the grid does not offer, such as 5, becomes 4.
        state.cells = std::find(std::begin(kHubCellCounts), end, cells) != end ? cells : 4;
        state.cameras.clear();
        for (const QString &id : settings.value(QStringLiteral("cameras")).toString().split(QLatin1Char(','))) {
            if (state.cameras.size() >= state.cells)
                break;
            const int cam = id.trimmed().toInt();
            // Bad ids keep their place as empty cells: "3,x,7" gives 3, 0, 7.
            state.cameras.append(cam > 0 ? cam : 0);
        }
        state.geometry = settings.value(QStringLiteral("geometry")).toByteArray();
        state.panels = settings.value(QStringLiteral("panels")).toByteArray();
    }
    settings.endGroup();
    return kept;
}
