// The machine-readable time code of the test picture: a row of black and
// white cells across the top of the picture holding the frame's recording
// time in tenths of a second, large enough to survive the H.264 encoding.
// Cells from the left: 1, 0, twenty bits of the time (most significant
// first), the even parity of those bits, 1.
#pragma once

#include <cstdint>

struct AVFrame;

namespace dvrgen {

constexpr int kTimeCodeCells = 24;
constexpr int kTimeCodeBits = 20; // 864,000 tenths in a day

// Height in lines of the band that holds the code in a picture of `height` lines.
int time_code_band(int height);
// Draws the code of `tenths` (0 .. 2^20 - 1) into a YUV 4:2:0 frame.
void draw_time_code(AVFrame *frame, int tenths);
// Reads the code from a picture's luma plane; -1 when the picture holds none
// (too small, a marker or the parity wrong).
int read_time_code(const std::uint8_t *luma, int stride, int width, int height);

} // namespace dvrgen
