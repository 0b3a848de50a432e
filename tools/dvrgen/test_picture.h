// The moving test picture of one channel: a background in the channel's own
// colour, a bar that crosses the picture once every two seconds, the channel
// number in large blocks and the recording time (HHMMSS) in small ones.
#pragma once

struct AVFrame;

namespace dvrgen {

// Draws into a YUV 4:2:0 frame. `seconds_of_day` is the frame's recording
// time, `frame_in_second` and `frame_rate` place the bar.
void draw_test_picture(AVFrame *frame, int channel_index, int seconds_of_day, int frame_in_second,
                       int frame_rate);

} // namespace dvrgen
