/* vidhub: the media client core. A host program drives it through integer
 * command codes and parameter strings and hears back through one callback. */
#ifndef VIDHUB_H
#define VIDHUB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VIDHUB_BUILD)
#define VIDHUB_API __attribute__((visibility("default")))
#else
#define VIDHUB_API
#endif

/* Event 13: a decoded picture is due for display now. The host callback
 * receives a pointer to a TFrameEvent; the event, the picture and its planes
 * are valid only during the callback, which runs on a decode thread of the
 * core while the core's frame lock is held. */
#define VIDHUB_EV_FRAME 13

/* One decoded picture, planar YUV 4:2:0, tightly packed: Y has height lines
 * of y_stride bytes, U and V have height/2 lines of uv_stride bytes. */
typedef struct TFramePicture {
    uint8_t *y;
    uint8_t *u;
    uint8_t *v;
    int32_t width;
    int32_t height;
    int32_t y_stride;
    int32_t uv_stride;
    uint8_t reserved1[36];  /* zero */
    int64_t timestamp;
    uint8_t reserved2[16];  /* zero */
} TFramePicture;

/* The record of event 13. */
typedef struct TFrameEvent {
    int32_t code;      /* always VIDHUB_EV_FRAME */
    int32_t kind;      /* low four bits of byte 4 of the media header (0 H.264, 1 MPEG-4) */
    int32_t cam_id;    /* -1 for local playback */
    int32_t file_id;
    int32_t percent;   /* byte 5 of the media header (local playback: position 0..100) */
    TFramePicture *picture;
    int32_t zero;      /* always 0 */
} TFrameEvent;

/* 64-bit layouts: pointers widen to 8 bytes, fields keep their order with
 * natural alignment. */
#if defined(__x86_64__) || defined(__aarch64__)
#ifndef __cplusplus
#define static_assert _Static_assert
#endif
static_assert(sizeof(TFramePicture) == 104, "TFramePicture layout");
static_assert(offsetof(TFramePicture, u) == 8 && offsetof(TFramePicture, v) == 16, "TFramePicture planes");
static_assert(offsetof(TFramePicture, width) == 24 && offsetof(TFramePicture, height) == 28, "TFramePicture size");
static_assert(offsetof(TFramePicture, y_stride) == 32 && offsetof(TFramePicture, uv_stride) == 36, "TFramePicture strides");
static_assert(offsetof(TFramePicture, reserved1) == 40, "TFramePicture reserved1");
static_assert(offsetof(TFramePicture, timestamp) == 80 && offsetof(TFramePicture, reserved2) == 88, "TFramePicture timestamp");
static_assert(sizeof(TFrameEvent) == 40, "TFrameEvent layout");
static_assert(offsetof(TFrameEvent, percent) == 16 && offsetof(TFrameEvent, picture) == 24, "TFrameEvent picture");
static_assert(offsetof(TFrameEvent, zero) == 32, "TFrameEvent last word");
#endif

/* The core's version number. */
VIDHUB_API int GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
