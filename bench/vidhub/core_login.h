// The benchmarks' core instance: user "bench" at the simulator on loopback.
#pragma once

#include <cstdint>

#include "vidhub.h"

namespace benchcore {

// A core instance that will log in to 127.0.0.1:port as the simulator's
// "bench" user, raising its events through `callback` (the exports' event
// callback); 0 when the instance could not be made.
inline int32_t init_core(void (*callback)(int32_t, int32_t, void*, int32_t), int port)
{
    TInitParams p{};
    p.callback = reinterpret_cast<void*>(callback);
    p.user = "bench";
    p.password = "bench";
    p.server = "127.0.0.1";
    p.port = port;
    return vidhub_init_ex(&p);
}

}  // namespace benchcore
