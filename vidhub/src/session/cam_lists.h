// The session's server lists: the devices the user may see (TCamlist and
// TCamlist_Ex), the recorded files of one camera (TMediaList) and the JSON
// file list (TMediaList_Ex). The server sends them as message sequences
//   setd_b; setd ...; setd_e          -> events 6 and 106
//   setfl_b; setfl ...; setfl_e <cam> -> event 7
//   cli_list_clf <JSON array>         -> event 108
// and the lists are handed to the host through the event hook.
//
// No lock of its own: the session calls HandleMessage on its worker under its
// message lock, and the host reads a list only during the event that passes it.
// The records an event points at stay as they are until the next message of
// their list, so an event may be handed over after the message was handled.
//
// Each list holds at most kMaxListRecords records: a server that sends
// records without ever ending its sequence cannot grow the client without
// bound. Records past the cap are dropped, and the first dropped record of a
// sequence is traced once ("lists").
#ifndef VIDHUB_SESSION_CAM_LISTS_H
#define VIDHUB_SESSION_CAM_LISTS_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "vidhub.h"

namespace vh {

// A host event: code, data, length.
using TList_Event = std::function<void(int32_t code, void* data, int32_t len)>;

// Copies `text` (up to its first zero byte, if any) into a zero-terminated
// field of `size` bytes, cut to at most size - 1 bytes and zero-filled. A cut
// that would split a UTF-8 sequence (as url_decode makes them from "%u"
// escapes) ends before that sequence; other 8-bit text is cut at size - 1.
void fit_text(char* field, size_t size, std::string_view text);
template <size_t N>
void fit_text(char (&field)[N], std::string_view text)
{
    fit_text(field, N, text);
}

// The low 32 bits of a whole number, as the session stores 32-bit fields.
inline int32_t low32(int64_t v)
{
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// The records of a "cli_list_clf" JSON array, one per element in order; false
// when the text is not valid JSON or not an array (out is then empty). Integer
// members are whole-number tokens only: ids take the low 32 bits of the exact
// value, the 64-bit members are clamped to int64; other tokens give 0 and a
// member that is not a string gives the empty name. At most `max_records`
// records are kept, the rest is only checked: a list line of 1 MiB holds some
// 7,000 real records, but "0,0,0..." would make 100 MB of them. `capped`,
// when given, tells whether elements past the bound were dropped.
inline constexpr size_t kMaxJsonRecords = 65536;
// The cap of the device and file lists, the same as the JSON list's.
inline constexpr size_t kMaxListRecords = kMaxJsonRecords;
bool parse_json_file_list(std::string_view text, std::vector<TMediaList_Ex>& out, size_t max_records = kMaxJsonRecords,
                          bool* capped = nullptr);

class TCam_Lists {
public:
    static constexpr std::string_view kLiveVideoText = "live cam video";

    // max_records: the cap of each list (tests take a small one).
    explicit TCam_Lists(TList_Event on_event = {}, size_t max_records = kMaxListRecords);
    TCam_Lists(const TCam_Lists&) = delete;
    TCam_Lists& operator=(const TCam_Lists&) = delete;

    void SetEventHook(TList_Event on_event) { on_event_ = std::move(on_event); }

    // Handles one server message if its word (any letter case) is one of the
    // list words above and returns true; false for any other word.
    bool HandleMessage(std::string_view word, std::string_view params);

    void BeginDevices();                       // "setd_b"
    void AddDevice(std::string_view params);   // "setd": i, n, s, gid, gname
    void EndDevices();                         // "setd_e": events 6 and 106
    void BeginFiles();                         // "setfl_b": the live-video record only
    void AddFile(std::string_view params);     // "setfl": f, d, n, l
    void EndFiles(std::string_view params);    // "setfl_e <cam id>": event 7
    void JsonFileList(std::string_view text);  // "cli_list_clf": event 108

    const std::vector<TCamlist>& devices() const { return devices_; }
    const std::vector<TCamlist_Ex>& devices_ex() const { return devices_ex_; }
    const std::vector<TMediaList>& files() const { return files_; }

    const std::vector<TMediaList_Ex>& json_files() const { return json_files_; }

private:
    void emit(int32_t code, void* data, size_t count);
    // True when `list` may take one more record; traces the first refusal
    // of a sequence (`reported` is cleared when the sequence begins).
    bool room(size_t size, bool& reported, const char* list);

    TList_Event on_event_;
    const size_t max_records_;
    std::vector<TCamlist> devices_;
    std::vector<TCamlist_Ex> devices_ex_;
    std::vector<TMediaList> files_;
    std::vector<TMediaList_Ex> json_files_;  // the last JSON list, kept for its event
    bool devices_capped_ = false;
    bool files_capped_ = false;
    // The cells whose addresses events 6, 106 and 7 pass: each holds the
    // address of its list's first record while the event runs.
    TCamlist* devices_cell_ = nullptr;
    TCamlist_Ex* devices_ex_cell_ = nullptr;
    TMediaList* files_cell_ = nullptr;
};

}  // namespace vh

#endif
