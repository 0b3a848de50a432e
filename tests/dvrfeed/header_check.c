/* The public header compiles as C and names every code. */
#include "dvrfeed.h"

int dvrfeed_header_check(void);
int dvrfeed_header_check(void)
{
    dvr_report_fn fn = 0;
    (void)fn;
    return DVR_CMD_OPEN + DVR_CMD_AUDIO_ON + DVR_REPORT_END + DVR_REPORT_TEXT_SIZE + DVR_AUDIO_CODEC +
           DVR_KEYFRAME_SPEED;
}
