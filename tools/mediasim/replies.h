// The texts of the server's replies that come from the catalogue: device and
// file lists, the JSON file list, camera information, recording search and
// the next or previous file. Each function returns whole messages (command
// word, blank, parameters) without the line feed; texts inside parameter
// strings are URL-encoded so that no value carries a comma.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "catalog.h"

namespace mediasim {

// "setd_b", one "setd i=,n=,s=1,gid=,gname=," per camera, "setd_e".
std::vector<std::string> device_list(const Catalog &catalog);
// "setfl_b", one "setfl f=,d=,n=,l=," per recorded file, "setfl_e <camera>";
// an unknown camera gets the empty list. "d" is the start as
// "YYYY-MM-DD HH:MM:SS", "l" the length in seconds (0 when unknown).
std::vector<std::string> file_list(const Catalog &catalog, int32_t camera_id);
// "cli_list_clf " and a JSON array on one line, one object per recorded file
// (of one camera when `camera_id` > 0): device_id, video_file_name,
// video_file_id, record_file_complete (1 or 0), video_file_leng (bytes).
std::string json_file_list(const Catalog &catalog, int32_t camera_id);
// "cam_info cam_id=N,..." with name, state (1 known, 0 unknown camera),
// group, channel, date, frames per second and file count.
std::string camera_info(const Catalog &catalog, int32_t camera_id);
// Reply to "search_recfile time=..,cam_id=..,op=time,tag_id=..,": the file of
// the camera that holds the time, with the position in seconds within it;
// file_id=0 when none does. The time is "YYYY-MM-DD HH:MM:SS", "YYMMDDHHMMSS",
// "HH:MM:SS" or "HHMMSS" (URL-encoded or not).
std::string search_recording(const Catalog &catalog, std::string_view params);
// Reply to "cli_playfile_next" (step 1) or "cli_playfile_priv" (step -1) with
// the host's "cam_id" and "file_id": the same word with
// "old_file_id=,new_file_id=,cam_id=,"; new_file_id is 0 at the ends.
std::string file_switch(const Catalog &catalog, std::string_view word, int step, std::string_view params);

} // namespace mediasim
