// What the operator arranged for one server, kept in the settings for the
// next log-in to it: the cell count, the live camera of each cell (0 for an
// empty one), the window's geometry and its panels. No widget.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QSettings;

struct THubViewState {
    int cells = 4;
    QList<int> cameras;  // by cell; 0: empty (played recordings are not kept)
    QByteArray geometry; // QWidget::saveGeometry
    QByteArray panels;   // QMainWindow::saveState
};

// The settings group of a server's view ("views/" + the encoded address).
QString hub_view_group(const QString &server);
void hub_save_view(QSettings &settings, const QString &server, const THubViewState &state);
// False when nothing was kept for the server; counts and ids out of range
// are dropped.
bool hub_load_view(QSettings &settings, const QString &server, THubViewState &state);

// The grid's cell counts, smallest first.
inline constexpr int kHubCellCounts[] = {1, 4, 9, 16, 25, 36};
