// The stored-camera file.
#include "stored_cams.h"

#include <algorithm>
#include <climits>

#include "ini_file.h"
#include "core_settings.h"
#include "ex_funcs.h"
#include "wire_text.h"

namespace vh {

TStored_Cams::TStored_Cams(std::string folder, TList_Event on_event) : on_event_(std::move(on_event))
{
    if (folder.empty())
        folder = host_folder();
    // The file name is appended directly, so "/data/cams" needs its slash to give
    // "/data/cams/p2p_cam_info.sav". The empty case is replaced first because back() needs a
    // character.
    if (folder.back() != '/')
        folder += '/';
    path_ = folder + std::string(kFileName);
}

void TStored_Cams::SetEventHook(TList_Event on_event)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    on_event_ = std::move(on_event);
}

std::string TStored_Cams::file_key()
{
    std::string key = core_setting(std::string(kKeySetting), std::string(kDefaultKey));
    // The default passed above covers an absent setting; this covers one that is present but
    // empty.
    return key.empty() ? std::string(kDefaultKey) : key;
}

bool TStored_Cams::SaveCamera(std::string_view text)
{
    std::string params(text);
    if (param_get_text(params, "cam_title").empty())
        param_set(params, "cam_title", param_get_text(params, "cam_sn"));
    const std::string name = param_get_text(params, "cam_id");
    if (name.empty())
        return false;
    const bool remove = param_get_text(params, "cam_ip").empty();

    // Held from load to save: the whole file is rewritten, so two overlapping saves could
    // otherwise lose one camera's entry.
    std::lock_guard<std::recursive_mutex> g(lock_);
    TIni_File ini(path_);
    const TIni_File::LoadResult loaded = ini.Load();
    if (loaded == TIni_File::LoadResult::Failed)
        return false;  // never replace a file that could not be read
    if (remove) {
        if (!ini.Delete(kSection, name))
            return true;  // nothing stored under that id: the file stays as it is
    } else if (!ini.Write(kSection, name, scramble_text(params, file_key()))) {
        return false;
    }
    return ini.Save(TIni_File::kNewFileMode);
}

TStored_Login TStored_Cams::LookupCamera(std::string_view text) const
{
    const std::string name = param_get_text(text, "cam_id");
    std::string value;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        TIni_File ini(path_);
        if (!name.empty() && ini.Load() == TIni_File::LoadResult::Loaded)
            value = ini.Read(kSection, name);
    }
    // Works on the local copy, so the lock is already released. An empty value skips unscrambling
    // and yields three empty fields.
    const std::string plain = value.empty() ? std::string() : unscramble_text(value, file_key());
    return {param_get_text(plain, "cam_ip"), param_get_text(plain, "cam_user"), param_get_text(plain, "cam_pass")};
}

void TStored_Cams::ListStoredCameras()
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    TIni_File ini(path_);
    // Cleared before loading, so a failed load still reports an empty list through the event.
    list_.clear();
    if (ini.Load() == TIni_File::LoadResult::Loaded) {
        const std::string key = file_key();
        for (const auto& [name, value] : ini.Entries(kSection)) {
            const std::string plain = unscramble_text(value, key);
            TCamlist_Ex r{};
            // An entry name that is not a number is still listed, with camera id 0.
            r.cam_id = low32(str_to_int_def(name, 0));
            fit_text(r.name, param_get_text(plain, "cam_title"));
            fit_text(r.group_name, param_get_text(plain, "gname"));
            list_.push_back(r);
        }
    }
    // Set only after the loop, because push_back may move the records. The event receives the
    // address of this pointer, and the records stay valid until the next ListStoredCameras,
    // including one called from within the event.
    list_cell_ = list_.data();
    if (on_event_)
        on_event_(VIDHUB_EV_STORED_CAMERAS, &list_cell_,
                  static_cast<int32_t>(std::min<size_t>(list_.size(), INT32_MAX)));
}

std::vector<TCamlist_Ex> TStored_Cams::list() const
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    return list_;
}

}  // namespace vh
