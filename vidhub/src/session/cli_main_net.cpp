// The session's server side: login, the message table, the host's server
// commands, the pending playback, the file switch and the stream events.
#include <cstdio>

#include "cli_main_unit.h"
#include "ex_funcs.h"
#include "jov_frames.h"
#include "vidhub.h"

namespace vh {

namespace {

// Codes that streams report without a VIDHUB name in this file; OnStreamEvent compares against
// them and decides which ones become host events.
constexpr int32_t kEvAudioPayload = 19001;  // a stream's type-15 audio
constexpr int32_t kEvStreamParam = 101;
constexpr int32_t kEvStreamRecord = 19;
constexpr int32_t kEvStreamRecordNum = 999;

// Takes two values whatever the format holds: printf ignores arguments the format does not use, so
// callers with a single %d pass 0 as the second. The longest result is the cam_id/file_id text
// with two 11-character numbers, 39 characters, so 64 bytes are enough.
std::string fmt(const char* format, int32_t a, int32_t b)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, b);
    return buf;
}

std::string cam_file_text(int32_t cam, int32_t file)
{
    return fmt("cam_id=%d,file_id=%d,", cam, file);
}

int32_t geti(const std::string& text, const char* key)
{
    return int32_t(param_get_int(text, key));
}

}  // namespace

// ---------------------------------------------------------------------------
// Commands

void Tcli_conn_main::SendLine(const std::string& word, const std::string& text)
{
    Send(word + " " + text, true);
}

void Tcli_conn_main::RouteCommand(const std::string& word, const std::string& text, int32_t cam)
{
    // The code 0 is not looked at when word is set. With an empty word CameraCommand finds no case
    // for 0 and does nothing.
    if (IsDirectCamera(cam))
        CameraCommand(0, cam, text, word);
    else
        SendLine(word, text);
}

void Tcli_conn_main::CameraCommand(int32_t code, int32_t cam, const std::string& text, const std::string& word)
{
    // A non-empty word takes precedence over code, so the switch below serves only calls with an
    // empty word.
    if (!word.empty()) {
        // A direct camera without its direct stream: the command is dropped.
        if (streams_->FindStream(cam, 0, 0) && streams_->IsDirectStream(cam, 0, 0))
            streams_->SendCameraText(cam, word, text);
        return;
    }
    switch (code) {
    case VIDHUB_CMD_STORE_CAMERA: stored_.SaveCamera(text); break;
    case VIDHUB_CMD_OPEN_STORED_CAMERA: {
        const TStored_Login login = stored_.LookupCamera(text);
        streams_->OpenP2PStream(cam, login.cam_ip, login.cam_user, login.cam_pass);
        break;
    }
    case VIDHUB_CMD_LIST_STORED_CAMERAS: stored_.ListStoredCameras(); break;
    case VIDHUB_CMD_CLOSE_DIRECT_STREAM: streams_->CloseStream(cam, 0, 0); break;
    default: break;
    }
}

void Tcli_conn_main::RequestDeviceList()
{
    SendLine("getd", "v=0,a=0,o=0,m=0,rb=0,re=0,");
}

void Tcli_conn_main::RequestFileList(int32_t cam)
{
    SendLine("getfl", std::to_string(cam));
}

void Tcli_conn_main::RequestLive(int32_t cam)
{
    streams_->CloseStream(cam, 0, 0);
    SendLiveRequest(cam);
}

void Tcli_conn_main::RequestPlayback(int32_t cam, int32_t file, int32_t pos, std::string text)
{
    if (file == 0)
        return;
    std::lock_guard<TMessage_Lock> m(MessageLock());
    if (pos > 0 && text.empty() && streams_->FindStream(cam, file, 0)) {
        streams_->Seek(cam, file, 0, pos);
        return;
    }
    streams_->CloseStream(cam, file, 0);
    param_set(text, "pos", std::to_string(pos));
    SendFileRequest(cam, file, text);
}

std::string Tcli_conn_main::PendingPlayback(int32_t file, int32_t cam)
{
    std::lock_guard<TMessage_Lock> m(MessageLock());
    return pending_.get("playfile_" + fmt("f=%d,c=%d,", file, cam));
}

void Tcli_conn_main::SendRs(int32_t cam)
{
    RouteCommand("rs", fmt("i=%d,t=0,", cam, 0), cam);
}

void Tcli_conn_main::ChangePassword(const std::string& old_pass, const std::string& new_pass)
{
    // Both passwords are encoded so that a comma or equals sign in them is not taken for parameter
    // syntax.
    Send("ps o=" + url_encode(old_pass) + ",p=" + url_encode(new_pass) + ",", true);
}

void Tcli_conn_main::Listen(int32_t cam, int32_t file, int32_t op)
{
    // Only live sound needs the server to be told: camera 5 with op 1 sends "ca i=5,m=1,c=5,", and
    // another op sends m=-1. For a recorded file just the local listening player starts or stops.
    // Stop takes no camera, so it ends the listening whichever stream it was for.
    if (file == 0)
        SendLine("ca", "i=" + std::to_string(cam) + ",m=" + (op == 1 ? "1" : "-1") + ",c=" + std::to_string(cam) + ",");
    if (op == 1)
        listen_.Start(cam, file);
    else
        listen_.Stop();
}

void Tcli_conn_main::SendCv(int32_t cam, int32_t op)
{
    SendLine("cv", "i=" + std::to_string(cam) + ",m=" + (op == 1 ? "1" : "-1") + ",c=" + std::to_string(cam) + ",");
}

void Tcli_conn_main::SetStreamRecordFile(const std::string& text)
{
    const int32_t cam = geti(text, "cam_id"), file = geti(text, "file_id");
    if (!streams_->FindStream(cam, file, 0)) {
        if (geti(text, "enabled") != 1)
            streams_->EndKeptRecording(cam, file);  // off while the server is away
        return;
    }
    streams_->SetRecordFile(cam, file,
                            geti(text, "enabled") == 1 ? url_decode(param_get_text(text, "saveto")) : std::string());
}

void Tcli_conn_main::DownloadFile(int32_t cam, int32_t file, const std::string& save_path)
{
    const std::string path = url_decode(save_path);
    Send("get_mfs ", true);
    // Multiplied in 64 bits, so the product is zero only when one of the ids is zero. In 32 bits,
    // 65536 times 65536 would wrap to 0. The "get_mfs" request above goes out in either case.
    if (int64_t(cam) * file != 0)
        streams_->Download(cam, file, path);
}

void Tcli_conn_main::DownloadNamedFile(const std::string& text)
{
    const std::string folder = url_decode(param_get_text(text, "savepath"));
    const std::string name = url_decode(param_get_text(text, "fname"));
    Send("get_mfs ", true);
    streams_->DownloadNamed(geti(text, "cam_id"), name, folder);
}

// ---------------------------------------------------------------------------
// Connection slots

void Tcli_conn_main::DoReady()
{
    // The answer is the "rlg" message; until it reports success HandleMessage drops everything but
    // "rlg" and "redt".
    Send("cli_lg " + login_text(UserName(), Password()), true);
}

void Tcli_conn_main::DoDisconnected()
{
    SetLoggedIn(false);
    listen_.Stop();
    streams_->SuspendServerStreams();  // re-opened after the next login
}

void Tcli_conn_main::DoMessage(const std::string& word, const std::string& params)
{
    try {
        // The word is lowered because HandleMessage compares with lower-case literals; the
        // parameters keep their case. An exception costs only the message that caused it.
        HandleMessage(lower_ascii(word), params);
    } catch (...) {
        trace_caught("session: message");
    }
}

void Tcli_conn_main::HandleMessage(const std::string& word, const std::string& params)
{
    if (word == "rlg") {
        SetSessionToken(param_get_text(params, "t"));
        SetLoggedIn(geti(params, "v") == 1);
        if (LoggedIn()) {
            emit(VIDHUB_EV_LOGIN_OK, nullptr, 0);
            mfs_known_ = false;
            streams_->SessionToken(SessionToken());
            Send("get_mfs ", true);
            RequestDeviceList();
            ReopenLostStreams();
        } else {
            emit(VIDHUB_EV_LOGIN_REFUSED, nullptr, 0);
            Close();
        }
        return;
    }
    if (word == "redt") {
        SetAddressList(params.substr(0, params.find(' ')));
        Reconnect();
        return;
    }
    if (!LoggedIn())
        return;
    if (lists_.HandleMessage(word, params))
        return;
    auto to_host = [&](int32_t code) { emit_text(code, params); };
    if (word == "rps") {
        const int64_t v = str_to_int_def(param_get_text(params, "v"), -1);
        emit(VIDHUB_EV_PASSWORD_RESULT, nullptr, low32(v));
    } else if (word == "setsvr") {
        const std::string s = param_get_text(params, "s");
        trace("cli_cmd_msg", "Connecting to Media_svr, param=" + params);
        streams_->OpenStream(s, SessionToken(), geti(params, "dl"), geti(params, "f"), geti(params, "c"),
                             param_get_text(params, "k"));
    } else if (word == "text_cam2cli") {
        to_host(VIDHUB_EV_TEXT_FROM_CAM);
    } else if (word == "get_vm_channel") {
        to_host(VIDHUB_EV_VM_CHANNEL);
    } else if (word == "get_mfs") {
        mfs_known_ = true;
        streams_->MediaFileServer(param_get_text(params, "cli_addr"), param_get_text(params, "key"));
    } else if (word == "cam_info") {
        to_host(VIDHUB_EV_CAM_INFO);
    } else if (word == "cam_all_ch_info") {
        to_host(VIDHUB_EV_CAM_ALL_CH_INFO);
    } else if (word == "cli_playfile_next" || word == "cli_playfile_priv") {
        FileSwitch(params);
    } else if (word == "search_recfile") {
        to_host(VIDHUB_EV_SEARCH_RESULT);
    }
    // "popo", "client_ip_port", "p2p_connect" and other words: nothing.
}

void Tcli_conn_main::FileSwitch(const std::string& params)
{
    const int32_t old_file = geti(params, "old_file_id"), new_file = geti(params, "new_file_id");
    const int32_t cam = geti(params, "cam_id");
    if (new_file > 0) {
        emit_text(VIDHUB_EV_NEXT_FILE, params);
        if (streams_->FindStream(cam, old_file, 0))
            streams_->SwitchFile(cam, old_file, new_file);
        else
            RequestPlayback(cam, new_file, 0, std::string());
    } else {
        emit_text(VIDHUB_EV_STREAM_END, params + ",file_id=" + std::to_string(old_file));
    }
}

// ---------------------------------------------------------------------------
// Stream events and pictures

void Tcli_conn_main::OnStreamEvent(int32_t cam_id, int32_t file_id, int32_t, int32_t code, const char* data,
                                   int32_t len)
{
    if (!started())
        return;
    // Streams and players call without the message lock, so the events made
    // here reach the host when it is released on return, while `data` is
    // still theirs.
    std::lock_guard<TMessage_Lock> m(MessageLock());
    try {
        if (code == kEvAudioPayload) {
            listen_.StreamAudio(cam_id, file_id, reinterpret_cast<const TStream_Frame*>(data), len);
        } else if (code == VIDHUB_EV_STREAM_ACCEPTED || code == VIDHUB_EV_STREAM_END) {
            emit_text(code, cam_file_text(cam_id, file_id));
            if (file_id > 0) {
                const std::string key = "playfile_" + fmt("f=%d,c=%d,", file_id, cam_id);
                const std::string pending = pending_.get(key);
                pending_.remove(key);
                const int32_t pos = geti(pending, "pos");
                if (pos > 0)
                    RequestPlayback(cam_id, file_id, pos, std::string());
            }
        } else if (code == kEvStreamParam) {
            emit_text(code, cam_file_text(cam_id, file_id) + "param=" + std::to_string(len) + ",");
        } else if (code == VIDHUB_EV_INFO_RECORD || code == VIDHUB_EV_INFO_RECORD_LONG || code == kEvStreamRecordNum ||
                   code == kEvStreamRecord || code == VIDHUB_EV_RECORD_FAILED || code == VIDHUB_EV_STREAM_RESUMED) {
            emit(code, const_cast<char*>(data), len);
        }
        // 23..26 (26: a local player could not open its file) reach no host.
    } catch (...) {
        trace_caught("session: stream event");
    }
}

void Tcli_conn_main::ReportStreamPicture(int32_t cam, int32_t file, const uint8_t* header, TVideoFrame* frame)
{
    if (!started() || !frame)
        return;
    TFrameEvent ev{};
    ev.code = VIDHUB_EV_FRAME;
    if (header) {
        ev.kind = header[4] & 0x0F;
        ev.percent = header[5];
    }
    ev.cam_id = cam;
    ev.file_id = file;
    ev.picture = &frame->picture;
    deliver(VIDHUB_EV_FRAME, &ev, 0);  // the record lives on this stack
}

}  // namespace vh
