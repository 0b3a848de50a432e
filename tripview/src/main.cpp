// tripview: the player of mobile DVR recordings. With a recording file as
// its argument it lists that file's folder and plays its set at once;
// --help and --version print and exit before any window (or display) exists.
#include "tripview_app.h"

#include "help_words.h"

#include <QApplication>
#include <QMessageBox>
#include <QStringList>
#include <QTime>

#include <cstdio>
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

constexpr const char *kUsage = R"(usage: tripview [FILE [--at HH:MM:SS] | FOLDER]

Plays the recording set of FILE (all channels of its day, in step), or lists
the recordings of FOLDER. Without an argument the last folder is listed.

  --at HH:MM:SS  start FILE's set at that time of day (unrecorded time: at
                 the next recorded second)
  -h, --help     this text
  -v, --version  the program's version

Keys: Space play/pause; Left/Right 5 s, Shift+Left/Right 1 min; [ ] (- +)
slower, faster; . one step on while paused; F or F11 full screen, Esc leaves it;
S snapshot; M mute; Ctrl+O open folder; 1, 4, 9, 0 pictures 1, 4, 9, 16;
F1 the keys.
)";


// The words after --help/--version: FILE or FOLDER and "--at HH:MM:SS".
struct Words {
    QString path;
    int at_second = -1;
};

// False (with the message on stderr) for words the program does not take.
bool read_words(const QStringList &args, Words &w)
{
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        if (a == QLatin1String("--at")) {
            const QTime t = i + 1 < args.size() ? QTime::fromString(args.at(i + 1), QStringLiteral("HH:mm:ss")) : QTime();
            if (!t.isValid()) {
                std::fputs("tripview: --at wants a time of day as HH:MM:SS\n", stderr);
                return false;
            }
            w.at_second = t.msecsSinceStartOfDay() / 1000;
            ++i;
        } else if (a.startsWith(QLatin1String("--")) || !w.path.isEmpty()) {
            std::fprintf(stderr, "tripview: unexpected argument '%s' (see --help)\n", a.toLocal8Bit().constData());
            return false;
        } else {
            w.path = a;
        }
    }
    if (w.at_second >= 0 && w.path.isEmpty()) {
        std::fputs("tripview: --at goes with a recording FILE\n", stderr);
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char **argv)
{
    if (dvr_answer_help_words(argc, argv, "tripview", DVR_VERSION, kUsage))
        return 0;
    // Read before the application, so a wrong word needs no display either.
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    Words words;
    if (!read_words(args, words))
        return 2;
    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tripview"));
    TTripviewApp tripview;
    tripview.start();
    if (!words.path.isEmpty())
        tripview.open_file(words.path, words.at_second);
    return app.exec();
}
