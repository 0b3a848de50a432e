// The core's exports and the interface object behind them.
#include "vidhub.h"

#include "ext_mem.h"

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
    // -- frame pool init goes here (decoder unit) --
}

[[gnu::destructor, gnu::used]] void vidhub_unload()
{
    // -- frame pool done goes here (decoder unit) --
    vh::mem_pool_done();
}

}  // namespace
