// The moving test picture of one channel: a background in the channel's own
// colour, a bar that crosses the picture once every two seconds, the channel
// number in large blocks, the recording time (HHMMSS) in small ones, and the
// time in tenths of a second as a machine-readable code along the top edge
// (time_code.h).
#pragma once

struct AVFrame;

namespace dvrgen {

// Draws into a YUV 4:2:0 frame. `seconds_of_day` is the frame's recording
// time, `frame_in_second` and `frame_rate` place the bar and the tenths of
// the time code.
void draw_test_picture(AVFrame *frame, int channel_index, int seconds_of_day, int frame_in_second, int frame_rate);

} // namespace dvrgen
