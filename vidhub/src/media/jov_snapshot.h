// Snapshots taken by the host are bitmaps; the media server takes JPEGs. The
// conversion uses FFmpeg only: the bmp decoder reads the file, the mjpeg
// encoder writes one picture.
#ifndef VIDHUB_MEDIA_JOV_SNAPSHOT_H
#define VIDHUB_MEDIA_JOV_SNAPSHOT_H

#include <string>

namespace vh {

// The JPEG quality the snapshot upload uses.
inline constexpr int kSnapshotJpegQuality = 90;

// Reads the bitmap bmp and writes it as the JPEG jpg (quality 1..100). The
// JPEG is written under a temporary name beside jpg and renamed when complete,
// so a failure leaves no file at jpg (an older file there stays). On failure
// error (when given) says why.
bool bmp_to_jpeg(const std::string& bmp, const std::string& jpg, int quality, std::string* error);

// The JPEG quantiser scale the encoder uses for quality (2 = finest, 31).
int jpeg_qscale_of_quality(int quality);

}  // namespace vh

#endif
