// One channel's H.264 encoder: libx264 through libavcodec, tuned so that the
// same pictures always give the same bytes (one thread, no B-frames, no scene
// cuts) and every frame_rate-th frame is an IDR picture with its SPS/PPS in
// front, so a recording can be entered at any key frame.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace dvrgen {

class H264Encoder {
public:
    // Throws std::runtime_error when libx264 is missing or refuses the settings.
    H264Encoder(int width, int height, int frame_rate);
    ~H264Encoder();
    H264Encoder(const H264Encoder &) = delete;
    H264Encoder &operator=(const H264Encoder &) = delete;

    // The picture to fill before encode(): planar YUV 4:2:0.
    AVFrame *picture();

    // Encodes the picture as frame `index` (key frame when index % frame_rate
    // is 0) and returns its annex-B bytes; `key` says what the encoder made.
    const std::vector<std::uint8_t> &encode(std::int64_t index, bool &key);

private:
    AVCodecContext *ctx_ = nullptr;
    AVFrame *frame_ = nullptr;
    AVPacket *packet_ = nullptr;
    int frame_rate_;
    std::vector<std::uint8_t> out_;
};

} // namespace dvrgen
