// The session's network streams over the stream list.
#include "session_net_streams.h"

#include "cli_main_unit.h"
#include "ex_funcs.h"

namespace vh {

TSession_Net_Streams::TSession_Net_Streams(Tcli_conn_main* session, TJov_Clock* clock, TJov_Clock* net_clock)
    : list_(clock, net_clock),
      downloads_(
          host_data_folder() + "download/", [session](const std::string& text) { session->ReportDownloadProgress(text); },
          net_clock),
      talk_([this](int32_t cam, const uint8_t* data, size_t len) { send_talk(cam, data, len); })
{
    list_.SetHooks(
        [session](int32_t cam, int32_t file, int32_t mode, int32_t code, const void* data, int32_t len) {
            session->OnStreamEvent(cam, file, mode, code, static_cast<const char*>(data), len);
        },
        [session](TMedia_conn_Thread* sender, TVideoFrame* frame, const uint8_t* header) {
            session->ReportStreamPicture(sender->cam(), sender->file(), header, frame);
        });
}

bool TSession_Net_Streams::FindStream(int32_t cam, int32_t file, int32_t mode)
{
    return list_.FindStream(cam, file, mode);
}

bool TSession_Net_Streams::IsDirectStream(int32_t cam, int32_t file, int32_t mode)
{
    // Starts as false, so a stream that is not found counts as not direct.
    bool direct = false;
    list_.WithStream(cam, file, mode, [&](TMedia_conn_Thread& t) { direct = t.p2p(); });
    return direct;
}

void TSession_Net_Streams::CloseStream(int32_t cam, int32_t file, int32_t mode)
{
    list_.CloseStream(cam, file, mode);
}

void TSession_Net_Streams::CloseAllStreams(bool server_only)
{
    list_.CloseAllStreams(server_only);
}

void TSession_Net_Streams::SuspendServerStreams()
{
    list_.SuspendServerStreams();
}

std::vector<TSession_Lost_Stream> TSession_Net_Streams::LostStreams()
{
    std::vector<TSession_Lost_Stream> out;
    for (const TMedia_Stream_lists::Lost& l : list_.LostStreams())
        out.push_back(TSession_Lost_Stream{l.cam, l.file, l.pos});
    return out;
}

void TSession_Net_Streams::PauseStream(int32_t cam, int32_t file, bool pause)
{
    // The mode is fixed here: a stream of the same camera and file in another mode is not paused.
    list_.PauseStream(cam, file, pause, kModePlay);
}

void TSession_Net_Streams::Seek(int32_t cam, int32_t file, int32_t mode, int32_t pos)
{
    list_.WithStream(cam, file, mode, [pos](TMedia_conn_Thread& t) { t.Seek(pos); });
}

void TSession_Net_Streams::SwitchFile(int32_t cam, int32_t old_file, int32_t new_file)
{
    // The lookup needs the id the stream is open under; the new id is only handed to the stream
    // found.
    list_.WithStream(cam, old_file, kModePlay, [&](TMedia_conn_Thread& t) { t.SwitchFile(cam, new_file, kModePlay); });
}

void TSession_Net_Streams::SetRecordFile(int32_t cam, int32_t file, const std::string& path)
{
    list_.WithStream(cam, file, kModePlay, [&](TMedia_conn_Thread& t) { t.SetRecordFile(path); });
}

void TSession_Net_Streams::EndKeptRecording(int32_t cam, int32_t file)
{
    list_.EndKeptRecording(cam, file, kModePlay);
}

void TSession_Net_Streams::SetSpeed(int32_t cam, int32_t file, int32_t speed)
{
    list_.WithStream(cam, file, kModePlay, [speed](TMedia_conn_Thread& t) { t.speed(speed); for (int f = 2; f <= speed; f *= 2) t.SendSpeedUp(); });
}

void TSession_Net_Streams::OpenStream(const std::string& address, const std::string& token, int32_t mode, int32_t file,
                                      int32_t cam, const std::string& key)
{
    list_.OpenStream(address, token, mode, file, cam, key);
}

void TSession_Net_Streams::OpenP2PStream(int32_t cam, const std::string& ip, const std::string& user,
                                         const std::string& pass)
{
    // The list takes the camera third, after ip and user, unlike this method.
    list_.OpenP2PStream(ip, user, cam, pass);
}

void TSession_Net_Streams::SendCameraText(int32_t cam, const std::string& word, const std::string& text)
{
    list_.WithStream(cam, 0, kModePlay, [&](TMedia_conn_Thread& t) { t.SendCameraText(word, text); });
}

void TSession_Net_Streams::Download(int32_t cam, int32_t file, const std::string& path)
{
    downloads_.Download(cam, file, path);
}

void TSession_Net_Streams::DownloadNamed(int32_t cam, const std::string& name, const std::string& folder)
{
    downloads_.DownloadNamed(cam, name, folder);
}

void TSession_Net_Streams::MediaFileServer(const std::string& address, const std::string& key)
{
    downloads_.MediaFileServer(address, key);
}

void TSession_Net_Streams::SessionToken(const std::string& token)
{
    downloads_.SessionToken(token);
}

bool TSession_Net_Streams::UploadFile(int32_t cam, const std::string& word, const std::string& path)
{
    // Under the list's lock the stream cannot close while its connection sends.
    bool sent = false;
    // sent stays false when the stream has no connection, so finding a stream does not yet mean
    // that anything was uploaded.
    const auto upload = [&](TMedia_conn_Thread& t) {
        if (Text_Media_conn* c = t.connection())
            sent = c->UploadFile(word, path);
    };
    // The second lookup runs only when the camera has no stream. An upload that fails on the
    // camera's own stream is not tried again on the other one.
    if (!list_.WithStreamByCamera(cam, upload) && !list_.WithStream(0, 0, kModePlay, upload))
        return false;
    return sent;
}

// Do not call this while holding the stream list's lock. Switching off the last target stops the
// encoder under the command lock, which may wait for a chunk being encoded, and that chunk may be
// in send_talk waiting for the list.
void TSession_Net_Streams::Talk(int32_t cam, bool on)
{
    talk_.Talk(cam, on);
}

// Runs on the capture thread after TSession_Talk has released talk_lock_, so waiting for the list
// does not block talking() or targets(). The data is a 2-byte head and whole encoded frames: the
// first batch goes out at counter 2 with two frames, the next at 5 and 8 with three each.
void TSession_Net_Streams::send_talk(int32_t cam, const uint8_t* data, size_t len)
{
    // Under the list's lock the streams cannot close while talk writes to them.
    const auto send = [&](TMedia_conn_Thread& t) {
        t.SendUpstreamMedia(kMediaAudio, 0, 0, 0, data, static_cast<int32_t>(len));
    };
    // kAllStreams is a marker (-999) and not a camera id, so it has to be sorted out before the
    // lookup by camera.
    if (cam == TSession_Talk::kAllStreams)
        list_.WithEveryStream(send);
    else
        list_.WithStream(cam, 0, kModePlay, send);
}

}  // namespace vh
