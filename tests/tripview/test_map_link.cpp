// The map window's link with the player: the day's route sent to the map
// (read by dvrtool's track reader), the seeks the map asks for with its
// token, a set without position, and the map closing with the player.
#include "tripview_fixture.h"

#include "map_command.h"
#include "map_route.h"

#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QStringList kSmall{"--size", "176x144", "--fps-char", "5", "--audio", "none"};

// Sends one datagram to 127.0.0.1:port, as the map does.
void send_to(int port, const std::string &text)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::sendto(fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    ::close(fd);
}

// The route parts among the datagrams, in order.
std::vector<geoview::Route_part> route_parts(const QList<QByteArray> &datagrams)
{
    std::vector<geoview::Route_part> parts;
    for (const QByteArray &d : datagrams)
        if (d.startsWith("route "))
            if (auto p = geoview::parse_route_part(std::string_view(d.constData(), size_t(d.size()))))
                parts.push_back(*p);
    return parts;
}

// Waits for route datagrams on the map channel; those that came, in order.
std::vector<geoview::Route_part> wait_route_parts(TMapListener &map)
{
    std::vector<geoview::Route_part> parts;
    QTest::qWaitFor(
        [&] {
            for (auto &p : route_parts(map.drain()))
                parts.push_back(std::move(p));
            return !parts.empty();
        },
        5000);
    return parts;
}

// Seconds and positions of `dvrtool track --csv` with a position, the first of each second.
QList<QByteArray> dvrtool_positions(const QString &file)
{
    QProcess tool;
    tool.start(bin_dir() + "/dvrtool", {"track", file, "--csv", "-"});
    if (!tool.waitForFinished(60000) || tool.exitCode() != 0)
        return {};
    QList<QByteArray> out;
    QByteArray last_second;
    for (const QByteArray &line : tool.readAllStandardOutput().split('\n').mid(1)) {
        const QList<QByteArray> cells = line.split(',');
        if (cells.size() < 4 || cells[2].toDouble() == 0 || cells[3].toDouble() == 0)
            continue;
        const QByteArray second = cells[0].mid(11, 8); // HH:MM:SS of the ISO time
        if (second == last_second)
            continue;
        last_second = second;
        out << second + ' ' + cells[2] + ' ' + cells[3];
    }
    return out;
}

QByteArray point_text(const geoview::Route_point &p)
{
    char text[64];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %.7f %.7f", p.second / 3600, p.second / 60 % 60, p.second % 60,
                  p.latitude, p.longitude);
    return text;
}

int seek_second(const TCall &c)
{
    const double pos = c.text.mid(4).chopped(1).toDouble(); // "pos=…,"
    return int(pos * 864.0);
}

} // namespace

class TestMapLink : public QObject {
    Q_OBJECT
private slots:
    void route_holds_every_position_of_the_day();
    void right_token_seeks_wrong_token_is_ignored();
    void set_without_position_sends_an_empty_route();
    void map_closes_with_the_player();
    void real_map_window_answers_and_closes_with_the_player();
};

void TestMapLink::route_holds_every_position_of_the_day()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    // Two files with a gap between them: the route spans both.
    const QStringList files = make_set(
        fresh_dir("maplink-route/set"),
        kSmall + QStringList{"--channels", "2", "--length", "40", "--files", "2", "--gap", "20"});
    QCOMPARE(files.size(), 4);
    TPlayerFixture fx("maplink-route");
    TMapLink &link = fx.player->map_link();
    QSignalSpy ready(&link, &TMapLink::routeReady);
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(ready.wait(20000));
    QCOMPARE(ready.takeFirst().at(0).toInt(), 80);

    // The route the player keeps is dvrtool's track, position by position.
    const QList<QByteArray> expected = dvrtool_positions(files[0]);
    QCOMPARE(expected.size(), 80);
    QList<QByteArray> kept;
    for (const auto &p : link.route())
        kept << point_text(p);
    QCOMPARE(kept, expected);

    // And every point reaches the map, in parts of one route.
    std::vector<geoview::Route_part> parts;
    parts = wait_route_parts(fx.map);
    QVERIFY(!parts.empty());
    QCOMPARE(parts.size(), size_t(1));
    QCOMPARE(parts[0].parts, 1);
    QCOMPARE(parts[0].points.size(), link.route().size());
    for (size_t i = 0; i < parts[0].points.size(); ++i)
        QCOMPARE(point_text(parts[0].points[i]), kept[int(i)]);

    // "ready" from the map with the token: the route again; stopping: no route.
    send_to(link.answer_port(), geoview::ready_message(link.token()));
    parts = wait_route_parts(fx.map);
    QVERIFY(!parts.empty());
    QCOMPARE(parts[0].points.size(), link.route().size());
    fx.player->stop();
    parts = route_parts(fx.map.drain());
    QCOMPARE(parts.size(), size_t(1));
    QCOMPARE(parts[0].parts, 0); // RouteClear: nothing to click on
}

void TestMapLink::right_token_seeks_wrong_token_is_ignored()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("maplink-seek/set"),
                                       kSmall + QStringList{"--channels", "1", "--length", "60"});
    TPlayerFixture fx("maplink-seek");
    TMapLink &link = fx.player->map_link();
    // Before any recording is open a click asks for nothing.
    send_to(link.answer_port(), geoview::seek_message(link.token(), 22.5083333, 113.9));
    QSignalSpy asked(&link, &TMapLink::seekAsked);
    QSignalSpy ready(&link, &TMapLink::routeReady);
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    if (ready.isEmpty())
        QVERIFY(ready.wait(20000));
    QVERIFY(asked.isEmpty());
    const auto &route = link.route();
    QCOMPARE(route.size(), size_t(60));
    const geoview::Route_point wrong_place = route[10], right_place = route[45];
    QVERIFY(wrong_place.latitude != right_place.latitude || wrong_place.longitude != right_place.longitude);

    const int seeks_before = fx.log.of('L', DVR_CMD_SEEK).size();
    std::string other_token = link.token();
    other_token[0] = other_token[0] == 'a' ? 'b' : 'a';
    // Wrong token, no token, then the right one: only the last seeks, and
    // the datagrams are taken in the order they came.
    send_to(link.answer_port(), geoview::seek_message(other_token, wrong_place.latitude, wrong_place.longitude));
    send_to(link.answer_port(), "seek latitude=22.5,longitude=113.9,");
    // Slightly beside the route: the nearest point is still its second.
    send_to(link.answer_port(),
            geoview::seek_message(link.token(), right_place.latitude + 1e-6, right_place.longitude - 1e-6));
    QTRY_COMPARE_WITH_TIMEOUT(asked.size(), 1, 5000);
    QCOMPARE(asked.at(0).at(0).toInt(), right_place.second);
    const QList<TCall> seeks = fx.log.of('L', DVR_CMD_SEEK);
    QCOMPARE(seeks.size(), seeks_before + 1);
    QCOMPARE(seek_second(seeks.last()), right_place.second);
    fx.player->stop();
    // No recording open: the right token asks for nothing either.
    send_to(link.answer_port(), geoview::seek_message(link.token(), right_place.latitude, right_place.longitude));
    send_to(link.answer_port(), geoview::ready_message(link.token()));
    QVERIFY(!wait_route_parts(fx.map).empty()); // the ready came through after it
    QCOMPARE(asked.size(), 1);
    QCOMPARE(fx.log.of('L', DVR_CMD_SEEK).size(), seeks_before + 1);
}

void TestMapLink::set_without_position_sends_an_empty_route()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(
        fresh_dir("maplink-zero/set"),
        kSmall + QStringList{"--channels", "1", "--length", "10", "--lat", "0", "--lon", "0", "--radius", "0"});
    QCOMPARE(read_route(files[0]).size(), size_t(0));
    TPlayerFixture fx("maplink-zero");
    TMapLink &link = fx.player->map_link();
    QSignalSpy ready(&link, &TMapLink::routeReady);
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(ready.wait(20000));
    QCOMPARE(ready.at(0).at(0).toInt(), 0);
    std::vector<geoview::Route_part> parts;
    parts = wait_route_parts(fx.map);
    QVERIFY(!parts.empty());
    QCOMPARE(parts.size(), size_t(1));
    QCOMPARE(parts[0].parts, 1);
    QVERIFY(parts[0].points.empty()); // the map says "no position"
    QSignalSpy asked(&link, &TMapLink::seekAsked);
    send_to(link.answer_port(), geoview::seek_message(link.token(), 22.5, 113.9));
    send_to(link.answer_port(), geoview::ready_message(link.token()));
    QVERIFY(!wait_route_parts(fx.map).empty());
    QCOMPARE(asked.size(), 0);
}

void TestMapLink::map_closes_with_the_player()
{
    TPlayerFixture fx("maplink-close", false); // the program folder is fx.work
    // A stand-in map window that would run for a minute and says when it ends.
    QFile script(fx.work + "/geoview");
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/pid.txt\"\nexec sleep 60\n");
    script.close();
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    QVERIFY(fx.player->start_map_window());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(fx.work + "/pid.txt"), 10000);
    QVERIFY(fx.player->map_link().window_running());
    QVERIFY(fx.player->start_map_window()); // a second press keeps the same window
    QFile pid_file(fx.work + "/pid.txt");
    QVERIFY(pid_file.open(QIODevice::ReadOnly));
    const QByteArray pid = pid_file.readAll().trimmed();
    QVERIFY(QFile::exists("/proc/" + pid));
    fx.player->shutdown();
    QVERIFY(!fx.player->map_link().window_running());
    QTRY_VERIFY_WITH_TIMEOUT(
        !QFile::exists("/proc/" + pid + "/cmdline") || QFile("/proc/" + pid + "/cmdline").size() == 0, 5000);
}

// The real map window: started with the answer port and the token, it says
// "ready" when its page is up (the route then goes to it), and it ends when
// the player shuts down.
void TestMapLink::real_map_window_answers_and_closes_with_the_player()
{
    if (!QFile::exists(bin_dir() + "/geoview") || !QFile::exists(bin_dir() + "/gis/english.html"))
        QSKIP("geoview is not built");
    // A map port of the system's, free again for the map to bind.
    int port = 0;
    {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        QVERIFY(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0);
        QVERIFY(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0);
        port = ntohs(a.sin_port);
        ::close(fd);
    }
    // The map's instance lock goes into a folder of this test, away from
    // any other map window of the machine; its page stays offline.
    const QString runtime = fresh_dir("maplink-real/runtime");
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    qputenv("GEOVIEW_OFFLINE", "1");
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-logging");
    TPlayerOptions options;
    options.library_folder = bin_dir();
    options.map_port = port;
    options.save_folder = fresh_dir("maplink-real/save");
    TPlayerManager player(nullptr, options);
    QVERIFY(player.start(false));
    TMapLink &link = player.map_link();
    QSignalSpy ready(&link, &TMapLink::mapReady);
    QVERIFY(player.start_map_window());
    QVERIFY(link.window_running());
    QVERIFY(ready.wait(90000));
    player.shutdown();
    QVERIFY(!link.window_running());
}

QTEST_MAIN(TestMapLink)
#include "test_map_link.moc"
