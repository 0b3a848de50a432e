// The player's side of the map window: control words on the map channel and
// the start of the map window program.
#include "player_manager.h"

#include <QProcess>
#include <QStringList>

void TPlayerManager::map_command(const QByteArray &word) { map_.send(word); }

bool TPlayerManager::start_map_window()
{
    // No shell: the instance name, the language word and the port are three
    // separate arguments. The map window refuses a second instance itself.
    const QStringList args{QStringLiteral("dorva"),
                           state_.chinese ? QStringLiteral("chinese") : QStringLiteral("english"),
                           QString::number(options_.map_port)};
    return QProcess::startDetached(options_.library_folder + QStringLiteral("/geoview"), args);
}
