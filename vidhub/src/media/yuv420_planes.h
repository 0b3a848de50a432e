// A decoded picture's planes as YUV 4:2:0: pictures in that layout are read
// where they are; other layouts (4:2:2, 10-bit, ...) are converted with
// libswscale first, never read as 4:2:0. One owner thread.
#ifndef VIDHUB_MEDIA_YUV420_PLANES_H
#define VIDHUB_MEDIA_YUV420_PLANES_H

#include <cstdint>

struct AVFrame;
struct SwsContext;

namespace vh {

class TYuv420_Planes {
public:
    TYuv420_Planes() = default;
    TYuv420_Planes(const TYuv420_Planes&) = delete;
    TYuv420_Planes& operator=(const TYuv420_Planes&) = delete;
    ~TYuv420_Planes() { Free(); }

    // Y, U and V of pic in data and stride; valid until the next call or
    // until pic changes. False when a conversion could not be made.
    bool Get(const AVFrame* pic, const uint8_t* data[3], int stride[3]);
    // Frees the converter and its picture.
    void Free();

private:
    SwsContext* sws_ = nullptr;
    AVFrame* converted_ = nullptr;
};

}  // namespace vh

#endif
