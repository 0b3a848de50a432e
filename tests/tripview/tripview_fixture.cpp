/*
 * Runs the player program inside a test and keeps a record of what it sends and hears. The fixture
 * empties a work folder, starts the program with the port of its datagram listener and only then
 * hands its log to the player, so the log holds nothing from the start itself. Commands and
 * controls go into one list that has no lock and belongs to the window thread, while reports
 * arrive on the playback thread and have a mutex. A test can double-click a file made by make_set,
 * wait for a report count and then compare the log.
 */
#include "tripview_fixture.h"

#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <QTreeWidget>

#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

void TCallLog::command(int code, const QByteArray &sent, const QByteArray &reply, int result)
{
    // The values fill TCall by position, so they must follow its field order; a library command
    // has no a, b or c and stores zeros.
    calls.append({'L', code, 0, 0, 0, sent, reply, result});
}

void TCallLog::control(int code, int a, int b, int c, const QString &text, int result)
{
    calls.append({'C', code, a, b, c, text.toUtf8(), {}, result});
}

void TCallLog::report(int code, const char *text)
{
    // The text is copied into the entry, so the caller's pointer need not outlive the call; null
    // is kept as empty text.
    std::lock_guard<std::mutex> lock(reports_lock_);
    reports_.append({code, QByteArray(text ? text : "")});
}

QStringList TCallLog::summary(int from) const
{
    QStringList out;
    for (int i = from; i < calls.size(); ++i)
        out << QStringLiteral("%1%2").arg(QChar(calls[i].kind)).arg(calls[i].code);
    return out;
}

QList<TCall> TCallLog::of(char kind, int code) const
{
    QList<TCall> out;
    for (const TCall &c : calls)
        if (c.kind == kind && c.code == code)
            out << c;
    return out;
}

void TCallLog::clear()
{
    calls.clear();
    std::lock_guard<std::mutex> lock(reports_lock_);
    reports_.clear();
}

QList<QPair<int, QByteArray>> TCallLog::reports() const
{
    std::lock_guard<std::mutex> lock(reports_lock_);
    return reports_;
}

int TCallLog::report_count(int code) const
{
    std::lock_guard<std::mutex> lock(reports_lock_);
    int n = 0;
    for (const auto &r : reports_)
        n += r.first == code;
    return n;
}

QList<QTreeWidgetItem *> all_items(QTreeWidget *tree)
{
    QList<QTreeWidgetItem *> out;
    std::function<void(QTreeWidgetItem *)> walk = [&](QTreeWidgetItem *item) {
        out << item;
        for (int i = 0; i < item->childCount(); ++i)
            walk(item->child(i));
    };
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        walk(tree->topLevelItem(i));
    return out;
}

QString fresh_dir(const QString &name)
{
    const QString dir = QStringLiteral(DVR_TEST_TMP "/tripview/") + name;
    QDir(dir).removeRecursively();
    QDir().mkpath(dir);
    return dir;
}

QString bin_dir() { return QStringLiteral(DVR_BIN_DIR); }

bool have_dvrgen() { return QFileInfo(bin_dir() + QStringLiteral("/dvrgen")).isExecutable(); }

QStringList make_set(const QString &dir, const QStringList &args)
{
    QDir().mkpath(dir);
    QProcess gen;
    gen.start(bin_dir() + QStringLiteral("/dvrgen"), QStringList{"--out", dir, "--quiet"} + args);
    // A program that cannot start also makes the wait return false, so a failed start, a run over
    // 120 seconds and a non-zero exit code all give an empty list.
    if (!gen.waitForFinished(120000) || gen.exitCode() != 0) {
        qWarning("dvrgen failed: %s", gen.readAllStandardError().constData());
        return {};
    }
    QStringList files;
    for (const QString &n : QDir(dir).entryList({QStringLiteral("*.h264")}, QDir::Files, QDir::Name))
        files << dir + '/' + n;
    return files;
}

TMapListener::TMapListener()
{
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address lets the system choose a free port, which getsockname then
    // reads back; if a step fails, port_ stays 0.
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port_ = ntohs(a.sin_port);
}

TMapListener::~TMapListener()
{
    if (fd_ >= 0)
        ::close(fd_);
}

QList<QByteArray> TMapListener::drain()
{
    QList<QByteArray> out;
    std::vector<char> buf(65536); // a route datagram is up to 64 KiB
    for (;;) {
        // The socket does not block, so an empty queue ends the loop with an error; a datagram of
        // no bytes gives 0 and is kept as an empty entry.
        const ssize_t n = ::recv(fd_, buf.data(), buf.size(), 0);
        if (n < 0)
            break;
        out << QByteArray(buf.data(), int(n));
    }
    return out;
}

TPlayerFixture::TPlayerFixture(const QString &name, bool libraries)
{
    work = fresh_dir(name + QStringLiteral("-work"));
    TTripviewOptions o;
    // The work folder was emptied just above, so as program folder it holds no libraries.
    o.program_folder = libraries ? bin_dir() : work;
    o.settings_folder = work;
    o.map_port = map.port();
    o.save_folder = work + QStringLiteral("/save");
    app = std::make_unique<TTripviewApp>(o);
    app->start();
    form = app->form();
    player = app->player();
    control = app->control();
    player->set_trace(&log);
    if (!QTest::qWaitForWindowExposed(form))
        qWarning("the main window was not exposed");
}

TPlayerFixture::~TPlayerFixture()
{
    app->form()->close();
    app.reset();
}

bool TPlayerFixture::double_click_file(const QString &file)
{
    const QFileInfo info(file);
    player->list_folder(info.absolutePath());
    auto *tree = child<QTreeWidget>("RzTreeView1");
    for (QTreeWidgetItem *item : all_items(tree)) {
        if (item->data(0, Qt::UserRole).toString() != info.fileName())
            continue;
        tree->scrollToItem(item);
        QCoreApplication::processEvents();
        const QRect r = tree->visualItemRect(item);
        if (r.isEmpty()) {
            qWarning("node %s has no place in the tree", qPrintable(item->text(0)));
            return false;
        }
        // A real double click: press and release, then the second press.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, r.center());
        return true;
    }
    return false;
}

bool TPlayerFixture::wait_reports(int code, int count)
{
    // The count runs from the log's last clear, not from this call, so earlier reports of the same
    // code can end the wait at once.
    return QTest::qWaitFor([&] { return log.report_count(code) >= count; }, 20000);
}

QString clip_success(const TPlayerFixture &fx, const QString &middle)
{
    return QStringLiteral("SUCCESS") + middle +
           QStringLiteral("\nThe clip files are in %1.").arg(fx.player->state().clip_folder);
}
