// The player's side of the map window: control words on the map channel and
// the start of the map window program.
#include "player_manager.h"

#include "transport.h"

#include <QStringList>

void TPlayerManager::map_command(const QByteArray &word) { map_.send(word); }

bool TPlayerManager::start_map_window()
{
    // No shell: the instance name, the language word and the port are three
    // separate arguments (the link adds the answer port and the token). The
    // map window refuses a second instance itself.
    const QStringList args{QStringLiteral("dorva"),
                           state_.chinese ? QStringLiteral("chinese") : QStringLiteral("english"),
                           QString::number(options_.map_port)};
    return map_link_.start_window(options_.library_folder + QStringLiteral("/geoview"), args);
}

void TPlayerManager::seek_to_second(int second)
{
    if (!state_.playing || clipping_ || second < 0)
        return;
    const double pos = (second + 0.5) / 864.0; // the middle of the second, which the library truncates to it
    emit seekBarChanged(transport::bar_place(pos, state_.hour_window).bar);
    send_seek(pos);
}
