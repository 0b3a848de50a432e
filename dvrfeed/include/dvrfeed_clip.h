/* dvrfeed_clip: the texts of the clip hand-shake, built in one place for every
 * host. Header only, plain C; the library's exports are not touched.
 *
 * A clip is asked for with DVR_CMD_CLIP and "set=3" plus the start and end
 * clock of the day; for each channel the library then sends report 11, and
 * the host answers with the handle of its writer ("set_conv=N,", 0 = none). */
#ifndef DVRFEED_CLIP_H
#define DVRFEED_CLIP_H

#include <stdio.h>

#include "dvrfeed.h"

/* Enough for the clip command with any two 64-bit clocks. */
#define DVR_CLIP_TEXT_SIZE 160

/* Writes the DVR_CMD_CLIP text for the range [from, to] (seconds of the day)
 * into `out`; returns what snprintf returns. */
static inline int dvr_clip_command_text(char *out, size_t size, long long from, long long to)
{
    return snprintf(out, size, "set=3,shh=%lld,smm=%lld,sss=%lld,ehh=%lld,emm=%lld,ess=%lld,", from / 3600,
                    from / 60 % 60, from % 60, to / 3600, to / 60 % 60, to % 60);
}

/* Replaces a report 11 text (DVR_REPORT_TEXT_SIZE bytes) with the host's answer:
 * the writer handle, or 0 when the channel gets no writer. */
static inline void dvr_clip_writer_answer(char *text, int writer)
{
    snprintf(text, DVR_REPORT_TEXT_SIZE, "set_conv=%d,", writer);
}

#endif
