// mediasim: a media server for one machine. It serves the recording sets of
// a folder as cameras with recorded files over the text line protocol of the
// media client core, so that tests and people can try the core's on-line half.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "direct_camera.h"
#include "listener.h"
#include "media_listener.h"
#include "p2p_frames.h"
#include "talk_relay.h"

namespace {

// Turns the command line into running ports. main parses the options, checks them against the
// scanned catalogue, opens the command port and the media port and, if asked, the direct camera's
// port, prints the addresses and then stays in Server::Run until it returns. The catalogue, users,
// agents and log sit in one Shared object that the servers work on, so it is filled before they
// start. The order matters: the camera checks need the scan, and the addresses can be printed only
// after the ports are bound. A bad option ends the program with code 2, a port that cannot be
// opened with code 1.
constexpr const char *kUsage = R"(usage: mediasim --root DIR [options]

Serves the recording sets under DIR as a media server: every channel of every
set is a camera, every recording file of a channel one of its recorded files.
Prints "listening on HOST:PORT" as its first line and "media on HOST:PORT"
(the port of streams and downloads) as its second; control lines on stdin:
redt ADDR, send MESSAGE, flood N MESSAGE, drop, clients, rescan, agents,
agent CAMID LINE, streams, shuffle on|off, cut N|off, quit. With --direct-port a third line
"direct on HOST:PORT" names the port of the simulated direct camera.

  --port N            port to listen on; 0 lets the system choose (0)
  --media-port N      port of streams and downloads; 0 lets the system choose (0)
  --bind ADDR         address to listen on (127.0.0.1)
  --user NAME:PASS    a user that may log in (repeatable)
  --users FILE        users from a file, one NAME:PASS a line
                      (without --user and --users: admin:admin)
  --no-scramble       do not scramble the lines
  --groups MODE       device groups: folder (one per folder), set (one per
                      recording set) or one (folder)
  --redirect ADDR     send "redt ADDR" to every client after its login
  --max-clients N     clients served at once, on each port (256)
  --upload-dir DIR    where uploaded files are kept (uploads)
  --upload-limit N    bytes one upload may have (33554432)
  --talk-dir DIR      keep the talk audio that clients send to a camera in
                      DIR/talk-CAM.amr (AMR-NB; .awb for AMR-WB), a file
                      ffmpeg plays (without it talk audio is only logged)
  --shuffle-blocks    send the blocks of named-file downloads out of order
  --cut-downloads N   close the download connections that pass N bytes,
                      until one has been cut (a test of reconnecting clients)
  --direct-port N     also act as a direct camera on port N (0: the system
                      chooses): challenge, login, and a camera's live video
                      in scrambled P2P frames; camera commands are logged
  --direct-camera ID  the catalogue camera whose live video the direct
                      camera streams (the first camera)
  --direct-user NAME:PASS  the direct camera's user (admin:admin)
  --agent-camera USER:CAMID[:TITLE]  a camera whose agent logs in as USER
                      (the password is USER's of --user/--users) and pushes
                      its live video, relayed to the clients that watch
                      camera CAMID (repeatable; listed in the device group
                      "agent cameras", online while its agent is logged in)
  --vendor-camera ID  the live video of catalogue camera ID is a vendor-format
                      stream: a 40-byte stream header in a type-14 info
                      record (kind 4) before every key frame, and an MPEG
                      program stream of the H.264 video in type-6 frames
                      (repeatable)
  --silent-camera ID  the live request for catalogue camera ID is accepted
                      but no frame is ever sent, as from a camera without
                      signal (repeatable)
  --audio CODE:FILE   live streams and played files carry FILE's bytes, coded
                      audio of audio type CODE (26 A-law, 34 G.726, 38 AMR-NB,
                      16 MP3, 19 AAC, 71 IMA ADPCM, ...), as type-15 frames of
                      at most 2,048 bytes, one before each video frame, instead
                      of the channels' own audio; live streams loop the file
  --log FILE          append the log to FILE instead of stderr
  --help              this text
  --version           the program's version
)";

// Used for bad options and failed set-up. std::exit does not destroy main's local objects, so call
// it only while nothing that needs an orderly stop is running.
[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "mediasim: %s\n", message.c_str());
    std::exit(2);
}

// The range is inclusive at both ends. A value that fails ends the program through die, so callers
// can cast the result to the narrower type their range fits without another check.
long long to_number(std::string_view opt, const std::string &v, long long lo, long long hi)
{
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    // Each test catches a different input. For "" strtoll stops at once on the closing zero and
    // gives 0, so without v.empty() an empty port would pass as 0. "80x" leaves *end at the x. A
    // number too large for long long sets errno, which is why errno is cleared before the call.
    if (v.empty() || *end || errno || n < lo || n > hi)
        die(std::string(opt) + ": not a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ": " +
            v);
    return n;
}

// Raises the descriptor limit as far as allowed and returns how many clients
// fit under it (a few descriptors stay for the listener, stdio and the log).
size_t clients_that_fit(size_t wanted)
{
    rlimit lim{};
    if (getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return wanted;
    // Going from the soft to the hard limit needs no privilege. The result of setrlimit is not
    // tested; the limit is read again instead, so the sum below uses whatever is really in force.
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
        getrlimit(RLIMIT_NOFILE, &lim);
    }
    constexpr rlim_t kReserved = 16;
    // With 768 wanted and a limit of 1024, 768 + 16 fits and 768 is returned. With a limit of 256
    // the next line returns 240.
    if (lim.rlim_cur == RLIM_INFINITY || lim.rlim_cur >= wanted + kReserved)
        return wanted;
    // The values are unsigned, so a limit of 16 or less would wrap to a huge number if it were
    // subtracted blindly; such a limit gives 1.
    return lim.rlim_cur > kReserved ? static_cast<size_t>(lim.rlim_cur - kReserved) : 1;
}

// Carries the stop request from the signal handler to the server loop: the handler writes to end 1
// and Server::Run gets end 0. It is global because a signal handler takes no argument of its own.
int g_stop_pipe[2] = {-1, -1};

// May interrupt the program at any instruction, so it does nothing but write, which is allowed in
// a signal handler. Logging, allocating or taking a lock here could deadlock.
void on_stop_signal(int)
{
    // write may change errno, and the interrupted code may be just about to read it after a failed
    // call of its own.
    const int saved = errno;
    const char b = 1;
    // The result can be ignored: if the pipe is full, earlier bytes are still waiting in it and
    // the stop request is not lost.
    [[maybe_unused]] const ssize_t n = ::write(g_stop_pipe[1], &b, 1);
    errno = saved;
}

void install_signals()
{
    // The pipe must exist before the handlers are set, as they write to it. O_NONBLOCK keeps the
    // handler from hanging on a full pipe, and O_CLOEXEC keeps the ends out of programs started by
    // exec.
    if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        die(std::string("cannot create a pipe: ") + std::strerror(errno));
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a socket whose client has gone would otherwise kill the whole process; now the
    // write fails with EPIPE and only that connection is affected.
    signal(SIGPIPE, SIG_IGN);
}

} // namespace

// Options are collected first and applied after the loop, so their order on the command line does
// not matter, except that a repeated single-value option keeps its last value and --help or
// --version ends the run where it stands.
int main(int argc, char **argv)
{
    using namespace mediasim;
    std::string root, bind_host = "127.0.0.1", log_file;
    int port = 0, media_port = 0;
    uint64_t cut_downloads = 0;
    MediaOptions media_options;
    size_t max_clients = Server::kDefaultMaxClients;
    GroupMode groups = GroupMode::folder;
    std::vector<std::string> user_entries, user_files, agent_entries;
    Options options;
    int direct_port = -1; // -1: no direct camera
    int32_t direct_camera = 0;
    std::string direct_user = "admin:admin";

    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        // This reference stays on the option's name even after value() has moved i on, so messages
        // still name the option. It holds because args does not grow during the loop.
        const std::string &a = args[i];
        // Takes the following argument and advances i past it, so call it once for each value an
        // option has. It does not look at the text: in "--root --port" the folder would be
        // "--port".
        const auto value = [&]() -> const std::string & {
            if (i + 1 >= args.size())
                die(a + " needs a value");
            return args[++i];
        };
        if (a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::fputs("mediasim " DVR_VERSION "\n", stdout);
            return 0;
        } else if (a == "--root") {
            root = value();
        } else if (a == "--port") {
            port = static_cast<int>(to_number(a, value(), 0, 65535));
        } else if (a == "--media-port") {
            media_port = static_cast<int>(to_number(a, value(), 0, 65535));
        } else if (a == "--upload-dir") {
            media_options.uploads.folder = value();
            if (media_options.uploads.folder.empty())
                die("--upload-dir: a folder");
        } else if (a == "--talk-dir") {
            media_options.talk_dir = value();
            if (media_options.talk_dir.empty())
                die("--talk-dir: a folder");
        } else if (a == "--upload-limit") {
            media_options.uploads.max_bytes = static_cast<uint64_t>(to_number(a, value(), 1, 1LL << 32));
        } else if (a == "--shuffle-blocks") {
            media_options.shuffle = true;
        } else if (a == "--cut-downloads") {
            cut_downloads = static_cast<uint64_t>(to_number(a, value(), 1, 1LL << 40));
        } else if (a == "--bind") {
            bind_host = value();
        } else if (a == "--user") {
            user_entries.push_back(value());
        } else if (a == "--users") {
            user_files.push_back(value());
        } else if (a == "--no-scramble") {
            options.scramble = false;
        } else if (a == "--groups") {
            const std::string &m = value();
            if (m == "folder")
                groups = GroupMode::folder;
            else if (m == "set")
                groups = GroupMode::set;
            else if (m == "one")
                groups = GroupMode::one;
            else
                die("--groups: folder, set or one, not \"" + m + "\"");
        } else if (a == "--redirect") {
            options.redirect = value();
            // The address list is sent as part of a text line, where a blank or a line break would
            // end it early.
            if (options.redirect.empty() || options.redirect.find_first_of(" \n\r") != std::string::npos)
                die("--redirect: an address list without blanks");
        } else if (a == "--max-clients") {
            max_clients = static_cast<size_t>(to_number(a, value(), 1, 10000));
        } else if (a == "--direct-port") {
            direct_port = static_cast<int>(to_number(a, value(), 0, 65535));
        } else if (a == "--direct-camera") {
            // The range starts at 1, which leaves 0 free to mean that no camera was named and the
            // first one is to be used.
            direct_camera = static_cast<int32_t>(to_number(a, value(), 1, INT32_MAX));
        } else if (a == "--direct-user") {
            direct_user = value();
            // The split further down relies on this colon. The default "admin:admin" has one as
            // well.
            if (direct_user.find(':') == std::string::npos)
                die("--direct-user: NAME:PASS");
        } else if (a == "--agent-camera") {
            agent_entries.push_back(value());
        } else if (a == "--vendor-camera") {
            media_options.vendor_cameras.insert(static_cast<int32_t>(to_number(a, value(), 1, INT32_MAX)));
        } else if (a == "--silent-camera") {
            media_options.silent_cameras.insert(static_cast<int32_t>(to_number(a, value(), 1, INT32_MAX)));
        } else if (a == "--audio") {
            std::string why;
            if (!load_stream_audio(value(), media_options.audio, why))
                die("--audio: " + why);
        } else if (a == "--log") {
            log_file = value();
        } else {
            die("unknown option \"" + a + "\" (--help lists them)");
        }
    }
    if (root.empty())
        die("--root DIR is needed (--help lists the options)");

    Shared shared;
    // This is a copy, so the options must be complete by now; later changes to the local variable
    // would not reach the servers.
    shared.options = options;
    if (!log_file.empty() && !shared.log.OpenFile(log_file))
        die("cannot open the log file " + log_file + ": " + std::strerror(errno));
    std::string error;
    for (const auto &e : user_entries)
        if (!shared.users.Add(e, error))
            die("--user: " + error);
    for (const auto &f : user_files)
        if (!shared.users.Load(f, error))
            die("--users: " + error);
    std::vector<std::string> warnings;
    // Problems that do not stop the scan are collected in warnings and logged later, when the
    // ports are open. A failed scan ends the program.
    if (!shared.catalog.Scan(root, groups, error, warnings))
        die("--root: " + error);
    for (const auto &e : agent_entries) {
        if (!shared.agents.Add(e, error))
            die("--agent-camera: " + error);
        // back() is the entry that Add has just stored. A media request looks among the agent
        // cameras before the catalogue, so a shared id would hide the recorded camera; the program
        // refuses to start instead. The test needs the finished scan above.
        if (shared.catalog.FindCamera(shared.agents.cameras().back().id))
            die("--agent-camera: camera " + std::to_string(shared.agents.cameras().back().id) +
                " is a camera of the recordings");
    }

    // Without this check a mistyped id would simply have no effect, and a test relying on it would
    // run against an ordinary camera.
    for (const int32_t id : media_options.vendor_cameras)
        if (!shared.catalog.FindCamera(id))
            die("--vendor-camera: no camera " + std::to_string(id) + " in the catalogue");
    for (const int32_t id : media_options.silent_cameras)
        if (!shared.catalog.FindCamera(id))
            die("--silent-camera: no camera " + std::to_string(id) + " in the catalogue");

    // Done before the ports open. A signal that comes between here and Run leaves its byte in the
    // pipe, where it stays until the loop reads it.
    install_signals();
    Server server(shared);
    // Both ports serve up to max_clients; the media side also opens one file per stream.
    if (const size_t fit = clients_that_fit(max_clients * 3) / 3; fit < max_clients) {
        warnings.push_back("the descriptor limit allows only " + std::to_string(fit) + " clients on each port");
        // A very low limit can make fit 0, so at least one client is kept on each port.
        max_clients = std::max<size_t>(fit, 1);
    }
    server.set_max_clients(max_clients);
    server.set_root(root, groups);
    // MediaServer keeps references to shared and media_options, not copies, so both have to
    // outlive it. They do, since they are declared earlier in main.
    MediaServer media(shared, media_options);
    media.set_max_clients(max_clients);
    media.set_cut(cut_downloads);
    // If the first Listen fails the second is not tried, so error holds the message of the port
    // that failed.
    if (!server.Listen(bind_host, port, error) || !media.Listen(bind_host, media_port, error)) {
        std::fprintf(stderr, "mediasim: %s\n", error.c_str());
        return 1;
    }
    // Read back from the socket, because with --media-port 0 the number is known only after
    // binding. It has to be set before Run begins to serve clients.
    shared.media_port = media.port();
    server.set_media(&media);
    std::unique_ptr<DirectCamera> direct;
    if (direct_port >= 0) {
        const auto &cams = shared.catalog.cameras();
        // The pointer is null for an unknown id and also when no id was given and the catalogue is
        // empty. Both end the program, but only when --direct-port was used.
        const Camera *cam = direct_camera ? shared.catalog.FindCamera(direct_camera)
                                          : (cams.empty() ? nullptr : &cams[0]);
        if (!cam)
            die("--direct-camera: no such camera in the catalogue");
        DirectCameraSpec spec;
        // The same file list that MediaSession::Live builds for a camera, so the direct camera
        // draws on the same recordings as the media port.
        for (const RecFile &f : cam->files)
            spec.files.push_back(spec_of(*cam, f));
        spec.frame_rate = cam->frame_rate > 0 ? cam->frame_rate : MediaSession::kDefaultFrameRate;
        // Only the first colon divides the entry: "a:b:c" is user "a" with password "b:c".
        const size_t colon = direct_user.find(':');
        spec.user = direct_user.substr(0, colon);
        spec.password = direct_user.substr(colon + 1);
        spec.challenge_key = vh::p2p_challenge_key();
        spec.seed_constant = vh::p2p_seed_constant();
        direct = std::make_unique<DirectCamera>(std::move(spec), shared.log);
        if (!direct->Listen(bind_host, direct_port, error)) {
            std::fprintf(stderr, "mediasim: %s\n", error.c_str());
            return 1;
        }
        shared.log.Line("server",
                        "direct camera on " + direct->address() + " streams camera " + std::to_string(cam->id));
    }
    std::printf("listening on %s\nmedia on %s\n", server.address().c_str(), media.address().c_str());
    if (direct)
        std::printf("direct on %s\n", direct->address().c_str());
    // When stdout is a pipe the C library holds the lines back in its buffer. A program waiting
    // for the port numbers would then wait in vain while Run is serving.
    std::fflush(stdout);

    for (const auto &w : warnings)
        shared.log.Line("server", w);
    // Tested after --user and --users are both loaded, so a users file without entries also leads
    // to the default user. It comes before the agent check below, which then accepts agents that
    // log in as admin.
    if (shared.users.empty()) {
        std::string unused;
        shared.users.Add("admin:admin", unused);
        shared.log.Line("server", "no users given: user \"admin\" with password \"admin\" may log in");
    }
    // Only a log line, not an error: the camera stays listed and the rest of the server works
    // without its agent.
    for (const AgentCamera &cam : shared.agents.cameras())
        if (!shared.users.Has(cam.user))
            shared.log.Line("server", "agent camera " + std::to_string(cam.id) + ": no user \"" + cam.user +
                                          "\" (--user), so its agent cannot log in");
    shared.log.Line("server", "listening on " + server.address() + ", media on " + media.address() + ", " +
                                  std::to_string(shared.catalog.cameras().size()) + " cameras with " +
                                  std::to_string(shared.catalog.file_count()) + " files from " + root +
                                  (options.scramble ? ", lines scrambled" : ", lines plain"));
    // The port has been bound since Listen, which is how its address could be printed before the
    // camera starts its work.
    if (direct)
        direct->Start();
    // Blocks for the rest of the program's life. The media port has no loop of its own: it is
    // served from this one through the pointer given to set_media.
    server.Run(g_stop_pipe[0]);
    // Stopped explicitly while shared and its log, which the direct camera was given, still exist.
    if (direct)
        direct->Stop();
    return 0;
}
