// The player's side of the window's keys, of the seek bar's hover time, of
// "Information" and of a dropped path: actions of the player state, which
// the window's keys and buttons only call.
#include "player_manager.h"

#include "frame_log.h"
#include "playset.h"
#include "transport.h"

#include <QDir>
#include <QFileInfo>

void TPlayerManager::seek_by(int seconds)
{
    if (!state_.playing || clipping_)
        return;
    int from = key_seek_target_;
    if (from < 0)
        from = transport::clock_seconds(state_.time_text);
    if (from < 0)
        from = int(state_.position * 864.0);
    int second = transport::key_seek_second(from, seconds);
    // Back over a gap: to its recorded side before it.
    if (const int back = set_.seek_back_target(second).second; seconds < 0 && back >= 0)
        second = back;
    seek_second(second);
}

void TPlayerManager::step_forward()
{
    if (state_.playing && state_.paused)
        seek_by(1);
}

QString TPlayerManager::time_at(int x, int width) const
{
    if (!(state_.playing || state_.ended))
        return {};
    return TFrameLog::clock_text(transport::second_at(x, width, state_.hour_window, state_.position));
}

QString TPlayerManager::information() const
{
    if (open_path_.isEmpty())
        return state_.chinese ? QStringLiteral("没有打开的录像。") : QStringLiteral("No recording is open.");
    return set_information(open_path_);
}

void TPlayerManager::open_path(const QString &path)
{
    const QFileInfo file(path);
    if (file.isDir())
        return choose_folder(file.absoluteFilePath());
    // A folder that is not there lists nothing; the open names it.
    if (file.absoluteDir().exists())
        list_folder(file.absolutePath());
    else
        set_record_folder(file.absolutePath());
    open_record(file.fileName());
}

void TPlayerManager::list_last_folder()
{
    const QString folder = recpath();
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        list_folder(folder);
}
