/* The camera agent's public header compiles as C (with its layout checks). */
#include "vidhub_cam.h"

int vidhub_cam_header_check(void);
int vidhub_cam_header_check(void)
{
    TCamSetup setup = {0};
    TCamFrame frame = {{8, 0, 0, 25, 1, 0, 0, 0}, 0};
    const vidhub_guid iid = VIDHUB_IID_CAM_INTF;
    (void)setup;
    (void)frame;
    return (int)iid.data2 + VIDHUB_CAM_SEND_FRAME + VIDHUB_CAM_EV_COMMAND;
}
