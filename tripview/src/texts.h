// The window's texts in English and Chinese ("lang" of playset.ini).
#pragma once

#include <QString>

struct TTexts {
    QString slower, play_pause, stop, faster, snapshot, sound, volume, hour_window;
    QString layout1, layout4, layout9, layout16, layout_auto, full_screen;
    QString folder, disk, info, map_window, car_move, map_move, setup;
    QString clip_start, clip_end, clip;
    QString source_caption, gps_caption;
};

const TTexts &texts(bool chinese);

// Window title and the message of a missing removable disk (the same in both
// languages).
inline QString window_title() { return QStringLiteral("Mobile DVR Player"); }
inline QString no_removable_disk() { return QStringLiteral("找不到移动硬盘设备"); }
