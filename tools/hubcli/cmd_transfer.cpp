// download, download-named and upload-snapshot. A download runs on the
// core's download thread; its progress arrives as reports that this unit
// shows as a bar on a terminal, else as one line per 10 %. The core reports
// no failure of a download, so a download that shows no progress for the
// time-out is given up.
#include <unistd.h>

#include <algorithm>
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

// Follows the reports of the download of (cam, file) until one says 100 %.
int follow_download(CoreClient &core, const Options &o, int32_t cam, int32_t file, const std::string &label)
{
    ProgressBar bar(label, std::cerr, ::isatty(2) == 1);
    size_t seen = 0;
    bool any = false;
    const std::string secs = std::to_string(o.timeout.count() / 1000);
    for (;;) {
        const bool got = core.Wait([&](const CoreClient::State &s) { return s.progress.size() > seen; }, o.timeout);
        if (!got)
            return failure(any ? "the download of " + label + " stalled: no progress for " + secs + " s"
                               : "the media server sent nothing for " + label + " within " + secs + " s");
        int percent = -1;
        core.Read([&](const CoreClient::State &s) {
            for (; seen < s.progress.size(); ++seen)
                if (s.progress[seen].cam == cam && s.progress[seen].file == file)
                    percent = std::max(percent, s.progress[seen].percent);
        });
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
    // The core writes into an existing file without shortening it.
    fs::remove(out, ec);
    if (ec)
        return failure("cannot replace " + out.string() + ": " + ec.message());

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
        return failure("cannot make the folder " + dir.string());
    fs::remove(dir / base, ec);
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
    (void)o;
    if (args.size() != 2)
        return usage_error("upload-snapshot wants CAMERA IMAGE.bmp");
    int32_t cam = 0;
    if (!parse_camera(args[0], cam))
        return kExitUsage;
    if (!fs::is_regular_file(args[1]))
        return failure("no such image: " + args[1]);
    // The core does not carry out snapshot uploads (command 115) yet.
    return failure("upload-snapshot: not supported by this core yet");
}

} // namespace hubcli
