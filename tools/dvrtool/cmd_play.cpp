// dvrtool play: drives the recording library through its three exports as
// the player does, and prints each report as "CODE TEXT".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "commands.h"
#include "libs.h"
#include "paramstr.h"
#include "rec_set.h"

namespace dvrtool {

namespace {

std::atomic<bool> g_ended{false};       // report 33 came
std::atomic<bool> g_interrupted{false}; // SIGINT or SIGTERM

extern "C" void on_signal(int) { g_interrupted = true; }

// Runs on the library's playback thread. After report 33 the thread plays on
// from the set's first file until the host stops it; those reports are not
// part of this playback and are not printed.
extern "C" int on_report(void *, int code, char *text, intptr_t)
{
    if (g_ended)
        return 0;
    if (text && *text)
        std::printf("%d %s\n", code, text);
    else
        std::printf("%d\n", code);
    if (code == DVR_REPORT_END)
        g_ended = true;
    return 0;
}

} // namespace

int run_play(const Args &args)
{
    const auto p = parse_args(args, {"--speed", "--seek", "--seconds"});
    int speed = 1;
    double seek = -1, seconds = -1;
    if (const auto *v = p.find("--speed")) {
        const double s = to_number("--speed", *v);
        if (s != static_cast<int>(s) || s < -1000 || s > 1000)
            throw UsageError("--speed: a whole number");
        speed = static_cast<int>(s);
    }
    if (const auto *v = p.find("--seek")) {
        seek = to_number("--seek", *v);
        if (!(seek >= 0 && seek < 100))
            throw UsageError("--seek: percent of the day, 0 <= PCT < 100");
    }
    if (const auto *v = p.find("--seconds")) {
        seconds = to_number("--seconds", *v);
        if (!(seconds > 0))
            throw UsageError("--seconds: more than 0");
    }

    // The same checks as info, so that a bad file gets a clear message
    // rather than the library's bare refusal.
    const RecSet set = find_set(p.file);
    const std::string open_text = open_command_text(p.file);

    const FeedLibrary lib;
    void *h = lib.init(on_report);
    if (!h)
        throw ToolError("the recording library could not create a playback state");

    g_ended = false;
    g_interrupted = false;
    auto *old_int = std::signal(SIGINT, on_signal);
    auto *old_term = std::signal(SIGTERM, on_signal);

    int rc = 0;
    std::string reply;
    lib.cmd(h, DVR_CMD_STOP, nullptr, 0);
    if (!lib.command(h, DVR_CMD_OPEN, open_text, &reply)) {
        rc = 1;
        std::fprintf(stderr, "dvrtool: the recording library refused to open %s\n", p.file.c_str());
    } else {
        const int channels = param_get_int(reply.c_str(), "recnum");
        std::fprintf(stderr, "dvrtool: playing %d channel%s of %s\n", channels, channels == 1 ? "" : "s",
                     set.date_prefix.c_str());
        // One stream id per channel, 1..n, as the player takes them from its control.
        std::string ids;
        for (int k = 0; k < channels; ++k)
            ids += "numfileid" + std::to_string(k) + "=" + std::to_string(k + 1) + ",";
        lib.command(h, DVR_CMD_AUDIO_CHANNEL, "file_id=1,");
        lib.command(h, DVR_CMD_SPEED, "speed=" + std::to_string(speed) + ",");
        if (!lib.command(h, DVR_CMD_START, ids)) {
            rc = 1;
            std::fprintf(stderr, "dvrtool: playback did not start\n");
        } else {
            if (seek >= 0) {
                char text[64];
                std::snprintf(text, sizeof text, "pos=%.6f,", seek);
                lib.command(h, DVR_CMD_SEEK, text);
            }
            const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
            while (!g_ended && !g_interrupted && (seconds < 0 || std::chrono::steady_clock::now() < until))
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lib.cmd(h, DVR_CMD_STOP, nullptr, 0);
        }
    }
    lib.destroy(h);
    std::fflush(stdout);
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    return rc;
}

} // namespace dvrtool
