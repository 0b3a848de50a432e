/* A host of the media client core built from the -dev package alone: the
 * installed header and pkg-config file, the installed libvidhub.so. */
#include <vidhub.h>
#include <vidhub_cam.h>
#include <dvrfeed.h>

#include <stdio.h>

int main(void)
{
    const int version = GetVersion();
    printf("vidhub version %d\n", version);
    return version > 0 ? 0 : 1;
}
