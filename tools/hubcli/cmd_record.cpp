// record: opens the live stream of a camera (or one of its recorded files),
// and once the media server has accepted it lets the core write the stream
// into OUT for the given seconds or until a recorded file ends. The core's
// stream writer makes FLV and AVI files.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iostream>
#include <string>

#include "commands.h"
#include "core_client.h"
#include "vidhub.h"

namespace hubcli {

namespace fs = std::filesystem;

namespace {

// Opens the stream, records it and closes it again; the instance goes with
// the return, which closes the file.
// The core writes into `part`; messages name `out`, where it will stand.
int run_recording(const Options &o, int32_t cam, int32_t file, long long seconds, const fs::path &out,
                  const fs::path &part)
{
    CoreClient core;
    core.Init(o.host, o.port, o.user, o.password);
    std::string error;
    if (!core.Login(o.timeout, error))
        return failure(error);
    const std::string ids = "cam_id=" + std::to_string(cam) + ",file_id=" + std::to_string(file) + ",";
    if (file != 0)
        core.Command(VIDHUB_CMD_PLAY_FILE, ids + "pos=0,");
    else
        core.Command(VIDHUB_CMD_LIVE, "cam_id=" + std::to_string(cam) + ",");
    const std::pair<int32_t, int32_t> key{cam, file};
    if (!core.Wait([&](const CoreClient::State &s) { return s.accepted.count(key) > 0; }, o.timeout))
        return failure("the media server did not open the stream of camera " + std::to_string(cam) + " within " +
                       std::to_string(o.timeout.count() / 1000) + " s");

    core.RawCommand(VIDHUB_CMD_RECORD_STREAM, ids + "saveto=" + url_encode(part.string()) + ",enabled=1,");
    const auto ours = [&](const std::vector<StreamNote> &notes) {
        return std::any_of(notes.begin(), notes.end(),
                           [&](const StreamNote &n) { return n.cam == cam && n.file == file; });
    };
    // The core re-opens the stream itself after a lost server connection and
    // goes on recording into the same file; the gaps are told on stderr.
    size_t gaps_told = 0;
    const auto tell_gaps = [&](const CoreClient::State &s) {
        for (; gaps_told < s.resumed.size(); ++gaps_told) {
            const StreamNote &n = s.resumed[gaps_told];
            if (n.cam == cam && n.file == file)
                std::cerr << "hubcli: the server connection was lost; the stream came back after "
                          << (n.gap_ms + 500) / 1000 << " s and the recording went on in " << out.string() << "\n";
        }
    };
    int losses_at_start = 0;
    core.Read([&](const CoreClient::State &s) { losses_at_start = s.losses; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool ended = false, failed = false;
    while (!ended && !failed && std::chrono::steady_clock::now() < deadline) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        size_t seen = 0;
        core.Read([&](const CoreClient::State &s) { seen = s.resumed.size(); });
        core.Wait(
            [&](const CoreClient::State &s) {
                return s.ended.count(key) > 0 || ours(s.record_failures) || s.resumed.size() > seen;
            },
            std::max(left, std::chrono::milliseconds(1)));
        core.Read([&](const CoreClient::State &s) {
            ended = s.ended.count(key) > 0;
            failed = ours(s.record_failures);
            tell_gaps(s);
        });
    }
    core.RawCommand(VIDHUB_CMD_RECORD_STREAM, ids + "enabled=0,");
    // Writing the file's end can fail too; the stream reports it on its next turn.
    if (!failed)
        failed = core.Wait([&](const CoreClient::State &s) { return ours(s.record_failures); },
                           std::chrono::milliseconds(200));
    core.Command(VIDHUB_CMD_CLOSE_STREAM, ids);
    if (failed) {
        std::string why;
        core.Read([&](const CoreClient::State &s) {
            for (const StreamNote &n : s.record_failures)
                if (n.cam == cam && n.file == file && why.empty())
                    why = n.error.empty() ? "the core could not write it" : n.error;
        });
        return failure("recording stopped: " + out.string() + " could not be written (" + why +
                       "); the file holds only what was written before");
    }
    // A connection lost after the stream's last return: the end is missing.
    bool away = false;
    core.Read([&](const CoreClient::State &s) {
        int back = losses_at_start;
        for (const StreamNote &n : s.resumed)
            if (n.cam == cam && n.file == file)
                back = n.losses_before;
        away = s.losses > back;
    });
    if (away && !ended)
        return failure("the connection to the server was lost and the stream had not come back by the end; " +
                       out.string() + " holds the video up to the loss");
    if (ended)
        std::cerr << "hubcli: the stream ended before " << seconds << " s\n";
    return kExitOk;
}

} // namespace


int cmd_record(const Options &o, const std::vector<std::string> &args)
{
    std::vector<std::string> words;
    long long file = 0, seconds = 0;
    bool have_seconds = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        if (a == "--file" || a == "--seconds") {
            long long v = 0;
            if (i + 1 == args.size() || !parse_int(args[i + 1], v) || v < 1 || v > (a == "--file" ? INT32_MAX : 86400))
                return usage_error(a == "--file" ? "--file wants a file id (see 'hubcli files CAMERA')"
                                                 : "--seconds wants whole seconds from 1 to 86400");
            (a == "--file" ? file : seconds) = v;
            have_seconds = have_seconds || a == "--seconds";
            ++i;
        } else if (a.rfind("--", 0) == 0) {
            return usage_error("unknown option of record: " + a);
        } else {
            words.push_back(a);
        }
    }
    if (words.size() != 2 || !have_seconds)
        return usage_error("record wants CAMERA [--file ID] --seconds N OUT.flv|OUT.avi");
    int32_t cam = 0;
    if (!parse_camera(words[0], cam))
        return kExitUsage;
    std::string ext = fs::path(words[1]).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    if (ext == ".mp4")
        return usage_error("the core records FLV and AVI files only; name OUT .flv or .avi");
    if (ext != ".flv" && ext != ".avi")
        return usage_error("OUT must end in .flv or .avi, not '" + words[1] + "'");
    std::error_code ec;
    const fs::path out = fs::absolute(words[1], ec);
    // The core writes into a hidden file beside OUT (same extension, which
    // chooses the container); OUT is replaced only once video has arrived, so
    // a refused stream or a dead server leaves an older OUT as it was.
    const fs::path part = out.parent_path() / ("." + out.stem().string() + ".recording" + ext);
    fs::remove(part, ec);

    const int rc = run_recording(o, cam, static_cast<int32_t>(file), seconds, out, part);
    // The writer is closed now that the core instance is gone.
    const bool wrote = fs::is_regular_file(part, ec) && fs::file_size(part, ec) > 0;
    if (!wrote) {
        fs::remove(part, ec);
        return rc != kExitOk ? rc : failure("no video arrived: " + out.string() + " was not written");
    }
    fs::rename(part, out, ec);
    if (ec)
        return failure("cannot put the recording in place: " + part.string() + " -> " + out.string() + ": " +
                       ec.message());
    return rc;
}

} // namespace hubcli
