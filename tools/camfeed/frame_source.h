// What camfeed publishes: the video frames of one channel of a recording set
// (read with the recording library's chunk reader, as the simulator's live
// streams are), or the access units of a raw H.264 file. Both loop for ever.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace camfeed {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    // The next frame's H.264 bytes (valid until the next call); false only
    // when nothing can be read any more.
    virtual bool Next(const uint8_t *&data, size_t &size) = 0;
    // Frames per second of the stream.
    virtual int frame_rate() const = 0;
};

// Channel `channel` (1..35) of the first recording set under `folder`;
// nullptr with `error` set when there is none or nothing can be read.
std::unique_ptr<FrameSource> open_set_channel(const std::string &folder, int channel, std::string &error);
// The access units of an Annex B H.264 file, split by FFmpeg's parser, at
// `frame_rate` frames per second; nullptr with `error` set when the file holds
// no frame.
std::unique_ptr<FrameSource> open_h264_file(const std::string &path, int frame_rate, std::string &error);

// The media frame headers and payload pieces of one video frame, as the
// simulator's live streams send it: video type 0, the frame rate in byte 3,
// progress 0, the bytes cut into payloads of at most 65,535.
struct Piece {
    uint8_t header[8];
    const uint8_t *payload;
};
std::vector<Piece> frame_pieces(const uint8_t *data, size_t size, int frame_rate);

} // namespace camfeed
