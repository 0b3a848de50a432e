// The recordings a simulated media server offers: every channel of every
// recording set under the root folder is a camera, every recording file of
// that channel is one of the camera's recorded files. Ids come from sorted
// names, so the same folder gives the same ids on every start:
//   camera id = (set index + 1) * 100 + channel number (1..35)
//   file id   = camera id * 1000 + place of the file in its channel (1..999)
// The catalogue is read once and not changed afterwards (Rescan builds a new one).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace mediasim {

enum class GroupMode {
    folder, // one group per folder (a vehicle's disk)
    set,    // one group per recording set (folder and date)
    one,    // every camera in one group
};

struct RecFile {
    int32_t id = 0;
    std::string name; // file name, no folder
    std::filesystem::path path;
    int start = 0;         // seconds of the day
    int end = 0;           // seconds of the day, lifted by a day past midnight; == start when unknown
    bool complete = false; // the name carries a proper end time
    int64_t size = 0;      // bytes
    int length() const { return end - start; }
};

struct Camera {
    int32_t id = 0;
    std::string name; // "CH1 2011-06-01"
    int32_t group_id = 0;
    std::string group_name;
    int channel = 0;  // channel number 1..35
    std::string date; // date prefix YYMMDD of the set
    std::string extension;
    std::string folder;         // folder relative to the root ("" for the root itself)
    int frame_rate = 0;         // frames per second from the first file's name
    std::vector<RecFile> files; // sorted by name
};

class Catalog {
public:
    inline static constexpr int kMaxSets = 20000; // keeps file ids inside 32 bits
    inline static constexpr int kMaxFilesPerCamera = 999;
    inline static constexpr int kMaxDepth = 8; // folder levels below the root

    // Reads the recording sets under `root`. False with `error` set when the
    // root is not a readable folder; names that are not recording files are
    // skipped, and limits that cut the catalogue are reported in `warnings`.
    bool Scan(const std::filesystem::path &root, GroupMode mode, std::string &error,
              std::vector<std::string> &warnings);

    const std::vector<Camera> &cameras() const { return cameras_; }
    size_t file_count() const;
    const Camera *FindCamera(int32_t id) const;
    const RecFile *FindFile(int32_t camera_id, int32_t file_id) const;
    // The file `step` places after (step 1) or before (step -1) the given one
    // in the same camera; nullptr at the ends or for unknown ids.
    const RecFile *Neighbour(int32_t camera_id, int32_t file_id, int step) const;
    // The file of the camera that holds `seconds` of the day (start <= t < end), or nullptr.
    const RecFile *FileAt(int32_t camera_id, int seconds) const;
    // The first served file (in camera order) whose name is `name`, or whose
    // path ends in "/" + `name` when it holds a "/"; nullptr when none is.
    // The camera is returned too when `camera` is given.
    const RecFile *FindByName(std::string_view name, const Camera **camera = nullptr) const;

private:
    std::vector<Camera> cameras_;
};

// "2011-06-01" from "110601"; the prefix itself when it is not six digits.
std::string date_text(const std::string &prefix);
// "2011-06-01 08:00:00" for a file of a camera.
std::string file_date_time(const Camera &cam, const RecFile &f);
// "HH:MM:SS" (hours may pass 23 for files that run past midnight).
std::string clock_text(int seconds);

} // namespace mediasim
