#include "jov_bass.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <type_traits>

#include "jov_volume.h"

namespace vh {

namespace {

// Atomic because setters may run on one thread while SDL's playback thread reads it without a
// lock.
std::atomic<double> g_output_gain{1.0};

// SDL's audio subsystem is counted: every device holds one reference.
bool sdl_audio_up()
{
    jov_quiet_alsa();  // SDL's ALSA output shares the library and its error output
    return SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

SDL_AudioFormat sdl_format(int format)
{
    // The SYS variants are native byte order, which the scaling code relies on when it reads
    // samples as float or int16_t.
    switch (format) {
    case kSampleFloat: return AUDIO_F32SYS;
    case kSampleS16: return AUDIO_S16SYS;
    default: return AUDIO_U8;
    }
}

// Says once per process and device kind why there is no sound.
void say_once(std::atomic<bool>& said, const char* what)
{
    // exchange returns the old value, so even with two threads failing at once a single one
    // prints.
    if (!said.exchange(true))
        std::fprintf(stderr, "vidhub: %s: %s; going on without it\n", what, SDL_GetError());
}
std::atomic<bool> g_said_playback{false};
std::atomic<bool> g_said_capture{false};

template <typename T>
void scale_samples(uint8_t* bytes, size_t len, double gain)
{
    T* s = reinterpret_cast<T*>(bytes);
    for (size_t i = 0; i < len / sizeof(T); ++i) {
        if constexpr (std::is_floating_point_v<T>)
            s[i] = static_cast<T>(s[i] * gain);
        else
            s[i] = static_cast<T>(std::lround(s[i] * gain));
    }
}

void apply_gain(uint8_t* bytes, size_t len, int format, double gain)
{
    // Unity gain leaves the bytes untouched. Below it samples only shrink, so scaling back to 16
    // bits cannot overflow.
    if (gain >= 1.0)
        return;
    switch (format) {
    case kSampleFloat: scale_samples<float>(bytes, len, gain); break;
    case kSampleS16: scale_samples<int16_t>(bytes, len, gain); break;
    // Unsigned bytes are silent at 128, so the distance from 128 is scaled: byte 28 at gain 0.5
    // gives 128 - 50 = 78.
    default:
        for (size_t i = 0; i < len; ++i)
            bytes[i] = static_cast<uint8_t>(128 + std::lround((bytes[i] - 128) * gain));
    }
}

}  // namespace

void jov_audio_thread_done()
{
    SDL_TLSCleanup();
}

int jov_bytes_per_sample(int format)
{
    return format == kSampleFloat ? 4 : format == kSampleS16 ? 2 : 1;
}

void jov_set_output_gain(double gain)
{
    g_output_gain = std::clamp(gain, 0.0, 1.0);
}

double jov_output_gain()
{
    return g_output_gain;
}

TJOV_Bass_Audio::TJOV_Bass_Audio() : playback_buffer_(65536) {}

TJOV_Bass_Audio::~TJOV_Bass_Audio()
{
    // SDL holds a raw pointer to this object, so both devices must be closed before the buffers
    // and locks are destroyed.
    Stop();
}

bool TJOV_Bass_Audio::StartPlayback(int frequency, int format, int channels)
{
    // Must come first: playback_format_ has no lock and may change only while no callback runs.
    close_playback();
    playback_format_ = format;
    // Bad arguments are tested before SDL is started, so this exit has no subsystem reference to
    // return.
    if (frequency <= 0 || channels <= 0 || !sdl_audio_up()) {
        say_once(g_said_playback, "no sound output");
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = frequency;
    want.format = sdl_format(format);
    want.channels = static_cast<Uint8>(std::min(channels, 8));
    want.samples = 1024;
    want.callback = playback_callback;
    want.userdata = this;
    // With no allowed changes SDL converts to the hardware's format itself, so the callback keeps
    // the layout asked for here.
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (dev == 0) {
        say_once(g_said_playback, "no sound output");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    playback_device_ = dev;
    // SDL opens devices paused; callbacks start with this call.
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

bool TJOV_Bass_Audio::playing() const
{
    return playback_device_ != 0;
}

void TJOV_Bass_Audio::Append(const uint8_t* data, size_t len)
{
    std::lock_guard lock(playback_lock_);
    playback_buffer_.Write(data, static_cast<int64_t>(len));
}

bool TJOV_Bass_Audio::BufferFull() const
{
    // For scale, 8 kHz mono S16 is 16000 bytes a second, so the limit is 125 seconds of sound.
    return Pending() > kFullAbove;
}

int64_t TJOV_Bass_Audio::Pending() const
{
    std::lock_guard lock(playback_lock_);
    return playback_buffer_.GetSize();
}

void TJOV_Bass_Audio::Clear()
{
    std::lock_guard lock(playback_lock_);
    playback_buffer_.clear();
}

size_t TJOV_Bass_Audio::FillPlayback(uint8_t* out, size_t n)
{
    {
        std::lock_guard lock(playback_lock_);
        // All or nothing: with 4096 bytes asked and 4000 waiting, the 4000 stay for a later
        // callback.
        if (playback_buffer_.GetSize() < static_cast<int64_t>(n))
            return 0;
        std::memcpy(out, playback_buffer_.data(), n);
        playback_buffer_.consume(static_cast<int64_t>(n));
    }
    // Outside the lock, so that scaling does not hold up Append.
    apply_gain(out, n, playback_format_, jov_output_gain());
    return n;
}

void TJOV_Bass_Audio::playback_callback(void* self, uint8_t* stream, int len)
{
    auto* audio = static_cast<TJOV_Bass_Audio*>(self);
    const size_t n = static_cast<size_t>(len);
    // SDL needs the whole stream filled; silence is 0 for signed and float samples, 128 for
    // unsigned bytes.
    if (audio->FillPlayback(stream, n) == 0)
        std::memset(stream, audio->playback_format_ == kSampleFloat || audio->playback_format_ == kSampleS16 ? 0 : 128,
                    n);
}

bool TJOV_Bass_Audio::StartCapture(int rate, int format, int chunks_per_second, int channels)
{
    close_capture();
    if (rate <= 0 || channels <= 0 || chunks_per_second <= 0)
        return false;
    {
        std::lock_guard lock(capture_lock_);
        // 8000 Hz mono S16 at 25 chunks a second gives 2 * 8000 * 1 / 25 = 640 bytes.
        chunk_size_ = static_cast<size_t>(jov_bytes_per_sample(format)) * static_cast<size_t>(rate) *
                      static_cast<size_t>(channels) / static_cast<size_t>(chunks_per_second);
        // A leftover from an earlier capture would otherwise lead the first new chunk.
        capture_pending_.clear();
    }
    if (!sdl_audio_up()) {
        say_once(g_said_capture, "no sound capture");
        return false;
    }
    SDL_AudioSpec want{};
    want.freq = rate;
    want.format = sdl_format(format);
    want.channels = static_cast<Uint8>(std::min(channels, 8));
    // Counted in sample frames: 8000 / 25 = 320, the same 640 bytes as one chunk. The clamp fits
    // SDL's 16-bit field.
    want.samples = static_cast<Uint16>(std::clamp(rate / chunks_per_second, 1, 65535));
    want.callback = capture_callback;
    want.userdata = this;
    const SDL_AudioDeviceID dev = SDL_OpenAudioDevice(nullptr, 1, &want, nullptr, 0);
    if (dev == 0) {
        say_once(g_said_capture, "no sound capture");
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return false;
    }
    capture_device_ = dev;
    SDL_PauseAudioDevice(dev, 0);
    return true;
}

void TJOV_Bass_Audio::SetChunkHook(ChunkHook hook)
{
    // Waits for a delivery in progress, so the old hook is not running once this returns. A hook
    // must not call this itself, as the lock is already held.
    std::lock_guard lock(capture_lock_);
    chunk_hook_ = std::move(hook);
}

void TJOV_Bass_Audio::OnCaptured(const uint8_t* data, size_t len)
{
    std::lock_guard lock(capture_lock_);
    // A zero chunk size would also keep the loop below from ending.
    if (!chunk_hook_ || chunk_size_ == 0)
        return;
    auto deliver = [this](const uint8_t* chunk) {
        try {
            chunk_hook_(chunk, chunk_size_);
        } catch (...) {
            // a failing consumer loses this chunk only
        }
    };
    // Skips the copy, but only with nothing pending, or this chunk would overtake older bytes.
    if (capture_pending_.empty() && len == chunk_size_) {
        deliver(data);
        return;
    }
    capture_pending_.append(reinterpret_cast<const char*>(data), len);
    size_t at = 0;
    // With 100 bytes pending, 1300 new ones and chunks of 640, two chunks go out and 120 bytes
    // remain.
    while (capture_pending_.size() - at >= chunk_size_) {
        deliver(reinterpret_cast<const uint8_t*>(capture_pending_.data()) + at);
        at += chunk_size_;
    }
    capture_pending_.erase(0, at);
}

void TJOV_Bass_Audio::capture_callback(void* self, uint8_t* stream, int len)
{
    static_cast<TJOV_Bass_Audio*>(self)->OnCaptured(stream, static_cast<size_t>(len));
}

void TJOV_Bass_Audio::close_playback()
{
    if (playback_device_ != 0) {
        SDL_CloseAudioDevice(playback_device_);  // waits for a callback in progress
        playback_device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

void TJOV_Bass_Audio::close_capture()
{
    if (capture_device_ != 0) {
        // Never call this holding capture_lock_: closing waits for the callback, which takes that
        // lock in OnCaptured.
        SDL_CloseAudioDevice(capture_device_);
        capture_device_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
}

void TJOV_Bass_Audio::Stop()
{
    close_capture();
    close_playback();
}

}  // namespace vh
