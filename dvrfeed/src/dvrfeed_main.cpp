// The three exports of libdvrfeed.so.
#include "commands.h"
#include "dvrfeed.h"
#include "playback_state.h"

#include <new>

namespace dvr::feed {

playback_state *create_state(dvr_report_fn report, Clock &ticks)
{
    auto *s = new (std::nothrow) playback_state;
    if (!s)
        return nullptr;
    // The nothrow form turns short memory into a null result, so no exception crosses the extern
    // "C" boundary.
    s->media_buffer.reset(new (std::nothrow) std::uint8_t[kMediaBufferSize]);
    if (!s->media_buffer) {
        delete s;
        return nullptr;
    }
    s->report_fn = report;
    s->ticks = &ticks;
    return s;
}

void destroy_state(playback_state *s)
{
    if (!s)
        return;
    // Has to come before the delete: the thread works on *s, and destroying a std::thread that is
    // still joinable ends the program.
    stop_playback(*s);
    delete s;
}

} // namespace dvr::feed

using dvr::feed::playback_state;

extern "C" DVRFEED_API void *common_interface_init(dvr_report_fn report)
{
    return dvr::feed::create_state(report, dvr::feed::steady_clock());
}

extern "C" DVRFEED_API int common_interface_destroy(void *handle)
{
    auto *s = static_cast<playback_state *>(handle);
    // A report callback cannot release the state its thread is using.
    if (s && !s->on_playback_thread())
        dvr::feed::destroy_state(s);
    // The result is 0 whether the state was released, the handle was null or the call came from
    // the playback thread.
    return 0;
}

extern "C" DVRFEED_API int common_interface_cmd(void *handle, int code, char *text, intptr_t reserved)
{
    (void)reserved;
    if (!handle)
        return 0;
    return dvr::feed::run_command(*static_cast<playback_state *>(handle), code, text);
}
