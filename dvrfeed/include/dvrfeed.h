/* dvrfeed: reads, paces and clips the recording sets of a mobile DVR.
 *
 * One handle is one playback state: a recording set (every file of one day of
 * one vehicle in one folder), a play clock, up to 35 channels and a playback
 * thread. The host drives it with command codes and parameter strings
 * ("key=value," fields) and hears back through its report callback. */
#ifndef DVRFEED_H
#define DVRFEED_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(DVRFEED_BUILD)
#define DVRFEED_API __attribute__((visibility("default")))
#else
#define DVRFEED_API
#endif

/* Called on the library's playback thread, one report at a time; it must not
 * block for long. `text` is valid only during the call (null for report 33,
 * empty for report 22). For report 11 the host may write a parameter string of
 * at most DVR_REPORT_TEXT_SIZE - 1 bytes into `text` before returning.
 * Addresses in "media=" and "data=" are the decimal text of a pointer and are
 * valid only during the call. `reserved` is always 0; the result is ignored. */
typedef int (*dvr_report_fn)(void *handle, int code, char *text, intptr_t reserved);

/* Creates a playback state; returns 0 when memory is short. */
DVRFEED_API void *common_interface_init(dvr_report_fn report);

/* Releases a playback state (a null handle is ignored); stops a running
 * playback first. Returns 0. */
DVRFEED_API int common_interface_destroy(void *handle);

/* Carries out one command; 1 when done, 0 when refused or unknown. For
 * DVR_CMD_OPEN `text` must be writable: the reply "recnum=%d," replaces it.
 * `reserved` is not read. */
DVRFEED_API int common_interface_cmd(void *handle, int code, char *text, intptr_t reserved);

enum dvr_command {
    DVR_CMD_OPEN = 1, /* "file": URL-form-encoded path of any file of the set */
    DVR_CMD_STOP = 2,
    DVR_CMD_START = 3,          /* "numfileid0", "numfileid1", ...: file ids of the present channels */
    DVR_CMD_SEEK = 11,          /* "pos": percent of the day, 0 <= pos < 100 */
    DVR_CMD_PAUSE = 12,         /* "bool": pause when not 0 */
    DVR_CMD_SPEED = 13,         /* "speed": 1, 2, 3.. key frames only, -2.. slow motion */
    DVR_CMD_AUDIO_CHANNEL = 21, /* "file_id" of the channel whose audio is reported */
    DVR_CMD_AUDIO_NONE = 22,
    DVR_CMD_CLIP = 23, /* "set" 0..3; set 3 with "shh","smm","sss","ehh","emm","ess" */
    DVR_CMD_AUDIO_OFF = 31,
    DVR_CMD_AUDIO_ON = 32
};

enum dvr_report {
    DVR_REPORT_MEDIA = 1,       /* "media=,len=,fr=,file_id=,pos=200,encoder=0|15," */
    DVR_REPORT_POSITION = 2,    /* "pos=%.18f,time=HH:MM:SS," once per step */
    DVR_REPORT_CLIP_STATE = 3,  /* "state=0," clip started, "state=1," ended */
    DVR_REPORT_CLIP_OPEN = 11,  /* "frame_rate=,video_id=0,audio_id=71,num=," host answers "set_conv=N," */
    DVR_REPORT_CLIP_CLOSE = 12, /* "conv=N," */
    DVR_REPORT_CLIP_FRAME = 13, /* "conv=,data=,datalen=,video_or_audio=0|1," */
    DVR_REPORT_TRACK = 21,      /* "move ch=,latitude=,longitude=,speed=,w1=,w1v=,...,w7v=," */
    DVR_REPORT_REPOSITIONED = 22,
    DVR_REPORT_HEADER = 31, /* "company=,num=,name=," */
    DVR_REPORT_END = 33     /* null text: no file of the set starts after the play clock */
};

/* Size of the report text buffer, and so of the host's reply to report 11. */
#define DVR_REPORT_TEXT_SIZE 4096
/* Audio frames are reported with this codec byte and a zero byte in front. */
#define DVR_AUDIO_CODEC 71
/* Speed codes at or above this report key frames only. */
#define DVR_KEYFRAME_SPEED 3

#ifdef __cplusplus
}
#endif

#endif
