// tripview: the player of mobile DVR recordings. With a recording file as
// its argument it lists that file's folder and plays its set at once.
#include "tripview_app.h"

#include <QApplication>
#include <QMessageBox>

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
} // namespace

int main(int argc, char **argv)
{
    TApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("tripview"));
    TTripviewApp tripview;
    tripview.start();
    const QStringList args = app.arguments();
    if (args.size() > 1)
        tripview.open_file(args.at(1));
    return app.exec();
}
