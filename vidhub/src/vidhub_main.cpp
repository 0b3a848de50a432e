// The core's exports and the interface object behind them.
#include "vidhub.h"

#include "delay_exec.h"
#include "ext_mem.h"
#include "jov_frames.h"

extern "C" VIDHUB_API int GetVersion(void)
{
    return 20110420;
}

// ---------------------------------------------------------------------------
// Library load and unload. These run when the library is mapped and unmapped
// (and around main() for programs that link the core's objects directly).
// They touch only constant-initialised globals and heap objects, so the order
// of other units' static initialisers does not matter.

namespace {

[[gnu::constructor, gnu::used]] void vidhub_load()
{
    vh::mem_pool_init();
    vh::delay_exec_init();
    vh::jov_frame_pool_init();
}

[[gnu::destructor, gnu::used]] void vidhub_unload()
{
    vh::delay_exec_done();  // first: no delayed job may run past this point
    vh::jov_frame_pool_done();
    vh::mem_pool_done();
}

}  // namespace
