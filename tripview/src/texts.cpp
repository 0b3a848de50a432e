/*
 * Supplies the window's wording in English or Chinese, chosen by a flag on each call. texts()
 * hands out a reference to one of two tables that are built on its first call and last until the
 * program ends, so a caller may keep the reference but has to ask again after a change of
 * language. The other functions return a string of their own.
 */
#include "texts.h"

const TTexts &texts(bool chinese)
{
    // Filled by position: the strings must follow the member order of TTexts. As every member is a
    // QString, two swapped lines would still compile and put the wrong text on a control, and one
    // left out would shift all that follow.
    static const TTexts english{
        QStringLiteral("Slower"),
        QStringLiteral("Play / Pause"),
        QStringLiteral("Stop"),
        QStringLiteral("Faster"),
        QStringLiteral("Snapshot"),
        QStringLiteral("Sound on / off"),
        QStringLiteral("Volume"),
        QStringLiteral("Hour / whole day"),
        QStringLiteral("1 picture"),
        QStringLiteral("4 pictures"),
        QStringLiteral("9 pictures"),
        QStringLiteral("16 pictures"),
        QStringLiteral("All pictures"),
        QStringLiteral("Full screen (right mouse button)"),
        QStringLiteral("Open record folder"),
        QStringLiteral("Removable disk"),
        QStringLiteral("Information"),
        QStringLiteral("Map window"),
        QStringLiteral("Map follows the car"),
        QStringLiteral("Car moves on the map"),
        QStringLiteral("Settings"),
        QStringLiteral("Mark clip start"),
        QStringLiteral("Mark clip end"),
        QStringLiteral("Clip"),
        QStringLiteral("SOURCE"),
        QStringLiteral("GPS"),
    };
    // Two strings a line, read from left to right: the first line holds slower and play_pause, the
    // second stop and faster.
    static const TTexts chinese_texts{
        QStringLiteral("慢放"),         QStringLiteral("播放 / 暂停"),
        QStringLiteral("停止"),         QStringLiteral("快放"),
        QStringLiteral("抓图"),         QStringLiteral("声音开 / 关"),
        QStringLiteral("音量"),         QStringLiteral("小时 / 全天"),
        QStringLiteral("单画面"),       QStringLiteral("四画面"),
        QStringLiteral("九画面"),       QStringLiteral("十六画面"),
        QStringLiteral("全部画面"),     QStringLiteral("全屏 (鼠标右键)"),
        QStringLiteral("打开录像目录"), QStringLiteral("移动硬盘"),
        QStringLiteral("信息"),         QStringLiteral("地图窗口"),
        QStringLiteral("地图跟随车辆"), QStringLiteral("车辆在地图上移动"),
        QStringLiteral("设置"),         QStringLiteral("剪辑开始"),
        QStringLiteral("剪辑结束"),     QStringLiteral("剪辑"),
        QStringLiteral("录像源"),       QStringLiteral("卫星定位"),
    };
    return chinese ? chinese_texts : english;
}

QString no_removable_disk(bool chinese)
{
    return chinese ? QStringLiteral("找不到移动硬盘设备") : QStringLiteral("No removable disk was found.");
}

QString keys_help(bool chinese)
{
    // One literal in pieces that the compiler joins: each line is the keys, a tab and the action,
    // and "\n" parts the lines. This is text only and binds no key, so a changed key has to be
    // changed in both languages.
    if (chinese)
        return QStringLiteral("空格\t播放 / 暂停\n"
                              "← →\t后退 / 前进 5 秒\n"
                              "Shift+← →\t后退 / 前进 1 分钟\n"
                              "[ ]  - +\t慢放 / 快放\n"
                              ".\t暂停时前进一步 (1 秒)\n"
                              "F, F11\t全屏; Esc 退出全屏\n"
                              "S\t抓图\n"
                              "M\t声音开 / 关\n"
                              "Ctrl+O\t打开录像目录\n"
                              "1 4 9 0\t单 / 四 / 九 / 十六画面\n"
                              "F1\t本帮助");
    // The same eleven lines in the same order as the Chinese list.
    return QStringLiteral("Space\tplay / pause\n"
                          "Left, Right\tback / on 5 s\n"
                          "Shift+Left, Shift+Right\tback / on 1 min\n"
                          "[  ]   -  +\tslower / faster\n"
                          ".\tone step (1 s) on while paused\n"
                          "F, F11\tfull screen; Esc leaves it\n"
                          "S\tsnapshot\n"
                          "M\tsound on / off\n"
                          "Ctrl+O\topen record folder\n"
                          "1  4  9  0\t1, 4, 9, 16 pictures\n"
                          "F1\tthis list");
}
