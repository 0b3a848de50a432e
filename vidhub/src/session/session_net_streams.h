// The session's network streams: TSession_Streams over the stream list.
// Events and pictures of the streams go to the session's stream-event
// handler and its picture report; downloads report their progress as event
// 107. Talk sends its batches to the streams of the list. Listening is not
// handled here (it keeps the empty behaviour).
#ifndef VIDHUB_SESSION_SESSION_NET_STREAMS_H
#define VIDHUB_SESSION_SESSION_NET_STREAMS_H

#include "cli_media_list.h"
#include "session_downloads.h"
#include "session_streams.h"
#include "session_talk.h"

namespace vh {

class Tcli_conn_main;

class TSession_Net_Streams : public TSession_Streams {
public:
    // clock, net_clock: as TMedia_Stream_lists takes them. The session must
    // outlive this object (it does: it owns it).
    TSession_Net_Streams(Tcli_conn_main* session, TJov_Clock* clock, TJov_Clock* net_clock);

    bool FindStream(int32_t cam, int32_t file, int32_t mode) override;
    bool IsDirectStream(int32_t cam, int32_t file, int32_t mode) override;
    void CloseStream(int32_t cam, int32_t file, int32_t mode) override;
    void CloseAllStreams(bool server_only) override;
    void SuspendServerStreams() override;
    std::vector<TSession_Lost_Stream> LostStreams() override;
    void PauseStream(int32_t cam, int32_t file, bool pause) override;
    void Seek(int32_t cam, int32_t file, int32_t mode, int32_t pos) override;
    void SwitchFile(int32_t cam, int32_t old_file, int32_t new_file) override;
    void SetRecordFile(int32_t cam, int32_t file, const std::string& path) override;
    void EndKeptRecording(int32_t cam, int32_t file) override;
    void SetSpeed(int32_t cam, int32_t file, int32_t speed) override;
    void OpenStream(const std::string& address, const std::string& token, int32_t mode, int32_t file, int32_t cam,
                    const std::string& key) override;
    void OpenP2PStream(int32_t cam, const std::string& ip, const std::string& user, const std::string& pass) override;
    void SendCameraText(int32_t cam, const std::string& word, const std::string& text) override;
    void Download(int32_t cam, int32_t file, const std::string& path) override;
    void DownloadNamed(int32_t cam, const std::string& name, const std::string& folder) override;
    void MediaFileServer(const std::string& address, const std::string& key) override;
    void SessionToken(const std::string& token) override;
    bool UploadFile(int32_t cam, const std::string& word, const std::string& path) override;
    void Talk(int32_t cam, bool on) override;

    TMedia_Stream_lists& list() { return list_; }
    TSession_Downloads& downloads() { return downloads_; }
    TSession_Talk& talk() { return talk_; }

private:
    // A talk batch to the stream (cam, 0, 0), or to every stream (capture thread).
    void send_talk(int32_t cam, const uint8_t* data, size_t len);

    TMedia_Stream_lists list_;
    TSession_Downloads downloads_;
    TSession_Talk talk_;  // after the list: its capture stops before the streams go
};

}  // namespace vh

#endif
