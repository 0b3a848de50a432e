// The session's stream requests, and the streams lost with the server
// connection asked for again after the next login: live video anew, a
// recorded file at the second it had reached (the stream list hands each
// its recording and reports the gap when video flows again).
#include <string>

#include "cli_main_unit.h"
#include "cli_media_thread.h"
#include "ex_funcs.h"
#include "vidhub.h"

namespace vh {

static_assert(VIDHUB_EV_RECORD_FAILED == kStreamEvRecordFailed, "stream event 38 goes to the host unchanged");
static_assert(VIDHUB_EV_STREAM_RESUMED == kStreamEvResumed, "stream event 902 goes to the host unchanged");

namespace {

std::string file_key(int32_t cam, int32_t file)
{
    return "f=" + std::to_string(file) + ",c=" + std::to_string(cam) + ",";
}

}  // namespace

void Tcli_conn_main::SendLiveRequest(int32_t cam)
{
    Send("getsms c=" + std::to_string(cam) + ",", true);
}

void Tcli_conn_main::SendFileRequest(int32_t cam, int32_t file, const std::string& text)
{
    const std::string key = file_key(cam, file);
    {
        std::lock_guard<TMessage_Lock> m(MessageLock());
        pending_.set("playfile_" + key, text);
    }
    SendLine("getfs", key);
}

void Tcli_conn_main::ReopenLostStreams()
{
    for (const TSession_Lost_Stream& s : streams_->LostStreams()) {
        trace("cli_cmd_msg", "Reopening the stream of camera " + std::to_string(s.cam) + ", file " +
                                 std::to_string(s.file) + " at " + std::to_string(s.pos) + " s");
        if (s.file == 0) {
            SendLiveRequest(s.cam);
        } else {
            std::string text;
            param_set(text, "pos", std::to_string(s.pos));
            SendFileRequest(s.cam, s.file, text);
        }
    }
}

}  // namespace vh
