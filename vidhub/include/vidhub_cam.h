/* The camera agent of libvidhub.so: a program on a camera (or a camera
 * gateway) logs in to the server as a camera, learns when clients want its
 * video, publishes its encoded frames to the media server that the server
 * names, and receives the server's camera commands. */
#ifndef VIDHUB_CAM_H
#define VIDHUB_CAM_H

#include "vidhub.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Events of the agent callback (code, data, len). Texts are not
 * zero-terminated; len gives their length. */
#define VIDHUB_CAM_EV_CONNECTED       1   /* command connection made; no data */
#define VIDHUB_CAM_EV_DISCONNECTED    2   /* command connection lost; no data */
#define VIDHUB_CAM_EV_LOGIN_OK        4   /* no data */
#define VIDHUB_CAM_EV_LOGIN_REFUSED   5   /* no data; the agent has closed */
#define VIDHUB_CAM_EV_SETTIME         6   /* the "settime" parameter text */
#define VIDHUB_CAM_EV_CHANNEL_WANTED 10   /* "s=..,k=..,ch_id=N,...,token_id=T," */
#define VIDHUB_CAM_EV_CHANNEL_CLOSED 11   /* "ch_id=N," */
#define VIDHUB_CAM_EV_COMMAND        20   /* the command word, a blank, its parameters */

/* Kinds of the send operation. */
#define VIDHUB_CAM_SEND_FRAME     10001   /* data: a TCamFrame */
#define VIDHUB_CAM_SEND_RECONNECT 10002   /* data: ignored */

/* Called on the agent's own thread; the data is valid only during the call.
 * user: the setup record's user data, or the agent's interface when that is
 * NULL. */
typedef void (*vidhub_cam_callback)(void *user, int32_t code, const void *data, int32_t len);

/* The agent setup record, copied whole by setup. Packed; texts are 8-bit and
 * end at the first zero byte or at the end of their field. */
#pragma pack(push, 1)
typedef struct TCamSetup {
    char user[32];
    char password[32];
    uint8_t reserved1[1025];
    char servers[256];            /* "host:port", several separated by ";" */
    void *user_data;
    vidhub_cam_callback callback;
    uint8_t reserved2[256];
} TCamSetup;
#pragma pack(pop)

/* One frame to publish: the 8-byte media frame header (byte 3 frame rate,
 * byte 4 bits 0-3 media type, bytes 6-7 payload length little-endian) and
 * the payload. The agent fixes bytes 0, 1 and the text flag itself. */
typedef struct TCamFrame {
    uint8_t header[8];
    const void *payload;
} TCamFrame;

#if !defined(__cplusplus) && !defined(static_assert)
#define static_assert _Static_assert
#endif
#if defined(__x86_64__) || defined(__aarch64__)
/* The 32-bit record with its two pointers widened to 8 bytes. */
static_assert(sizeof(TCamSetup) == 1617, "TCamSetup layout");
static_assert(offsetof(TCamSetup, password) == 32 && offsetof(TCamSetup, reserved1) == 64, "TCamSetup texts");
static_assert(offsetof(TCamSetup, servers) == 1089, "TCamSetup servers");
static_assert(offsetof(TCamSetup, user_data) == 1345 && offsetof(TCamSetup, callback) == 1353,
              "TCamSetup pointers");
static_assert(offsetof(TCamSetup, reserved2) == 1361, "TCamSetup tail");
static_assert(sizeof(TCamFrame) == 16 && offsetof(TCamFrame, payload) == 8, "TCamFrame layout");
#endif

/* The agent interface, reference-counted in the COM layout: QueryInterface,
 * AddRef and Release, then setup, send and close. The agent lives while the
 * host holds a reference. */
/* {C9D61B43-FDD4-48C1-BE43-EDBA8BF35879} */
#define VIDHUB_IID_CAM_INTF {0xC9D61B43u, 0xFDD4, 0x48C1, {0xBE, 0x43, 0xED, 0xBA, 0x8B, 0xF3, 0x58, 0x79}}

typedef struct ICam_core_intf ICam_core_intf;
typedef struct ICam_core_intfVtbl {
    int32_t (*QueryInterface)(ICam_core_intf *self, const vidhub_guid *iid, void **out);
    uint32_t (*AddRef)(ICam_core_intf *self);
    uint32_t (*Release)(ICam_core_intf *self);
    /* Copies the record and connects from the agent's thread; a second setup
     * while running changes nothing but the callback and user data. */
    int32_t (*setup)(ICam_core_intf *self, const TCamSetup *setup);
    /* VIDHUB_CAM_SEND_*; any thread. Result 0. */
    int32_t (*send)(ICam_core_intf *self, int32_t kind, const void *data);
    /* Stops the agent's thread and drops its connections. */
    int32_t (*close)(ICam_core_intf *self);
} ICam_core_intfVtbl;
struct ICam_core_intf {
    const ICam_core_intfVtbl *lpVtbl;
};

/* A new agent; *out receives one counted reference. Result 0. */
VIDHUB_API int32_t create_cam_core_intf(ICam_core_intf **out);

#ifdef __cplusplus
}
#endif

#endif
