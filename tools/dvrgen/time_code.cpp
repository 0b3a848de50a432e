/*
 * Writes and reads back the time code. Both directions derive cell width and band height from the
 * picture size through the same two helpers, so a picture must be read at the size it was drawn.
 * The writer turns the time into cell values and paints them; the reader averages each cell,
 * compares it with mid-grey and accepts the time only if markers and parity agree.
 */
#include "time_code.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
}

namespace dvrgen {

namespace {
constexpr std::uint8_t kBlack = 16, kWhite = 235, kGrey = 128;
// Pictures narrower than 48 pixels get no code, and reading them gives -1.
constexpr int kMinCell = 2;

// Rounds down: width 352 gives cells of 14 pixels, and the 16 left over at the right stay black.
int cell_width(int width) { return width / kTimeCodeCells; }

// The cell values of a time: markers, bits, parity.
void cells_of(int tenths, bool out[kTimeCodeCells])
{
    int ones = 0;
    out[0] = true;
    out[1] = false;
    for (int b = 0; b < kTimeCodeBits; ++b) {
        out[2 + b] = (tenths >> (kTimeCodeBits - 1 - b)) & 1;
        ones += out[2 + b];
    }
    // Makes the count of ones even, parity cell included: 7 has three ones, so the cell is 1. One
    // misread bit is noticed, two cancel out.
    out[2 + kTimeCodeBits] = ones % 2 != 0;
    out[3 + kTimeCodeBits] = true;
}
} // namespace

// Kept even so that the band covers whole chroma lines: 240 / 18 = 13 becomes 12.
int time_code_band(int height) { return std::max(2, height / 18 / 2 * 2); }

void draw_time_code(AVFrame *f, int tenths)
{
    const int cw = cell_width(f->width), band = std::min(time_code_band(f->height), f->height);
    if (cw < kMinCell)
        return;
    bool cells[kTimeCodeCells];
    cells_of(tenths, cells);
    for (int y = 0; y < band; ++y) {
        std::uint8_t *row = f->data[0] + y * f->linesize[0];
        std::memset(row, kBlack, static_cast<std::size_t>(f->width));
        for (int i = 0; i < kTimeCodeCells; ++i)
            if (cells[i])
                std::memset(row + i * cw, kWhite, static_cast<std::size_t>(cw));
    }
    // Neutral chroma removes the background colour from the band; rounding up covers the last
    // column of an odd width.
    const int chroma_width = (f->width + 1) / 2;
    for (int y = 0; y < (band + 1) / 2; ++y) {
        std::memset(f->data[1] + y * f->linesize[1], kGrey, static_cast<std::size_t>(chroma_width));
        std::memset(f->data[2] + y * f->linesize[2], kGrey, static_cast<std::size_t>(chroma_width));
    }
}

int read_time_code(const std::uint8_t *luma, int stride, int width, int height)
{
    const int cw = cell_width(width), band = std::min(time_code_band(height), height);
    if (!luma || cw < kMinCell || band < 2 || stride < width)
        return -1;
    // The middle half of each cell, away from the edges the encoder blurs.
    const int y0 = band / 4, y1 = std::max(y0 + 1, band * 3 / 4);
    bool cells[kTimeCodeCells];
    for (int i = 0; i < kTimeCodeCells; ++i) {
        // With 14-pixel cells this samples columns 3 to 9 of each.
        const int x0 = i * cw + cw / 4, x1 = std::max(x0 + 1, i * cw + cw * 3 / 4);
        long sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x)
                sum += luma[y * stride + x];
        // Compares sums instead of dividing: 56 samples must exceed 56 * 125 = 7000 to count as
        // white.
        cells[i] = sum > long(y1 - y0) * (x1 - x0) * ((kBlack + kWhite) / 2);
    }
    int tenths = 0, ones = 0;
    for (int b = 0; b < kTimeCodeBits; ++b) {
        tenths = tenths << 1 | int(cells[2 + b]);
        ones += cells[2 + b];
    }
    // The two unequal markers at the left reject an evenly black or evenly white band.
    if (!cells[0] || cells[1] || !cells[3 + kTimeCodeBits] || cells[2 + kTimeCodeBits] != (ones % 2 != 0))
        return -1;
    return tenths;
}

} // namespace dvrgen
