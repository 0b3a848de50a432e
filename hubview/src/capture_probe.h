// Whether the default sound capture device opens, as the core's talk opens
// it: the core switches talk on without one and says nothing, so the window
// asks first.
#pragma once

#include <QString>

// True when the device opens (it is closed again at once); else false with
// the audio library's reason in `why`.
bool hub_capture_available(QString &why);
