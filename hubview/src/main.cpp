// hubview: the operator's live view of a media server. Without options it
// asks for the server and account; --server, --user and --password-file log
// in at once.
#include "hubview_window.h"
#include "password_file.h"
#include "install_layout.h"
#include "texts.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCommandLineParser>
#include <QSettings>

#include <cstdio>
#include <string>

namespace {
// Both parsers, the early one for help and the one in main(), take their options from here, so the
// help text and the real run agree on what is accepted.
void add_options(QCommandLineParser &cl)
{
    cl.addHelpOption();
    cl.addVersionOption();
    cl.addOption({QStringLiteral("server"), QStringLiteral("Media server as host:port."), QStringLiteral("address")});
    cl.addOption({QStringLiteral("user"), QStringLiteral("User name."), QStringLiteral("name")});
    cl.addOption({QStringLiteral("password-file"), QStringLiteral("File whose first line is the password."),
                  QStringLiteral("path")});
    cl.addOption({QStringLiteral("live"), QStringLiteral("Cameras to show live once listed, as ids with commas."),
                  QStringLiteral("ids")});
    cl.addOption({QStringLiteral("lang"),
                  QStringLiteral("Texts in \"en\" or \"zh\" (default: the setting, else the system's)."),
                  QStringLiteral("lang")});
}

// Has to run before a default-made QSettings, because Qt derives the place of the stored settings
// from the organization and application names, and before process(), which prints the name and
// version.
void name_application()
{
    QCoreApplication::setApplicationName(QStringLiteral("hubview"));
    QCoreApplication::setApplicationVersion(QStringLiteral(DVR_VERSION));
    QCoreApplication::setOrganizationName(QStringLiteral("dvrsuite"));
}

// --help and --version need no display: they are answered (and the program
// ends) before the window application, which aborts without one, is made.
void answer_help_at_once(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-h" || arg == "--help" || arg == "-?" || arg == "--help-all" || arg == "-v" || arg == "--version") {
            QCoreApplication core(argc, argv);
            name_application();
            QCommandLineParser cl;
            add_options(cl);
            cl.process(core); // prints and exits
        }
    }
}
} // namespace

int main(int argc, char **argv)
{
    answer_help_at_once(argc, argv);
    QApplication app(argc, argv);
    name_application();
    QCommandLineParser cl;
    add_options(cl);
    cl.process(app);

    QSettings settings;
    // The option is stored, not just used for this run: after one start with --lang zh, a later
    // start without it reads "zh" back.
    if (cl.isSet(QStringLiteral("lang")))
        settings.setValue(QStringLiteral("lang"), cl.value(QStringLiteral("lang")));
    // Comes before the window is built, since widgets fetch their tr() texts while they are
    // constructed.
    hub_install_language(settings.value(QStringLiteral("lang")).toString());
    // Locals are destroyed in reverse order, so the session outlives the window that was handed a
    // reference to it.
    THubSession session(QString::fromStdString(dvr_library_path("libvidhub.so")));
    THubviewWindow window(session, settings);
    window.show();
    if (cl.isSet(QStringLiteral("live"))) {
        // Opened once, when the first camera list arrives.
        QList<int> ids;
        // toInt() gives 0 for text that is no number, so the test drops such parts together with
        // zero and negative ids: "3, x,0,7" leaves 3 and 7.
        for (const QString &id : cl.value(QStringLiteral("live")).split(QLatin1Char(','), Qt::SkipEmptyParts))
            if (const int cam = id.trimmed().toInt(); cam > 0)
                ids.append(cam);
        // Carries the connection: deleting it in the slot cuts the link, so later camera lists
        // open nothing. The link is made before the log-in below so that the first list finds it
        // in place.
        auto *once = new QObject(&window);
        QObject::connect(&session, &THubSession::cameras_changed, once, [&window, ids, once] {
            for (int cam : ids)
                window.show_live(cam);
            once->deleteLater();
        });
    }
    if (cl.isSet(QStringLiteral("server"))) {
        std::string password;
        // Without --password-file the log-in is tried with an empty password. An unreadable file
        // ends the program with code 2, a refused log-in with 1, both before the event loop
        // starts.
        if (cl.isSet(QStringLiteral("password-file")) &&
            !dvr_read_password_file(cl.value(QStringLiteral("password-file")).toStdString(), password)) {
            std::fprintf(stderr, "hubview: cannot read the password file\n");
            return 2;
        }
        if (!window.login(cl.value(QStringLiteral("server")), cl.value(QStringLiteral("user")),
                          QString::fromStdString(password))) {
            std::fprintf(stderr, "hubview: %s\n", qPrintable(session.error()));
            return 1;
        }
    } else {
        window.ask_login();
    }
    return app.exec();
}
