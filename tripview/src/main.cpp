// tripview: the player of mobile DVR recordings. With a recording file as
// its argument it lists that file's folder and plays its set at once;
// --help and --version print and exit before any window (or display) exists.
#include "tripview_app.h"

#include <QApplication>
#include <QMessageBox>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {
class TApplication : public QApplication {
public:
    using QApplication::QApplication;
    // A failure that reaches the event loop is shown, and the program goes on.
    bool notify(QObject *receiver, QEvent *event) override
    {
        try {
            return QApplication::notify(receiver, event);
        } catch (const std::exception &e) {
            QMessageBox::critical(nullptr, QString(), QString::fromLocal8Bit(e.what()));
        } catch (...) {
            QMessageBox::critical(nullptr, QString(), QStringLiteral("unknown error"));
        }
        return false;
    }
};

constexpr const char *kUsage = R"(usage: tripview [FILE | FOLDER]

Plays the recording set of FILE (all channels of its day, in step), or lists
the recordings of FOLDER. Without an argument the last folder is listed.

  -h, --help     this text
  -v, --version  the program's version

Keys: Space play/pause; Left/Right 5 s, Shift+Left/Right 1 min; [ ] (- +)
slower, faster; . one step on while paused; F or F11 full screen, Esc leaves it;
S snapshot; M mute; Ctrl+O open folder; 1, 4, 9, 0 pictures 1, 4, 9, 16;
F1 the keys.
)";

// --help and --version, looked at before the application (which needs a
// display) is made: true when one was answered.
bool answered_at_once(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::fputs(kUsage, stdout);
            return true;
        }
        if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
            std::printf("tripview %s\n", DVR_VERSION);
            return true;
        }
    }
    return false;
}
} // namespace

int main(int argc, char **argv)
{
    if (answered_at_once(argc, argv))
        return 0;
    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tripview"));
    TTripviewApp tripview;
    tripview.start();
    const QStringList args = app.arguments();
    if (args.size() > 1)
        tripview.open_file(args.at(1));
    return app.exec();
}
