// The vendor player layer: decodes the streams of vendor-format equipment.
// A stream is opened on a port with the equipment's 40-byte stream header
// (kept opaque), fed with the bytes that follow it and decoded on a thread of
// the port, which hands YV12 pictures (Y, then V, then U) to a callback.
//
// The input is read as an MPEG program stream (libavformat's "mpeg"
// demuxer); input that does not probe as one is read as a raw H.264 byte
// stream. Every call may come from any thread; calls on one port are meant
// to come from one owner at a time.
#pragma once

#include <cstdint>

namespace vh::vendor_player {

constexpr int32_t kMaxPorts = 32;
constexpr int32_t kNoPort = -1;
constexpr int32_t kStreamModeRealTime = 0;
constexpr int32_t kStreamHeaderSize = 40;
// The input buffer of an open stream is given in bytes by the open call and
// kept within these bounds.
constexpr int32_t kMinBufferBytes = 4096;
constexpr int32_t kMaxBufferBytes = 16 * 1024 * 1024;
// Bytes the port waits for before it tells a program stream from H.264.
constexpr int32_t kProbeBytes = 2048;

// What comes with each picture. stamp is the picture's presentation time in
// milliseconds (0 when the input has none), type its picture type (1 = I,
// 2 = P, 3 = B, 0 unknown), frame_rate whole frames per second (0 unknown),
// frame_number counts the pictures of the stream from 1.
struct FrameInfo {
    int32_t width;
    int32_t height;
    int32_t stamp;
    int32_t type;
    int32_t frame_rate;
    int32_t frame_number;
};

// Called on the port's decode thread with one picture of `count` bytes:
// width x height luma, then the V and U planes of (width / 2) x (height / 2)
// each. The bytes are valid during the call only. The callback must not call
// stop, close_stream or free_port of its own port (they wait for the thread).
using DecodeCallback = void (*)(int32_t port, const uint8_t* bytes, int32_t count, const FrameInfo* info, void* user,
                                int32_t reserved);

// A free port in *port; false (and kNoPort) when all kMaxPorts are taken.
bool get_port(int32_t* port);
// Only the real-time stream mode is offered.
bool set_stream_open_mode(int32_t port, int32_t mode);
// Opens the stream with its header (header_size bytes, kept as they are) and
// an input buffer of buffer_bytes. False when the port is not taken, already
// has a stream open, or the header is missing.
bool open_stream(int32_t port, const uint8_t* header, int32_t header_size, int32_t buffer_bytes);
bool set_decode_callback(int32_t port, DecodeCallback callback, void* user);
// Starts the port's decode thread (the layer draws nothing: window is unused).
bool play(int32_t port, void* window);
// Appends input bytes. Input that does not fit into the free room of the
// buffer is refused whole (false): the newest bytes are lost, never bytes
// the demuxer is already reading from.
bool input_data(int32_t port, const uint8_t* bytes, int32_t length);
// Ends the decode thread (returns once it has ended, also while it waits for
// input) and drops the buffered input.
bool stop(int32_t port);
bool close_stream(int32_t port);
bool free_port(int32_t port);
// Input bytes the port's thread has not read yet; -1 without a stream.
int32_t buffered_bytes(int32_t port);
// Ports taken at the moment (tests).
int32_t ports_in_use();

}  // namespace vh::vendor_player
