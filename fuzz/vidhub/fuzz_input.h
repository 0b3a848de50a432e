// What the core's fuzz targets share: walking the input as chunks, and
// feeding a connection its received bytes in pieces under a clock that moves
// only by the input.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ext_mem.h"
#include "loopback.h"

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
