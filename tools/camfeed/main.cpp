// camfeed, a camera on the command line: it logs in to the server as a camera
// through the core's camera agent (libvidhub.so, vidhub_cam.h), publishes a
// recording set's channel or a raw H.264 file whenever a client wants its
// video, and prints the events and camera commands it receives.
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "events.h"
#include "password_file.h"
#include "frame_source.h"
#include "publisher.h"
#include "vidhub_cam.h"

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

const char kUsage[] = "usage: camfeed --server HOST:PORT --user NAME [--password-file FILE]\n"
                      "               (--set DIR --channel N | --h264 FILE [--fps N])\n"
                      "The password is read from the first line of FILE, else from the environment\n"
                      "variable CAMFEED_PASSWORD. Stops on Ctrl-C.\n";

// Set by the signal handler and by the agent's thread, and polled by run.
std::atomic<bool> g_stop{false};

void on_signal(int) { g_stop = true; }

int usage_error(const std::string &message)
{
    std::cerr << "camfeed: " << message << "\n" << kUsage;
    return kExitUsage;
}

// Takes digits only, so signs and spaces are refused. At most nine digits keeps the number within
// 999,999,999, which std::stoi can hold in an int. An out-of-range number is still written to
// value, so callers must go by the result.
bool parse_number(const std::string &text, int low, int high, int &value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
        return false;
    value = std::stoi(text);
    return value >= low && value <= high;
}

// Shared between main and the agent callback (the agent's thread).
struct Host {
    // Held from the change of the channel set until Start or Stop returns, so the publisher
    // follows the set in the same order.
    std::mutex lock;
    camfeed::ChannelSet channels;
    // Not owned: it points to a local of run. It must be set before the agent's setup, because a
    // start or stop event uses it at once.
    camfeed::Publisher *publisher = nullptr;
    std::atomic<bool> refused{false};
};

void on_agent_event(void *user, int32_t code, const void *data, int32_t len)
{
    Host *host = static_cast<Host *>(user);
    // The data comes with a length, so it is copied by that length and not up to a zero byte.
    // Events without data give an empty text.
    const std::string text = data ? std::string(static_cast<const char *>(data), len) : std::string();
    std::cout << camfeed::event_line(code, text) << std::endl;
    std::lock_guard<std::mutex> lk(host->lock);
    switch (host->channels.Apply(code, text)) {
    case camfeed::ChannelSet::Change::start:
        host->publisher->Start();
        break;
    case camfeed::ChannelSet::Change::stop:
        host->publisher->Stop();
        break;
    case camfeed::ChannelSet::Change::none:
        break;
    }
    if (code == VIDHUB_CAM_EV_LOGIN_REFUSED) {
        // Set before g_stop, so that run finds the reason once it leaves its loop.
        host->refused = true;
        g_stop = true;
    }
}

// Copies a text into a fixed field and zeroes the rest. A text of exactly N bytes is accepted and
// fills the field with no terminating zero.
template <size_t N>
bool put_text(char (&field)[N], const std::string &text)
{
    if (text.size() > N)
        return false;
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), text.size());
    return true;
}

int run(int argc, char **argv)
{
    std::string server, user, password_file, set_dir, h264;
    int channel = 0, fps = 25;
    bool have_channel = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::cout << kUsage;
            return 0;
        }
        if (a == "--version" || a == "-v") {
            std::cout << "camfeed " DVR_VERSION "\n";
            return 0;
        }
        // Tested before the value is fetched, so both "--password X" and "--password=X" get this
        // explanation and not the one for an unknown option.
        if (a == "--password" || a.rfind("--password=", 0) == 0)
            return usage_error("the password is not taken on the command line (others can read it there); "
                               "use --password-file FILE or the environment variable CAMFEED_PASSWORD");
        // The options handled from here on all take a value, so an argument in last place is an
        // error, known or not.
        if (i + 1 >= argc)
            return usage_error("unknown option or missing value: " + a);
        const std::string v = argv[++i];
        if (a == "--server") {
            server = v;
        } else if (a == "--user") {
            user = v;
        } else if (a == "--password-file") {
            password_file = v;
        } else if (a == "--set") {
            set_dir = v;
        } else if (a == "--h264") {
            h264 = v;
        } else if (a == "--channel") {
            if (!parse_number(v, 1, 35, channel))
                return usage_error("--channel wants a number from 1 to 35, not '" + v + "'");
            have_channel = true;
        } else if (a == "--fps") {
            if (!parse_number(v, 1, 120, fps))
                return usage_error("--fps wants a number from 1 to 120, not '" + v + "'");
        } else {
            return usage_error("unknown option " + a);
        }
    }
    if (server.empty() || user.empty())
        return usage_error("--server and --user are needed");
    // Exactly one source must be complete. Both sides are true when neither is given and false
    // when both are, and each of these is refused. --set without --channel counts as not given.
    if (h264.empty() == (set_dir.empty() || !have_channel))
        return usage_error("give either --set DIR --channel N or --h264 FILE");

    std::string password;
    if (!password_file.empty()) {
        if (!dvr_read_password_file(password_file, password)) {
            std::cerr << "camfeed: cannot read the password file " << password_file << "\n";
            return kExitFailed;
        }
    } else if (const char *env = std::getenv("CAMFEED_PASSWORD")) {
        // With neither a password file nor the variable, the password stays empty and the login is
        // tried with that.
        password = env;
    }

    std::string error;
    // Opened before the agent is created, so a bad folder or file ends the program without a
    // login.
    std::unique_ptr<camfeed::FrameSource> source = h264.empty() ? camfeed::open_set_channel(set_dir, channel, error)
                                                                : camfeed::open_h264_file(h264, fps, error);
    if (!source) {
        std::cerr << "camfeed: " << error << "\n";
        return kExitFailed;
    }

    TCamSetup setup{};
    if (!put_text(setup.user, user) || !put_text(setup.password, password) || !put_text(setup.servers, server))
        return usage_error("user name and password take at most 32 bytes, the server 256");

    ICam_core_intf *agent = nullptr;
    create_cam_core_intf(&agent);
    if (!agent) {
        std::cerr << "camfeed: the camera agent could not be created\n";
        return kExitFailed;
    }
    Host host;
    {
        camfeed::Publisher publisher(agent, std::move(source));
        {
            std::lock_guard<std::mutex> lk(host.lock);
            host.publisher = &publisher;
        }
        // Events may arrive on the agent's thread as soon as setup is called, so host and
        // publisher are complete by then.
        setup.user_data = &host;
        setup.callback = &on_agent_event;
        std::signal(SIGINT, on_signal);
        std::signal(SIGTERM, on_signal);
        agent->lpVtbl->setup(agent, &setup);
        // Polled because a signal handler may do little more than set a flag. Stopping can take up
        // to about 100 ms.
        while (!g_stop)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // No callback after close: the publisher can go.
        agent->lpVtbl->close(agent);
        std::cout << "frames sent: " << publisher.sent() << std::endl;
    }
    // The publisher was given the agent, so it is destroyed at the end of the block above, before
    // the agent is released.
    agent->lpVtbl->Release(agent);
    // A stop by signal is a normal end with 0, while a refused login gives 1, so scripts can tell
    // them apart.
    return host.refused ? kExitFailed : 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        std::cerr << "camfeed: " << e.what() << "\n";
        return kExitFailed;
    }
}
