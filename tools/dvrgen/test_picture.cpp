/*
 * Paints one frame back to front, straight into its planes: background, bar, channel number,
 * clock, then the time code. Each layer overwrites what lies beneath, so the code comes last; the
 * bar would otherwise run through its cells. Apart from that code, all drawing goes through
 * fill_rect(), which does the clipping. Nothing is kept between calls, so the same arguments and
 * frame size give the same picture.
 */
#include "test_picture.h"

#include "time_code.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace dvrgen {

namespace {

// Digits 0-9 as 3x5 blocks, one row per 3-bit group (top row first).
constexpr std::uint16_t kDigits[10] = {
    0b111'101'101'101'111, 0b010'110'010'010'111, 0b111'001'111'100'111, 0b111'001'111'001'111, 0b101'101'111'001'001,
    0b111'100'111'001'111, 0b111'100'111'101'111, 0b111'001'010'010'010, 0b111'101'111'101'111, 0b111'101'111'001'111,
};

struct Yuv {
    std::uint8_t y, u, v;
};

// A few clearly different colours; channels beyond them repeat with a shift.
constexpr Yuv kChannelColours[8] = {
    {81, 90, 240},  {145, 54, 34},   {41, 240, 110}, {210, 16, 146},
    {170, 166, 16}, {106, 202, 222}, {60, 160, 160}, {128, 100, 180},
};

// Clips to the frame first, so callers may pass rectangles that lie partly or wholly outside, as
// the bar does at the left edge.
void fill_rect(AVFrame *f, int x, int y, int w, int h, Yuv c)
{
    const int x0 = std::clamp(x, 0, f->width), x1 = std::clamp(x + w, 0, f->width);
    const int y0 = std::clamp(y, 0, f->height), y1 = std::clamp(y + h, 0, f->height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int r = y0; r < y1; ++r)
        std::memset(f->data[0] + r * f->linesize[0] + x0, c.y, static_cast<std::size_t>(x1 - x0));
    // Chroma has half the resolution: the start rounds down and the end up, so an odd edge still
    // colours its shared sample. Columns 3 to 5 touch chroma columns 1 and 2.
    for (int r = y0 / 2; r < (y1 + 1) / 2; ++r) {
        std::memset(f->data[1] + r * f->linesize[1] + x0 / 2, c.u, static_cast<std::size_t>((x1 + 1) / 2 - x0 / 2));
        std::memset(f->data[2] + r * f->linesize[2] + x0 / 2, c.v, static_cast<std::size_t>((x1 + 1) / 2 - x0 / 2));
    }
}

// Draws a number's digits at (x, y) with blocks of `cell` pixels; returns the width used.
int draw_digits(AVFrame *f, int x, int y, int cell, const char *digits, Yuv c)
{
    int cx = x;
    for (const char *p = digits; *p; ++p) {
        // Only the characters '0' to '9' may come here; others would index outside the table.
        const std::uint16_t bits = kDigits[*p - '0'];
        // Bit 14 is the top left block and bit 0 the bottom right one.
        for (int row = 0; row < 5; ++row)
            for (int col = 0; col < 3; ++col)
                if (bits >> ((4 - row) * 3 + (2 - col)) & 1)
                    fill_rect(f, cx + col * cell, y + row * cell, cell, cell, c);
        // Three blocks of digit and one of space.
        cx += 4 * cell;
    }
    return cx - x;
}

} // namespace

void draw_test_picture(AVFrame *f, int channel_index, int seconds_of_day, int frame_in_second, int frame_rate)
{
    Yuv bg = kChannelColours[channel_index % 8];
    // Channel index 9 takes colour 1 with its luma raised from 145 to 165.
    bg.y = static_cast<std::uint8_t>(bg.y + channel_index / 8 * 20);
    fill_rect(f, 0, 0, f->width, f->height, bg);

    // The bar crosses the width once every two seconds.
    const int step = (seconds_of_day % 2) * frame_rate + frame_in_second;
    const int bar_w = std::max(4, f->width / 16);
    // Starts just outside the left edge. At width 352 and 25 fps the bar is 22 wide; step 0 gives
    // -22 and step 25 gives 374 * 25 / 50 - 22 = 165, the centre. frame_rate must not be 0.
    const int bar_x = static_cast<int>(static_cast<long long>(f->width + bar_w) * step / (2 * frame_rate)) - bar_w;
    fill_rect(f, bar_x, 0, bar_w, f->height, {235, 128, 128});

    const Yuv ink{16, 128, 128};
    // At least as large as the time code band, so the number, drawn one block down, starts below
    // it: 18 against 16 lines at height 288.
    const int big = std::max(2, f->height / 16);
    char text[16];
    const int number = channel_index + 1;
    int n = 0;
    if (number >= 10)
        text[n++] = static_cast<char>('0' + number / 10);
    text[n++] = static_cast<char>('0' + number % 10);
    text[n] = 0;
    draw_digits(f, big, big, big, text, ink);

    const int small = std::max(1, f->height / 48);
    const int h = seconds_of_day / 3600 % 100, m = seconds_of_day / 60 % 60, s = seconds_of_day % 60;
    const char clock[7] = {static_cast<char>('0' + h / 10),
                           static_cast<char>('0' + h % 10),
                           static_cast<char>('0' + m / 10),
                           static_cast<char>('0' + m % 10),
                           static_cast<char>('0' + s / 10),
                           static_cast<char>('0' + s % 10),
                           0};
    draw_digits(f, small * 2, f->height - small * 7, small, clock, ink);

    // Rounds down to the tenth: frame 13 at 25 fps is tenth 5, so 08:00:00 gives 288005.
    draw_time_code(f, seconds_of_day * 10 + frame_in_second * 10 / std::max(1, frame_rate));
}

} // namespace dvrgen
