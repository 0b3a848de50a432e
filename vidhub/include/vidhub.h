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
 * of y_stride bytes (width of them used), U and V have (height+1)/2 lines of
 * uv_stride bytes ((width+1)/2 of them used): odd sizes round up. */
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

/* ---- The core interface ------------------------------------------------
 * A host drives one core instance through integer command codes with a
 * parameter string ("key=value," fields) and hears back through one callback
 * with an event code, a data pointer and a length. Callbacks run on the
 * core's threads (network, decode and player threads); data is valid only
 * during the call and the host copies what it keeps. A callback may send
 * commands, but must not release the instance that called it (vidhub_done,
 * vidhub_done_ex, the last Release): releasing waits for the core's threads. */

/* Callback given to vidhub_init. */
typedef void (*vidhub_callback)(int32_t code, void *data, int32_t len);
/* Callback given to vidhub_init_ex and to Init of an interface: its first
 * argument is the record's user value. */
typedef void (*vidhub_callback_ex)(int32_t user, int32_t code, void *data, int32_t len);

/* The init record. The core copies what it needs and keeps no pointer into it. */
typedef struct TInitParams {
    void *callback;        /* vidhub_callback or vidhub_callback_ex, see above */
    const char *user;      /* NUL-terminated texts; NULL reads as empty */
    const char *password;
    const char *server;    /* host, host:port, or an address list */
    int32_t port;          /* 0: the port comes with the address */
    uint8_t reserved[8];   /* not read */
    int32_t user_value;    /* first argument of every callback of the instance */
} TInitParams;

#if defined(__x86_64__) || defined(__aarch64__)
static_assert(sizeof(TInitParams) == 48, "TInitParams layout");
static_assert(offsetof(TInitParams, user) == 8 && offsetof(TInitParams, password) == 16, "TInitParams texts");
static_assert(offsetof(TInitParams, server) == 24 && offsetof(TInitParams, port) == 32, "TInitParams server");
static_assert(offsetof(TInitParams, reserved) == 36 && offsetof(TInitParams, user_value) == 44, "TInitParams user value");
#endif

/* Command codes of vidhub_conn / Conn. Every other code returns -1 and does
 * nothing. "raw" commands read data as a NUL-terminated text and ignore len. */
#define VIDHUB_CMD_CONNECT          1
#define VIDHUB_CMD_DISCONNECT       2
#define VIDHUB_CMD_CLOSE_STREAM     3
#define VIDHUB_CMD_PASSWORD         4
#define VIDHUB_CMD_LIVE_REQUEST     9
#define VIDHUB_CMD_DEVICE_LIST     10
#define VIDHUB_CMD_FILE_LIST       11
#define VIDHUB_CMD_PLAY_FILE       12
#define VIDHUB_CMD_LIVE            13
#define VIDHUB_CMD_PLAY_FILE_AT    14
#define VIDHUB_CMD_PAUSE_STREAM    15
#define VIDHUB_CMD_RESUME_STREAM   16
#define VIDHUB_CMD_SEARCH          17
/* Listen (cam_id, op = 1 on, else off; file_id of a played recording, else live). */
#define VIDHUB_CMD_LISTEN          18
#define VIDHUB_CMD_CV              19
/* Camera control (cam_id): sr, su, sf, scan, sl and sa with a direction. */
#define VIDHUB_CMD_CAM_SR_UP       21
#define VIDHUB_CMD_CAM_SR_DOWN     22
#define VIDHUB_CMD_CAM_SU_UP       23
#define VIDHUB_CMD_CAM_SU_DOWN     24
#define VIDHUB_CMD_CAM_SF_DOWN     25
#define VIDHUB_CMD_CAM_SF_UP       26
#define VIDHUB_CMD_CAM_SCAN        27
#define VIDHUB_CMD_ALARM_ON        28
#define VIDHUB_CMD_ALARM_OFF       29
#define VIDHUB_CMD_CAM_INFO        30
#define VIDHUB_CMD_DOWNLOAD        31
#define VIDHUB_CMD_LOCAL_FILE      32  /* file: play it as file id -1 */
#define VIDHUB_CMD_DELETE_FILE     35
#define VIDHUB_CMD_NEXT_FILE       36
#define VIDHUB_CMD_PREV_FILE       37
#define VIDHUB_CMD_RECORD_STREAM   38
#define VIDHUB_CMD_SPEED           39  /* raw: cam_id (-1 local), file_id, speed */
#define VIDHUB_CMD_TEXT_TO_CAM     41
#define VIDHUB_CMD_LOCAL_PLAY      42  /* file_id, op, pos, fname (URL-encoded) */
#define VIDHUB_CMD_LOCAL_FRAME     43  /* raw: file_id, media (address), len, fr, encoder, pos, and
                                          optional pts: the host's number for the frame, which the
                                          picture decoded from it carries as its timestamp */
#define VIDHUB_CMD_TALK            45
#define VIDHUB_CMD_CAM_SL_DOWN     50
#define VIDHUB_CMD_CAM_SL_UP       51
#define VIDHUB_CMD_CAM_SA_DOWN     52
#define VIDHUB_CMD_CAM_SA_UP       53
#define VIDHUB_CMD_GET_VM_CHANNEL 102  /* these six send their text after the word */
#define VIDHUB_CMD_CLEAR_VM_CHANNEL 103
#define VIDHUB_CMD_CAM_ALL_CH_INFO 105
#define VIDHUB_CMD_LIST_CLF       106
#define VIDHUB_CMD_DOWNLOAD_NAMED 107  /* raw: savepath, fname, cam_id */
#define VIDHUB_CMD_DELETE_CLF     108
#define VIDHUB_CMD_WRITER_CREATE  110  /* raw: saveto (URL-encoded), video_id, audio_id, frame_rate */
#define VIDHUB_CMD_WRITER_WRITE   111  /* raw: conv, video_or_audio, data (address), datalen */
#define VIDHUB_CMD_WRITER_CLOSE   112  /* raw: conv */
#define VIDHUB_CMD_GET_VOLUME     113
#define VIDHUB_CMD_SET_VOLUME     114
#define VIDHUB_CMD_SNAPSHOT_UPLOAD 115
#define VIDHUB_CMD_P2P_CONNECT   1002
#define VIDHUB_CMD_STORE_CAMERA  1005
#define VIDHUB_CMD_OPEN_STORED_CAMERA 1006
#define VIDHUB_CMD_LIST_STORED_CAMERAS 1007
#define VIDHUB_CMD_CLOSE_DIRECT_STREAM 1008

/* Results of commands. VIDHUB_NO_RESULT is the core's "nothing to return"
 * (also what command 110 gives when the file cannot be created); command 110
 * otherwise returns a writer handle of VIDHUB_WRITER_BASE or more. Commands
 * 111 and 112 return VIDHUB_NO_RESULT while the writer is sound and
 * VIDHUB_WRITER_FAILED once a write, the trailer or the close has failed. */
#define VIDHUB_NO_RESULT        (-1)
#define VIDHUB_WRITER_FAILED      0
#define VIDHUB_WRITER_BASE      100

/* Event codes of the host callback (13 is VIDHUB_EV_FRAME above). */
#define VIDHUB_EV_CONNECTED          1
#define VIDHUB_EV_DISCONNECTED       2
#define VIDHUB_EV_LOGIN_OK           4
#define VIDHUB_EV_LOGIN_REFUSED      5
#define VIDHUB_EV_DEVICE_LIST        6
#define VIDHUB_EV_FILE_LIST          7
#define VIDHUB_EV_PASSWORD_RESULT    9
#define VIDHUB_EV_STREAM_ACCEPTED   12
#define VIDHUB_EV_CAM_INFO          22  /* the server's parameter text */
#define VIDHUB_EV_SEARCH_RESULT     28
#define VIDHUB_EV_TEXT_FROM_CAM     41
#define VIDHUB_EV_VM_CHANNEL       102
#define VIDHUB_EV_CAM_ALL_CH_INFO  105
#define VIDHUB_EV_DOWNLOAD_PROGRESS 107 /* "saveto=..,fname=..,,cam_id=..,file_id=..,percent=..,speed=..,"
                                           A download that cannot go on (its file cannot be opened or
                                           written) ends with one more such text followed by
                                           "error=WHY," (URL-encoded, naming the file and the cause);
                                           percent is then the last one reported and what was written
                                           stays on disk. */
#define VIDHUB_EV_NEXT_FILE        901  /* 36/37 found a next or previous file */
#define VIDHUB_EV_STREAM_END        21  /* "cam_id=%d,file_id=%d," */
#define VIDHUB_EV_PLAYER_OPEN_FAIL  26  /* raised by local players, never passed to the host */
#define VIDHUB_EV_INFO_RECORD       42  /* a stream's 32-byte info record; len 0 */
#define VIDHUB_EV_INFO_RECORD_LONG  43  /* a stream's 88-byte info record; len 0 */
/* A stream's recording (command 38) ended because its file could not be
 * written or created (a full disk, a file-size limit, a missing right): the
 * stream plays on, recording is off, the file keeps what was written. Text
 * "cam_id=%d,file_id=%d,saveto=<URL-encoded path>,error=<URL-encoded cause>,". */
#define VIDHUB_EV_RECORD_FAILED     38
/* After the server connection was lost and the core has logged in again, it
 * asks for the server streams that were playing (live video anew, a recorded
 * file at the second it had reached); a stream that was recording goes on
 * into the same file. When such a stream shows video again: text
 * "cam_id=%d,file_id=%d,gap_ms=%lld,pos=%d," (gap_ms: milliseconds since the
 * loss, pos: seconds into a recorded file, 0 for live video), followed by
 * "saveto=<URL-encoded path>," while it records. A stream the host closes
 * (command 3) or asks for anew meanwhile is not re-opened, and its recording
 * ends there. */
#define VIDHUB_EV_STREAM_RESUMED   902

/* The interface object, a reference-counted object in the COM layout:
 * QueryInterface, AddRef and Release, then Init, Done and Conn. */
typedef struct vidhub_guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
} vidhub_guid;
/* {499F142B-AD8D-4493-B330-FB8E5015D169} */
#define VIDHUB_IID_INTF {0x499F142Bu, 0xAD8D, 0x4493, {0xB3, 0x30, 0xFB, 0x8E, 0x50, 0x15, 0xD1, 0x69}}
#define VIDHUB_E_NOINTERFACE ((int32_t)0x80004002u)

typedef struct IVidhub_intf IVidhub_intf;
typedef struct IVidhub_intfVtbl {
    int32_t (*QueryInterface)(IVidhub_intf *self, const vidhub_guid *iid, void **out);
    uint32_t (*AddRef)(IVidhub_intf *self);
    uint32_t (*Release)(IVidhub_intf *self);
    void (*Init)(IVidhub_intf *self, const TInitParams *params);
    int32_t (*Done)(IVidhub_intf *self);
    int32_t (*Conn)(IVidhub_intf *self, int32_t code, void *data, int32_t len);
} IVidhub_intfVtbl;
struct IVidhub_intf {
    const IVidhub_intfVtbl *lpVtbl;
};

/* The default instance: created by the first vidhub_init, reused by later
 * ones (its parameters change only while not logged in), released by
 * vidhub_done. vidhub_conn returns 0 when there is no default instance. */
VIDHUB_API int32_t vidhub_init(const TInitParams *params);
VIDHUB_API int32_t vidhub_conn(int32_t code, void *data, int32_t len);
VIDHUB_API int32_t vidhub_done(void);
/* Instances by handle. vidhub_init_ex writes the handle into a record whose
 * user value is 0. A handle that names no instance gives 0 and does nothing. */
VIDHUB_API int32_t vidhub_init_ex(TInitParams *params);
VIDHUB_API int32_t vidhub_conn_ex(int32_t handle, int32_t code, void *data, int32_t len);
VIDHUB_API int32_t vidhub_done_ex(int32_t handle);
/* A new instance; *out receives one counted reference. */
VIDHUB_API void Create_Vidhub_intf(IVidhub_intf **out);
#ifdef __cplusplus
}
#endif

/* ---- Lists of the server session ---------------------------------------
 * Little-endian records with 8-bit zero-terminated texts (at most the field
 * size minus one characters). Events 6, 106, 7 and 1002 pass the address of
 * a cell that holds the address of the first record, event 108 the address
 * of the first record itself (NULL when none); len is the record count. The
 * records are valid only during the callback. Events 6 (VIDHUB_EV_DEVICE_LIST)
 * and 7 (VIDHUB_EV_FILE_LIST) are named above. */
#define VIDHUB_EV_DEVICE_LIST_EX   106  /* TCamlist_Ex ** */
#define VIDHUB_EV_SERVER_FILE_LIST 108  /* TMediaList_Ex * */
#define VIDHUB_EV_STORED_CAMERAS  1002  /* TCamlist_Ex ** */

/* A camera the user may see (event 6). */
typedef struct TCamlist {
    int32_t cam_id;
    char name[60];       /* URL-decoded */
    int32_t state;
} TCamlist;

/* The extended device record (events 106, 1002); its first 68 bytes are a
 * TCamlist. Stored direct cameras have state and group id 0. */
typedef struct TCamlist_Ex {
    int32_t cam_id;
    char name[60];
    int32_t state;
    int32_t group_id;
    char group_name[260];
} TCamlist_Ex;

/* A recorded file of one camera (event 7). The list begins with the live
 * video record: file id 0, date "live cam video", empty name, length 0. */
typedef struct TMediaList {
    int32_t cam_id;
    char date[60];       /* "d", URL-decoded */
    char name[80];       /* "n", URL-decoded */
    int32_t file_id;
    int32_t length;      /* "l" */
} TMediaList;

/* A recorded file of the server's JSON list (event 108). */
typedef struct TMediaList_Ex {
    int32_t device_id;          /* low 32 bits */
    int32_t zero1;
    char file_name[80];
    char file_name2[80];        /* the same name again */
    int32_t file_id;            /* low 32 bits */
    int32_t zero2;
    int64_t record_complete;
    int64_t file_length;
    uint8_t zero3[16];
} TMediaList_Ex;

#if !defined(__cplusplus) && !defined(static_assert)
#define static_assert _Static_assert
#endif
static_assert(sizeof(TCamlist) == 68 && offsetof(TCamlist, name) == 4 && offsetof(TCamlist, state) == 64,
              "TCamlist layout");
static_assert(sizeof(TCamlist_Ex) == 332 && offsetof(TCamlist_Ex, state) == 64 &&
                  offsetof(TCamlist_Ex, group_id) == 68 && offsetof(TCamlist_Ex, group_name) == 72,
              "TCamlist_Ex layout");
static_assert(sizeof(TMediaList) == 152 && offsetof(TMediaList, date) == 4 && offsetof(TMediaList, name) == 64 &&
                  offsetof(TMediaList, file_id) == 144 && offsetof(TMediaList, length) == 148,
              "TMediaList layout");
static_assert(sizeof(TMediaList_Ex) == 208 && offsetof(TMediaList_Ex, file_name) == 8 &&
                  offsetof(TMediaList_Ex, file_name2) == 88 && offsetof(TMediaList_Ex, file_id) == 168 &&
                  offsetof(TMediaList_Ex, record_complete) == 176 && offsetof(TMediaList_Ex, file_length) == 184 &&
                  offsetof(TMediaList_Ex, zero3) == 192,
              "TMediaList_Ex layout");

#endif
