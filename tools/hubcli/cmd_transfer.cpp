// download, download-named and upload-snapshot. A download runs on the
// core's download thread; its progress arrives as reports that this unit
// shows as a bar on a terminal, else as one line per 10 %. A download ends
// with 100 %, with the core's failure report (a file that cannot be written),
// or when no progress comes for the stall limit. OUT is left to the core,
// which changes it only when the download's first byte arrives.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>

#include "commands.h"
#include "core_client.h"
#include "progress_bar.h"
#include "vidhub.h"

namespace hubcli {

namespace fs = std::filesystem;

namespace {

// How long the stream stays open after a snapshot upload was handed to the core.
constexpr std::chrono::milliseconds kUploadGrace{1500};

// Follows the reports of the download of (cam, file) until one says 100 %
// or one says why the download failed.
int follow_download(CoreClient &core, const Options &o, int32_t cam, int32_t file, const std::string &label)
{
    ProgressBar bar(label, std::cerr, ::isatty(2) == 1);
    size_t seen = 0;
    bool any = false;
    const std::chrono::milliseconds limit = download_stall_limit(o);
    const std::string secs = std::to_string(limit.count() / 1000);
    for (;;) {
        const bool got = core.Wait([&](const CoreClient::State &s) { return s.progress.size() > seen; }, limit);
        if (!got)
            return failure(any ? "the download of " + label + " stalled: no progress for " + secs + " s"
                               : "the media server sent nothing for " + label + " within " + secs +
                                     " s (the file may not be served, or the server refused it)");
        int percent = -1;
        std::string error;
        core.Read([&](const CoreClient::State &s) {
            for (; seen < s.progress.size(); ++seen) {
                const Progress &p = s.progress[seen];
                if (p.cam != cam || p.file != file)
                    continue;
                percent = std::max(percent, p.percent);
                if (!p.error.empty())
                    error = p.error;
            }
        });
        if (!error.empty())
            return failure("the download of " + label + " failed at " + std::to_string(std::max(percent, 0)) +
                           " %: " + error);
        if (percent < 0)
            continue;
        any = true;
        bar.Show(percent);
        if (percent >= 100)
            return kExitOk;
    }
}

bool file_arg(const std::string &text, int32_t &file)
{
    long long v = 0;
    if (!parse_int(text, v) || v < 1 || v > INT32_MAX)
        return false;
    file = static_cast<int32_t>(v);
    return true;
}

} // namespace

int cmd_download(const Options &o, const std::vector<std::string> &args)
{
    if (args.size() != 3)
        return usage_error("download wants CAMERA FILE OUT");
    int32_t cam = 0, file = 0;
    if (!parse_camera(args[0], cam))
        return kExitUsage;
    if (!file_arg(args[1], file))
        return usage_error("FILE is a file id (see 'hubcli files CAMERA'), not '" + args[1] + "'");
    std::error_code ec;
    const fs::path out = fs::absolute(args[2], ec);
    if (ec || out.filename().empty())
        return usage_error("OUT must name a file, not '" + args[2] + "'");
    CoreClient core;
    core.Init(o.host, o.port, o.user, o.password);
    std::string error;
    if (!core.Login(o.timeout, error))
        return failure(error);
    core.Command(VIDHUB_CMD_DOWNLOAD, "cam_id=" + std::to_string(cam) + ",file_id=" + std::to_string(file) +
                                          ",saveto=" + url_encode(out.string()) + ",");
    return follow_download(core, o, cam, file, out.filename().string());
}

int cmd_download_named(const Options &o, const std::vector<std::string> &args)
{
    if (args.size() != 3)
        return usage_error("download-named wants CAMERA NAME DIR/");
    int32_t cam = 0;
    if (!parse_camera(args[0], cam))
        return kExitUsage;
    const std::string name = args[1];
    const std::string base = fs::path(name).filename().string();
    if (base.empty())
        return usage_error("NAME must name a file, not '" + name + "'");
    std::error_code ec;
    fs::path dir = fs::absolute(args[2], ec);
    if (ec)
        return usage_error("DIR must be a folder, not '" + args[2] + "'");
    fs::create_directories(dir, ec);
    if (!fs::is_directory(dir))
        return failure("cannot make the folder " + dir.string() + (ec ? ": " + ec.message() : std::string()));
    std::string folder = dir.string();
    if (folder.back() != '/')
        folder += '/'; // a folder, so the file keeps its own name

    CoreClient core;
    core.Init(o.host, o.port, o.user, o.password);
    std::string error;
    if (!core.Login(o.timeout, error))
        return failure(error);
    core.RawCommand(VIDHUB_CMD_DOWNLOAD_NAMED, "savepath=" + url_encode(folder) + ",fname=" + url_encode(name) +
                                                   ",cam_id=" + std::to_string(cam) + ",");
    // A named download is file 1 of its camera.
    return follow_download(core, o, cam, 1, base);
}

int cmd_upload_snapshot(const Options &o, const std::vector<std::string> &args)
{
    if (args.size() != 2)
        return usage_error("upload-snapshot wants CAMERA IMAGE.bmp|IMAGE.jpg");
    int32_t cam = 0;
    if (!parse_camera(args[0], cam))
        return kExitUsage;
    std::error_code ec;
    const fs::path image = fs::absolute(args[1], ec);
    if (ec || !fs::is_regular_file(image, ec))
        return failure("no such image: " + args[1]);
    std::string ext = image.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext != ".bmp" && ext != ".jpg" && ext != ".jpeg")
        return usage_error("IMAGE must end in .bmp or .jpg, not '" + args[1] + "'");
    // The core sends a bitmap as the JPEG it writes beside it.
    fs::path sent = image;
    if (ext == ".bmp")
        sent.replace_extension(".jpg");
    const auto before = fs::last_write_time(sent, ec);
    const bool existed = !ec;

    CoreClient core;
    core.Init(o.host, o.port, o.user, o.password);
    std::string error;
    if (!core.Login(o.timeout, error))
        return failure(error);
    // The upload goes over a stream connection of the camera: open its live stream first.
    core.Command(VIDHUB_CMD_LIVE, "cam_id=" + std::to_string(cam) + ",");
    const std::pair<int32_t, int32_t> key{cam, 0};
    if (!core.Wait([&](const CoreClient::State &s) { return s.accepted.count(key) > 0; }, o.timeout))
        return failure("the media server did not open the stream of camera " + std::to_string(cam) + " within " +
                       std::to_string(o.timeout.count() / 1000) + " s");
    core.Command(VIDHUB_CMD_SNAPSHOT_UPLOAD,
                 "file=" + url_encode(image.string()) + ",cam_id=" + std::to_string(cam) + ",del_bmp_while_done=0,");
    // The core queues the upload on the connection and reports nothing about
    // it; the stream stays open a moment so that the queued bytes leave.
    core.Wait([](const CoreClient::State &) { return false; }, kUploadGrace);
    core.Command(VIDHUB_CMD_CLOSE_STREAM, "cam_id=" + std::to_string(cam) + ",file_id=0,");
    if (ext == ".bmp") {
        const auto after = fs::last_write_time(sent, ec);
        if (ec || (existed && after == before))
            return failure("the core could not convert " + image.string() + " to a JPEG");
    }
    std::cerr << "hubcli: sent " << sent.string() << "\n";
    return kExitOk;
}

} // namespace hubcli
