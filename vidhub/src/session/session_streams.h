// What the session asks of its network streams, downloads and talk.
// TSession_Net_Streams serves it on the stream list and the download task;
// TSession_Streams itself is the empty stream list (it holds no stream, so
// FindStream is always false and the other calls do nothing), which tests
// replace with their own through SetStreams.
#ifndef VIDHUB_SESSION_SESSION_STREAMS_H
#define VIDHUB_SESSION_SESSION_STREAMS_H

#include <cstdint>
#include <string>
#include <vector>

namespace vh {

// A played server stream lost with the server connection, to be asked for
// again after the next login (file 0: live video; pos: seconds into a file).
struct TSession_Lost_Stream {
    int32_t cam = 0, file = 0, pos = 0;
};

class TSession_Streams {
public:
    virtual ~TSession_Streams() = default;

    // The stream (camera, file id, delivery mode) exists.
    virtual bool FindStream(int32_t /*cam*/, int32_t /*file*/, int32_t /*mode*/) { return false; }
    // The stream exists and talks to the camera directly.
    virtual bool IsDirectStream(int32_t /*cam*/, int32_t /*file*/, int32_t /*mode*/) { return false; }
    virtual void CloseStream(int32_t /*cam*/, int32_t /*file*/, int32_t /*mode*/) {}
    // Every stream, or with server_only every stream that is not direct.
    virtual void CloseAllStreams(bool /*server_only*/) {}
    // The server connection dropped: the server streams close. Network
    // streams keep the played ones (and their recordings) for re-opening.
    virtual void SuspendServerStreams() { CloseAllStreams(true); }
    // The streams kept by SuspendServerStreams that have not come back.
    virtual std::vector<TSession_Lost_Stream> LostStreams() { return {}; }
    virtual void PauseStream(int32_t /*cam*/, int32_t /*file*/, bool /*pause*/) {}
    virtual void Seek(int32_t /*cam*/, int32_t /*file*/, int32_t /*mode*/, int32_t /*pos*/) {}
    // The open stream of (cam, old file) goes on with the new file.
    virtual void SwitchFile(int32_t /*cam*/, int32_t /*old_file*/, int32_t /*new_file*/) {}
    // A command for a direct camera, given to its stream (cam, 0, 0).
    virtual void SendCameraText(int32_t /*cam*/, const std::string& /*word*/, const std::string& /*text*/) {}
    virtual void SetRecordFile(int32_t /*cam*/, int32_t /*file*/, const std::string& /*path*/) {}
    // Recording off for a stream kept to be re-opened (no stream is open).
    virtual void EndKeptRecording(int32_t /*cam*/, int32_t /*file*/) {}
    virtual void SetSpeed(int32_t /*cam*/, int32_t /*file*/, int32_t /*speed*/) {}
    // "setsvr": a server stream at the media server address.
    virtual void OpenStream(const std::string& /*address*/, const std::string& /*token*/, int32_t /*mode*/,
                            int32_t /*file*/, int32_t /*cam*/, const std::string& /*key*/)
    {
    }
    // Command 1006: the direct stream of a stored camera.
    virtual void OpenP2PStream(int32_t /*cam*/, const std::string& /*ip*/, const std::string& /*user*/,
                               const std::string& /*pass*/)
    {
    }
    // Talk (45) and downloads (31, 107); listening is the session's own.
    virtual void Talk(int32_t /*cam*/, bool /*on*/) {}
    virtual void Download(int32_t /*cam*/, int32_t /*file*/, const std::string& /*path*/) {}
    virtual void DownloadNamed(int32_t /*cam*/, const std::string& /*name*/, const std::string& /*folder*/) {}
    // The "get_mfs" reply: the media file server and its key.
    virtual void MediaFileServer(const std::string& /*address*/, const std::string& /*key*/) {}
    virtual void SessionToken(const std::string& /*token*/) {}
    // Uploads the file over the media connection of camera cam's stream, or
    // of the first open stream when the camera has none; false when there is
    // no stream or the file cannot be read.
    virtual bool UploadFile(int32_t /*cam*/, const std::string& /*word*/, const std::string& /*path*/) { return false; }
};

}  // namespace vh

#endif
