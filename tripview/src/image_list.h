// Button pictures of the player, drawn by the program itself. Two lists, as
// the window numbers them: the transport pictures (play 4, pause 11, sound
// off 12, sound on 13, whole day 0, hour window 1, ...) and the pictures of
// the right-hand buttons.
#pragma once

#include <QIcon>

namespace image_list {

// Transport list.
enum Transport {
    kWholeDay = 0,
    kHourWindow = 1,
    kSlower = 2,
    kFaster = 3,
    kPlay = 4,
    kStop = 5,
    kSnapshot = 6,
    kFullScreen = 7,
    kLayout1 = 8,
    kLayout4 = 9,
    kLayout9 = 10,
    kPause = 11,
    kSoundOff = 12,
    kSoundOn = 13,
    kLayout16 = 14,
    kLayoutAuto = 15,
    kClipStart = 16,
    kClipEnd = 17,
    kClip = 18,
    kSetup = 19,
};
// Right-hand list.
enum Side {
    kSideMapWindow = 6,
    kSideFolder = 7,
    kSideInfo = 8,
    kSideDisk = 9,
    kSideCarMove = 10,
    kSideMapMove = 11,
};

QIcon transport(int index);
QIcon side(int index);
// Captions drawn as pictures above and below the right-hand buttons.
QPixmap caption(const QString &text, QSize size);

} // namespace image_list
