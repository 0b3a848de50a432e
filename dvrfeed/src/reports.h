// The report texts of the playback engine, built in the state's report_text.
#pragma once

#include "playback_state.h"

#include <cstdint>

namespace dvr::feed {

// The frame a channel shows when it delivered no video in a step.
inline constexpr std::uint8_t kPlaceholderFrame[8] = {0x00, 0x00, 0x00, 0x01, 0x02, 0x80, 0x00, 0xF0};
inline constexpr int kVideoEncoder = 0, kAudioEncoder = 15;

// Report 1: "media=%lld,len=%d,fr=%d,file_id=%d,pos=200,encoder=%d,".
void report_media(playback_state &s, const std::uint8_t *data, int len, int fr, int file_id, int encoder);
// Report 2: "pos=%.18f,time=%02d:%02d:%02d," from the play clock.
void report_position(playback_state &s);
// Report 22 with the empty text.
void report_repositioned(playback_state &s);
// Report 33 with a null text.
void report_end(playback_state &s);
// Report 3: "state=%d,".
void report_clip_state(playback_state &s, int state);

// The decimal text of an address, as "media=" and "data=" carry it.
inline long long address_value(const void *p) { return static_cast<long long>(reinterpret_cast<std::intptr_t>(p)); }

} // namespace dvr::feed
