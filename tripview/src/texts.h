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

// Window title (the same in both languages).
inline QString window_title() { return QStringLiteral("Mobile DVR Player"); }
// The message of a missing removable disk.
QString no_removable_disk(bool chinese);
// The keys of the window, one a line (F1).
QString keys_help(bool chinese);
