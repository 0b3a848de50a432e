// The core's exports and the interface object behind them.
#include "vidhub.h"

extern "C" VIDHUB_API int GetVersion(void)
{
    return 20110420;
}
