// Reading one channel's recording file: chunks with resynchronisation, key-frame
// search, alignment to the play clock and opening the file that covers a time.
#pragma once

#include "playback_state.h"

#include <atomic>
#include <cstdint>

namespace dvr::feed {

enum class ChunkKind { video, audio };

struct Chunk {
    ChunkKind kind = ChunkKind::video;
    bool key = false;
    std::uint64_t timestamp = 0; // video only; 0 for audio
    // Video: the payload, in the channel's read buffer when it lies there
    // whole, else in media_buffer. Audio: media_buffer + kAudioPayloadOffset.
    // Valid until the next read on the channel.
    const std::uint8_t *data = nullptr;
};

// Offset in media_buffer where an audio payload lands: the two bytes before it
// take the codec prefix (0x47, 0x00) without moving the payload.
inline constexpr std::size_t kAudioPayloadOffset = 2;

// Reads the next chunk of channel i's open file. Returns the payload length (> 0;
// at out.data), 0 at the end of the file, on a short read or for an empty
// payload, -1 for an invalid chunk (the next call resynchronises behind it)
// and when the state's stop request ended a long search for a tag (the next
// call searches on from there). Sends report 21 for every valid video chunk
// with an info block. In skip mode only key frames come back; audio chunks
// and other frames are passed over.
int read_chunk(playback_state &s, int i, bool skip_mode, Chunk &out);

// Timestamp of the next key frame, with the file at that chunk's first byte; 0
// when there is none, or when `stop` was found set during a long search. With
// skip_current, the chunk at the current position (a key frame found before)
// is passed over first.
std::uint64_t find_next_key_frame(RecFile &file, bool skip_current, const std::atomic<bool> *stop = nullptr);

// Moves channel i's file to the key frame at or just before the play clock,
// searching backwards in 64 KiB strides from the current position.
void align_to_key_frame(playback_state &s, int i);
// The same with the target given in seconds of the day instead of the clock.
void align_to_key_frame(playback_state &s, int i, int seconds);

struct OpenedFile {
    int start = 0, end = 0; // seconds of the day; end lifted by a day past midnight
    std::uint64_t size = 0;
};

// Opens into channel i the first file of the set (in name order) with
// start <= t < end and a video chunk in its first 64 KiB. Fills base_seconds,
// base_timestamp and frame_rate and sends report 31. False when none.
bool open_channel_file(playback_state &s, int i, int t, OpenedFile &out);

} // namespace dvr::feed
