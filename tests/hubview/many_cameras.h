// A server's worth of cameras for the live view's tests and benchmarks:
// kManyCameras cameras made of empty files (the simulator lists a camera by
// its files' names; nothing is played), hard links of one file, 35 channels
// to a folder, so that every folder is a camera group. Two files have times
// that are not times: camera 101 has one more at 25:00:00 and the last set
// holds only a file of 31 June (camera kManyOddDateCamera).
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace hubtest {

inline constexpr int kManyCameras = 10000;
inline constexpr int kManyChannels = 35; // a recording set holds at most 35 channels
inline constexpr int kManyOddDateCamera = (kManyCameras / kManyChannels + 2) * 100 + 1;

inline void make_many_cameras(const std::filesystem::path &root)
{
    namespace fs = std::filesystem;
    fs::remove_all(root);
    fs::create_directories(root);
    const fs::path seed = root / ".seed";
    std::ofstream{seed};
    // The channel characters of the recording files' names (place 21).
    const std::string channels = "123456789abcdefghijklmnopqrstuvwxyz";
    const auto folder = [&](int n) {
        char name[16];
        std::snprintf(name, sizeof name, "g%03d", n);
        fs::create_directories(root / name);
        return root / name;
    };
    // All but one camera on 1 June, 08:00:00 to 08:00:10.
    for (int n = 0; n < kManyCameras - 1; ++n)
        fs::create_hard_link(seed, folder(n / kManyChannels) / ("110601-080000-080010-" +
                                                                 channels.substr(n % kManyChannels, 1) + "000a.h264"));
    fs::create_hard_link(seed, folder(0) / "110601-250000-250010-1000a.h264");
    fs::create_hard_link(seed, folder((kManyCameras - 1) / kManyChannels) / "110631-080000-080010-1000a.h264");
}

} // namespace hubtest
