/* vidhub: the media client core. A host program drives it through integer
 * command codes and parameter strings and hears back through one callback. */
#ifndef VIDHUB_H
#define VIDHUB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(VIDHUB_BUILD)
#define VIDHUB_API __attribute__((visibility("default")))
#else
#define VIDHUB_API
#endif

/* The core's version number. */
VIDHUB_API int GetVersion(void);

#ifdef __cplusplus
}
#endif

#endif
