// What the core's fuzz targets share: walking the input as chunks, and
// feeding a connection its received bytes in pieces under a clock that moves
// only by the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ext_mem.h"
#include "loopback.h"
#include "wire_text.h"

namespace fuzz {

// Walks data[pos..size) as chunks {op, length, bytes}: the length is the op's
// high four bits and the next byte (up to 4,095), cut to what is left.
// fn(op, bytes, length) runs for each chunk.
template <class Fn>
void for_each_chunk(const uint8_t* data, size_t size, size_t pos, Fn fn)
{
    while (pos + 2 <= size) {
        const uint8_t op = data[pos];
        size_t len = data[pos + 1] | (op & 0xF0) << 4;
        pos += 2;
        if (len > size - pos)
            len = size - pos;
        fn(op, data + pos, len);
        pos += len;
    }
}

// Splits text at its line feeds (the last line may be empty or unended) and
// each line into command word and parameters as the connection does;
// fn(message) runs for each.
template <class Fn>
void for_each_message(std::string_view text, Fn fn)
{
    size_t start = 0;
    while (start <= text.size()) {
        size_t lf = text.find('\n', start);
        if (lf == std::string_view::npos)
            lf = text.size();
        fn(vh::split_message(std::string(text.substr(start, lf - start))));
        start = lf + 1;
    }
}

// Hands bytes to conn as its reads would, piece by piece: each piece is
// received and handled, then half a second passes and the connection's
// once-a-second checks run.
template <class Conn>
void feed_in_pieces(Conn& conn, const std::vector<uint8_t>& bytes, size_t piece, nettest::TestClock& clock)
{
    for (size_t off = 0; off < bytes.size(); off += piece) {
        const size_t n = std::min(piece, bytes.size() - off);
        conn.ReceiveBuffer()->Write(bytes.data() + off, static_cast<int64_t>(n));
        conn.DoData(conn.ReceiveBuffer());
        conn.HandleBuffered();
        clock.advance(500);
        conn.DoTick();
    }
}

}  // namespace fuzz
