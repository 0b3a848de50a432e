// Program entry of the map window: start-up checks in the order page, lock, socket,
// window; every start-up failure ends the program with exit code 255.
#include "Form_Geoview.h"
#include "command_line.h"
#include "datagram_event.h"
#include "datagram_receiver.h"
#include "help_words.h"
#include "install_layout.h"
#include "single_instance.h"

#include <sys/prctl.h>

#include <csignal>

#include <QApplication>
#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace {

constexpr int kStartFailure = 255;

int fail(const std::string &why)
{
    std::fprintf(stderr, "geoview: %s\n", why.c_str());
    return kStartFailure;
}

QtMessageHandler previous_handler = nullptr;

// While the window is being made, a fatal Qt message (no display, no
// platform plugin, no web engine) ends the program with the start-up code.
void start_up_message(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "geoview: %s\n", qPrintable(message));
        std::_Exit(kStartFailure);
    }
    if (previous_handler)
        previous_handler(type, context, message);
}

constexpr const char *kUsage = R"(usage: geoview <instance name> <language word> <port>

The map window of the player: shows the vehicle's track and position, which
the player sends as datagrams to 127.0.0.1:<port>. The player starts it; one
window runs per instance name. The language word picks the map page
(english or chinese).

  -h, --help     this text
  -v, --version  the program's version
)";


} // namespace

int main(int argc, char *argv[])
{
    if (dvr_answer_help_words(argc, argv, "geoview", DVR_VERSION, kUsage))
        return 0;
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string error;
    const std::optional<geoview::Start_params> params = geoview::parse_start_params(
        geoview::split_command_line(geoview::join_command_line(args)), &error);
    if (!params)
        return fail(error + "\nusage: geoview <instance name> <language word> <port>");

    const std::filesystem::path page = dvr_data_path("gis/" + params->language + ".html");
    if (!std::filesystem::is_regular_file(page))
        return fail("no map page " + page.string());

    const std::unique_ptr<QLockFile> lock = geoview::take_instance_lock(params->instance, &error);
    if (!lock)
        return fail(error);

    // Bound before the window exists: datagrams that come while the page
    // loads wait in the socket.
    const int fd = geoview::open_loopback_udp(params->port, &error);
    if (fd < 0)
        return fail(error);

    previous_handler = qInstallMessageHandler(start_up_message);
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    const bool offline = qEnvironmentVariableIntValue("GEOVIEW_OFFLINE") != 0;
    TGeoview form(QString::fromStdString(page.string()), offline);
    if (params->answer_port) {
        form.set_answer(fd, params->answer_port, params->token);
        // Started by a player that wants answers: the map closes with it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
    // Declared after the form, so its thread ends before the form goes.
    geoview::TDatagram_receiver receiver(fd, [&form](std::string datagram) {
        QCoreApplication::postEvent(&form, new geoview::TDatagram_event(std::move(datagram)));
    });
    QObject::connect(&form, &TGeoview::pageReady, &form, [&receiver] { receiver.start(); });
    form.show();
    qInstallMessageHandler(previous_handler);
    return app.exec();
}
