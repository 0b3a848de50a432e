// The core's exports and the interface object behind them.
#include "vidhub.h"

#include <cstdarg>
#include <string_view>

#include "delay_exec.h"
#include "ex_funcs.h"
#include "ext_mem.h"
#include "jov_frames.h"

extern "C" {
#include <libavutil/log.h>
}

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

// FFmpeg's log (the writer's format description, decoder complaints about
// damaged streams) goes to the trace hook: a library prints nothing unless
// asked. A host asks by raising FFmpeg's level above its default
// (av_log_set_level(AV_LOG_VERBOSE) or more); it then also gets FFmpeg's own
// printing, as without the core.
void ffmpeg_log_to_trace(void* avcl, int level, const char* fmt, va_list vl)
{
    const int asked = av_log_get_level();
    if (level > asked)
        return;
    if (asked > AV_LOG_INFO) {
        va_list copy;
        va_copy(copy, vl);
        av_log_default_callback(avcl, level, fmt, copy);
        va_end(copy);
    }
    thread_local int print_prefix = 1;
    char line[1024];
    if (av_log_format_line2(avcl, level, fmt, vl, line, sizeof line, &print_prefix) < 0)
        return;
    std::string_view text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    if (!text.empty())
        vh::trace("ffmpeg", text);
}

[[gnu::constructor, gnu::used]] void vidhub_load()
{
    vh::mem_pool_init();
    vh::delay_exec_init();
    vh::jov_frame_pool_init();
    av_log_set_callback(ffmpeg_log_to_trace);
}

[[gnu::destructor, gnu::used]] void vidhub_unload()
{
    vh::delay_exec_done();  // first: no delayed job may run past this point
    // FFmpeg outlives an unloaded core in the host: it must not call into it.
    av_log_set_callback(av_log_default_callback);
    vh::jov_frame_pool_done();
    vh::mem_pool_done();
}

}  // namespace
