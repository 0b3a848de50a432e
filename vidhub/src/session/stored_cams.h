// The direct cameras stored on this computer: the INI file "p2p_cam_info.sav"
// in the host program's folder, section "p2p_cams", one entry per camera
// named by its camera id, whose value is the host's camera parameter string
// (cam_id, cam_title, cam_sn, cam_user, cam_pass, cam_ip, gname, ...)
// scrambled under the file key. The file holds camera passwords, so it is
// written with permissions 0600 at most.
//
// The file key is "stored_camera_key" of the core's settings file [core]
// (four decimal digits by convention; the same key must write and read).
//
// Called on the host's command thread; the methods lock, so concurrent hosts'
// commands are safe. Event 1002 runs under that lock (a recursive one: the
// host may call these methods again from the event).
#ifndef VIDHUB_SESSION_STORED_CAMS_H
#define VIDHUB_SESSION_STORED_CAMS_H

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "cam_lists.h"
#include "vidhub.h"

namespace vh {

// What a stored camera's direct stream is opened with.
struct TStored_Login {
    std::string cam_ip;
    std::string cam_user;
    std::string cam_pass;
};

class TStored_Cams {
public:
    static constexpr std::string_view kFileName = "p2p_cam_info.sav";
    static constexpr std::string_view kSection = "p2p_cams";
    static constexpr std::string_view kKeySetting = "stored_camera_key";
    static constexpr std::string_view kDefaultKey = "4861";

    // folder: where the file lives; empty: the host program's folder.
    explicit TStored_Cams(std::string folder = {}, TList_Event on_event = {});
    TStored_Cams(const TStored_Cams&) = delete;
    TStored_Cams& operator=(const TStored_Cams&) = delete;

    void SetEventHook(TList_Event on_event);
    std::string file_path() const { return path_; }
    // The setting, or kDefaultKey when it is absent or empty.
    static std::string file_key();

    // Command 1005. A missing "cam_title" becomes "cam_sn" (put in front);
    // an empty "cam_ip" deletes the entry of "cam_id", any other writes it.
    // False when "cam_id" is empty or unusable as an entry name, or the file
    // exists but cannot be read (it is then left alone) or written.
    bool SaveCamera(std::string_view text);
    // Command 1006: cam_ip, cam_user and cam_pass stored for "cam_id" of the
    // text; all empty when there is no such entry or it does not unscramble.
    TStored_Login LookupCamera(std::string_view text) const;
    // Command 1007: rebuilds the stored-camera list from the file, one record
    // per entry in file order, then event 1002 when a hook is set. A missing
    // or unreadable file gives an empty list.
    void ListStoredCameras();
    // A copy of the list as the last ListStoredCameras left it.
    std::vector<TCamlist_Ex> list() const;

private:
    std::string path_;
    mutable std::recursive_mutex lock_;
    // -- Guarded by lock_.
    TList_Event on_event_;
    std::vector<TCamlist_Ex> list_;
    TCamlist_Ex* list_cell_ = nullptr;  // event 1002 passes its address
};

}  // namespace vh

#endif
