// Text_Media_conn, the stream threads and the stream list.
#include "cli_media_conns.h"
