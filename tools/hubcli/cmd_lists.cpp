// cameras and files: the device list (sent by the server after every login)
// and one camera's file list, printed one record a line, tab-separated.
#include <cstdint>
#include <iostream>

#include "commands.h"
#include "core_client.h"
#include "vidhub.h"

namespace hubcli {

// `cam` is written only on success. Callers just return kExitUsage, since the message is already
// out by then.
bool parse_camera(const std::string &text, int32_t &cam)
{
    long long v = 0;
    // The range makes the cast below lossless: 2147483647 passes, 2147483648 and -1 are refused.
    // Zero counts as an id.
    if (!parse_int(text, v) || v < 0 || v > INT32_MAX) {
        usage_error("CAMERA is a camera id (a whole number, see 'hubcli cameras'), not '" + text + "'");
        return false;
    }
    cam = static_cast<int32_t>(v);
    return true;
}

int cmd_cameras(const Options &o, const std::vector<std::string> &args)
{
    if (!args.empty())
        return usage_error("cameras takes no arguments");
    CoreClient core;
    core.Init(o.host, o.port, o.user, o.password);
    std::string error;
    if (!core.Login(o.timeout, error))
        return failure(error);
    // No request is sent for the list. If its event came before this wait began, the flag is
    // already set and the wait returns at once.
    if (!core.Wait([](const CoreClient::State &s) { return s.have_cameras; }, o.timeout))
        return failure("no device list from the server within " + std::to_string(o.timeout.count() / 1000) + " s");
    // Printing runs under the state lock, so a newer device list cannot replace the vector in the
    // middle of the loop.
    core.Read([](const CoreClient::State &s) {
        for (const Camera &c : s.cameras)
            std::cout << c.id << '\t' << c.name << '\t' << (c.online ? "online" : "offline") << '\t' << c.group << '\n';
    });
    return kExitOk;
}

int cmd_files(const Options &o, const std::vector<std::string> &args)
{
    if (args.size() != 1)
        return usage_error("files wants exactly one argument: CAMERA");
    int32_t cam = 0;
    if (!parse_camera(args[0], cam))
        return kExitUsage;
    CoreClient core;
    core.Init(o.host, o.port, o.user, o.password);
    std::string error;
    if (!core.Login(o.timeout, error))
        return failure(error);
    // The server answers an unknown camera with an empty list: ask its
    // device list (sent after every login) whether the camera is there.
    if (!core.Wait([](const CoreClient::State &s) { return s.have_cameras; }, o.timeout))
        return failure("no device list from the server within " + std::to_string(o.timeout.count() / 1000) + " s");
    bool known = false;
    core.Read([&](const CoreClient::State &s) {
        for (const Camera &c : s.cameras)
            known = known || c.id == cam;
    });
    if (!known)
        return failure("camera " + std::to_string(cam) + " is not among the cameras of user " + o.user +
                       " (see 'hubcli cameras')");
    int before = 0;
    core.Read([&](const CoreClient::State &s) { before = s.file_lists; });
    core.Command(VIDHUB_CMD_FILE_LIST, "cam_id=" + std::to_string(cam) + ",");
    if (!core.Wait([&](const CoreClient::State &s) { return s.file_lists > before; }, o.timeout))
        return failure("no file list for camera " + std::to_string(cam) + " within " +
                       std::to_string(o.timeout.count() / 1000) + " s");
    core.Read([](const CoreClient::State &s) {
        for (const RecordedFile &f : s.files)
            std::cout << f.id << '\t' << f.name << '\t' << f.length << '\n';
    });
    return kExitOk;
}

} // namespace hubcli
