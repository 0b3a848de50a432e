#include "capture_probe.h"

#include <SDL.h>

bool hub_capture_available(QString &why)
{
    // Subsystems are counted: the core's own audio stays up.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        why = QString::fromUtf8(SDL_GetError());
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = 8000;
    want.format = AUDIO_S16SYS;
    want.channels = 1;
    want.samples = 320;
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 1, &want, nullptr, 0);
    if (dev == 0)
        why = QString::fromUtf8(SDL_GetError());
    else
        SDL_CloseAudioDevice(dev);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return dev != 0;
}
