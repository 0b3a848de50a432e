// The map window end to end: datagrams over real UDP on 127.0.0.1 reach the
// form through the receiver thread, and the page's own call log shows which
// functions the page was asked to run.
#include "Form_Geoview.h"
#include "datagram_event.h"
#include "datagram_receiver.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>
#include <QWebEnginePage>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kPageTimeoutMs = 60000;

// Result of a page script, waited for with a bound.
QVariant run_js(QWebEnginePage *page, const QString &script)
{
    auto result = std::make_shared<std::pair<bool, QVariant>>(false, QVariant());
    page->runJavaScript(script, [result](const QVariant &v) { *result = {true, v}; });
    (void)QTest::qWaitFor([&] { return result->first; }, 10000);
    return result->second;
}

QJsonArray call_log(QWebEnginePage *page)
{
    const QVariant json = run_js(page, QStringLiteral("JSON.stringify(window.callLog || [])"));
    return QJsonDocument::fromJson(json.toString().toUtf8()).array();
}

QJsonObject call(const char *fn, QJsonArray args) { return QJsonObject{{"fn", fn}, {"args", args}}; }

QJsonObject car_move(double latitude, double longitude, double heading)
{
    return call("CarMove", {"car", latitude, longitude, heading});
}

// Calls equal, numbers within 1e-9 (the page reads the 18-decimal texts).
bool same_calls(const QJsonArray &got, const QJsonArray &want, QString *why)
{
    if (got.size() != want.size()) {
        *why = QStringLiteral("%1 calls instead of %2").arg(got.size()).arg(want.size());
        return false;
    }
    for (qsizetype i = 0; i < got.size(); ++i) {
        const QJsonObject g = got[i].toObject(), w = want[i].toObject();
        const QJsonArray ga = g["args"].toArray(), wa = w["args"].toArray();
        bool same = g["fn"] == w["fn"] && ga.size() == wa.size();
        for (qsizetype k = 0; same && k < ga.size(); ++k)
            same = wa[k].isDouble() ? std::abs(ga[k].toDouble() - wa[k].toDouble()) < 1e-9 : ga[k] == wa[k];
        if (!same) {
            *why = QStringLiteral("call %1 differs").arg(i);
            return false;
        }
    }
    return true;
}

} // namespace

class TestGeoviewWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void datagrams_data();
    void datagrams();
    void flood_keeps_the_latest_position_per_channel();
    void screenshot();
    void chinese_page();
    void route_without_position_says_so();
    void route_clock_and_a_click_that_seeks();
    void cleanupTestCase();

private:
    void send(const QByteArray &datagram);
    // The page's click handler on the route at this position; true when the
    // page took it (a route is shown). The call log moves on past it.
    bool click_route(double latitude, double longitude);
    // Sends the datagrams and a closing "setmapmove", then returns the page
    // calls that came before the closing call.
    QJsonArray calls_of(const QList<QByteArray> &datagrams);
    // The page calls that came before the n-th `closing` call from now on; the
    // window hands the page one script at a time, so the log is read until
    // that call is there and is the last.
    QJsonArray calls_until(const QJsonObject &closing, int n);

    std::unique_ptr<TGeoview> form_;
    std::unique_ptr<geoview::TDatagram_receiver> receiver_;
    QUdpSocket sender_;
    int port_ = 0;
    int fd_ = -1;        // the window's socket: answers go out from it
    qsizetype seen_ = 0; // page calls already checked
};

void TestGeoviewWindow::send(const QByteArray &datagram)
{
    QCOMPARE(sender_.writeDatagram(datagram, QHostAddress::LocalHost, static_cast<quint16>(port_)), datagram.size());
}

void TestGeoviewWindow::initTestCase()
{
    const QString page = QStringLiteral(DVR_BIN_DIR "/gis/english.html");
    QVERIFY2(QFileInfo::exists(page), qPrintable(page));
    std::string error;
    const int fd = geoview::open_loopback_udp(0, &error);
    QVERIFY2(fd >= 0, error.c_str());
    port_ = geoview::bound_port(fd);
    fd_ = fd;
    form_ = std::make_unique<TGeoview>(page, /*offline=*/true);
    receiver_ = std::make_unique<geoview::TDatagram_receiver>(fd, [form = form_.get()](std::string d) {
        QCoreApplication::postEvent(form, new geoview::TDatagram_event(std::move(d)));
    });
    QSignalSpy ready(form_.get(), &TGeoview::pageReady);
    connect(form_.get(), &TGeoview::pageReady, this, [this] { receiver_->start(); });
    // Sent while the page loads: waits in the socket until the page is ready.
    send("setcarmove");
    form_->resize(900, 650);
    form_->show();
    QTRY_VERIFY_WITH_TIMEOUT(ready.count() == 1, kPageTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(call_log(form_->page()).size(), 1, 20000);
    QCOMPARE(call_log(form_->page())[0].toObject(), call("CarSetCenter", {0}));
    seen_ = 1;
}

QJsonArray TestGeoviewWindow::calls_of(const QList<QByteArray> &datagrams)
{
    int map_moves = 1; // the closing "setmapmove" and those among the datagrams
    for (const QByteArray &d : datagrams) {
        send(d);
        const auto c = geoview::parse_map_command(std::string_view(d.constData(), size_t(d.size())));
        map_moves += c && c->kind == geoview::Map_command::Kind::set_map_move;
    }
    send("setmapmove");
    return calls_until(call("CarSetCenter", {1}), map_moves);
}

QJsonArray TestGeoviewWindow::calls_until(const QJsonObject &closing, int n)
{
    QJsonArray log;
    (void)QTest::qWaitFor(
        [&] {
            log = call_log(form_->page());
            int seen = 0;
            for (qsizetype i = seen_; i < log.size(); ++i)
                seen += log[i].toObject() == closing;
            return seen >= n && log.last().toObject() == closing;
        },
        20000);
    QJsonArray fresh;
    for (qsizetype i = seen_; i + 1 < log.size(); ++i)
        fresh.append(log[i]);
    seen_ = log.size();
    return fresh;
}

void TestGeoviewWindow::datagrams_data()
{
    QTest::addColumn<QList<QByteArray>>("sent");
    QTest::addColumn<QJsonArray>("expected");
    auto track = [](const char *lat, const char *lon) {
        return QByteArray("move ch=1,latitude=") + lat + ",longitude=" + lon +
               ",speed=60,w1=0,w1v=0,w2=0,w2v=0,w3=0,w3v=0,w4=0,w4v=0,w5=0,w5v=0,w6=0,w6v=0,w7=0,w7v=0,";
    };
    // Rows run in order: each move's heading is taken against the one before.
    QTest::newRow("clean") << QList<QByteArray>{"clean"} << QJsonArray{call("Remove", {})};
    QTest::newRow("clean with text") << QList<QByteArray>{"clean up the map now"} << QJsonArray{call("Remove", {})};
    QTest::newRow("map and car moves") << QList<QByteArray>{"setcarmove", "setmapmove x"}
                                       << QJsonArray{call("CarSetCenter", {0}), call("CarSetCenter", {1})};
    QTest::newRow("unknown words") << QList<QByteArray>{"Clean", "cleanx", "SETMAPMOVE", "move", "move ", "hello"}
                                   << QJsonArray{};
    QTest::newRow("first move against 0,0")
        << QList<QByteArray>{track("22.500000000000000000", "113.250000000000000000")}
        << QJsonArray{car_move(22.5, 113.25, 78.763055624975)};
    QTest::newRow("same position again") << QList<QByteArray>{track("22.5", "113.25")} << QJsonArray{};
    QTest::newRow("north") << QList<QByteArray>{track("22.6", "113.25")}
                           << QJsonArray{car_move(22.6, 113.25, 2.05679983154e-07)};
    QTest::newRow("east") << QList<QByteArray>{track("22.6", "113.35")}
                          << QJsonArray{car_move(22.6, 113.35, 89.99999989716)};
    QTest::newRow("south") << QList<QByteArray>{track("22.5", "113.35")} << QJsonArray{car_move(22.5, 113.35, 180.0)};
    QTest::newRow("west") << QList<QByteArray>{track("22.5", "113.25")}
                          << QJsonArray{car_move(22.5, 113.25, 270.00000010284)};
    QTest::newRow("clean keeps the last position")
        << QList<QByteArray>{"clean", track("22.5", "113.25"), track("22.4", "113.25")}
        << QJsonArray{call("Remove", {}), car_move(22.4, 113.25, 180.0)};
    QTest::newRow("bad coordinates")
        << QList<QByteArray>{track("0", "113.3"),     track("22.6", "0"),
                             "move longitude=113.3,", "move latitude=22.6,",
                             track("nan", "113.3"),   track("inf", "113.3"),
                             track("0x16", "113.3"),  track("22.6", "-infinity"),
                             track("1e400", "113.3"), track("1e200", "113.3"),
                             track("abc", "113.3"),   "move latitude=22.6,longitude=113.3," + QByteArray(600, 'x')}
        << QJsonArray{};
    // Still against 22.4, 113.25: due north.
    QTest::newRow("position unchanged by dropped moves")
        << QList<QByteArray>{track("22.5", "113.25")} << QJsonArray{car_move(22.5, 113.25, 2.05679983154e-07)};
    QTest::newRow("script text stays out of the page")
        << QList<QByteArray>{"move latitude=22.6');Remove();//,longitude=113.25,"}
        << QJsonArray{car_move(22.6, 113.25, 2.05679983154e-07)};
}

void TestGeoviewWindow::datagrams()
{
    QFETCH(QList<QByteArray>, sent);
    QFETCH(QJsonArray, expected);
    const QJsonArray got = calls_of(sent);
    QString why;
    QVERIFY2(same_calls(got, expected, &why),
             qPrintable(why + "\n got: " + QJsonDocument(got).toJson(QJsonDocument::Compact)));
}

// Datagrams that come faster than the page runs scripts: while the page is
// busy with the first move, the rest wait, and only the latest position of
// each channel is drawn between the clean and the centre modes around it.
void TestGeoviewWindow::flood_keeps_the_latest_position_per_channel()
{
    auto track = [](int ch, int k) { return std::make_pair(22.0 + ch + k / 1000.0, 113.0 + ch); };
    auto text = [&](int ch, int k) {
        const auto [lat, lon] = track(ch, k);
        return QStringLiteral("move ch=%1,latitude=%2,longitude=%3,speed=60,")
            .arg(ch)
            .arg(lat, 0, 'f', 6)
            .arg(lon, 0, 'f', 6)
            .toStdString();
    };
    QTRY_VERIFY(!form_->page_busy()); // the last script of the rows before has answered
    // Posted as the receiver thread posts them, all before the window thread
    // handles the first one.
    auto post = [this](std::string d) {
        QCoreApplication::postEvent(form_.get(), new geoview::TDatagram_event(std::move(d)));
    };
    for (int k = 1; k <= 300; ++k) {
        post(text(1, k));
        post(text(2, k));
    }
    post("clean");
    for (int k = 301; k <= 400; ++k) {
        post(text(1, k));
        post(text(2, k));
    }
    post("setcarmove");
    post("setmapmove");

    double last_lat = form_->commands().last_latitude(), last_lon = form_->commands().last_longitude();
    QJsonArray expected;
    for (const auto &[ch, k] : {std::pair{1, 1}, {1, 300}, {2, 300}, {0, 0}, {1, 400}, {2, 400}}) {
        if (ch == 0) {
            expected.append(call("Remove", {}));
            continue;
        }
        const auto [lat, lon] = track(ch, k);
        expected.append(car_move(lat, lon, geoview::heading_degrees(last_lat, last_lon, lat, lon)));
        last_lat = lat;
        last_lon = lon;
    }
    expected.append(call("CarSetCenter", {0}));
    const QJsonArray got = calls_until(call("CarSetCenter", {1}), 1);
    QString why;
    QVERIFY2(same_calls(got, expected, &why),
             qPrintable(why + "\n got: " + QJsonDocument(got).toJson(QJsonDocument::Compact)));
    QCOMPARE(form_->waiting().size(), size_t(0));
}

// A picture of the window after a short drive, for people to look at.
void TestGeoviewWindow::screenshot()
{
    const QList<QByteArray> drive = {"clean",
                                     "move latitude=22.5400,longitude=113.9300,",
                                     "move latitude=22.5420,longitude=113.9330,",
                                     "move latitude=22.5445,longitude=113.9345,",
                                     "move latitude=22.5460,longitude=113.9380,",
                                     "move latitude=22.5455,longitude=113.9420,"};
    for (const QByteArray &d : drive) // one by one: each point of the route is drawn
        QCOMPARE(calls_of({d}).size(), 1);
    QTest::qWait(500); // let the page paint; the picture is not checked
    QDir().mkpath(QStringLiteral(DVR_TEST_TMP));
    const QString file = QStringLiteral(DVR_TEST_TMP "/geoview-screenshot.png");
    QVERIFY(form_->grab().save(file));
}

// The other language page offers the same functions, with its own texts.
void TestGeoviewWindow::chinese_page()
{
    TGeoview form(QStringLiteral(DVR_BIN_DIR "/gis/chinese.html"), /*offline=*/true);
    QSignalSpy ready(&form, &TGeoview::pageReady);
    form.show();
    QTRY_VERIFY_WITH_TIMEOUT(ready.count() == 1, kPageTimeoutMs);
    QCOMPARE(run_js(form.page(), QStringLiteral("[typeof Remove, typeof CarSetCenter, typeof CarMove,"
                                                " document.title].join(' ')"))
                 .toString(),
             QStringLiteral("function function function 车辆地图"));
    const QString drive = QStringLiteral(
        "CarMove('car',22.5,113.25,90); CarSetCenter(0); CarMove('car',22.51,113.26,45); Remove();"
        " JSON.stringify(window.callLog.map(function (c) { return c.fn; }))");
    QCOMPARE(run_js(form.page(), drive).toString(),
             QStringLiteral("[\"CarMove\",\"CarSetCenter\",\"CarMove\",\"Remove\"]"));
    QVERIFY(run_js(form.page(), QStringLiteral("document.body.innerText"))
                .toString()
                .contains(QStringLiteral("等待车辆位置")));
}

bool TestGeoviewWindow::click_route(double latitude, double longitude)
{
    const bool taken = run_js(form_->page(),
                              QStringLiteral("RouteClicked(%1, %2)").arg(latitude, 0, 'f', 7).arg(longitude, 0, 'f', 7))
                           .toBool();
    seen_ = call_log(form_->page()).size();
    return taken;
}

QString page_text(QWebEnginePage *page) { return run_js(page, QStringLiteral("document.body.innerText")).toString(); }

// A recording without any position: no route, and the window says so.
void TestGeoviewWindow::route_without_position_says_so()
{
    const std::vector<std::string> messages = geoview::route_messages(41, {});
    QCOMPARE(messages.size(), size_t(1));
    const QJsonArray calls = calls_of({QByteArray::fromStdString(messages[0])});
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].toObject(), call("RouteAdd", {41, 0, 1, 0}));
    QVERIFY2(page_text(form_->page()).contains(QStringLiteral("This recording holds no position: no route")),
             qPrintable(page_text(form_->page())));
    // Nothing to click on.
    QCOMPARE(click_route(22.5, 113.9), false);
}

// The day's route in two parts, the car with its clock beside it, and a click
// on the route that goes back to the player with the token.
void TestGeoviewWindow::route_clock_and_a_click_that_seeks()
{
    QUdpSocket player;
    QVERIFY(player.bind(QHostAddress::LocalHost, 0));
    const std::string token = "5f3c0a9e11d2b7c4a8e6f0d1c2b3a495";
    form_->set_answer(fd_, player.localPort(), token);

    // A loop of 2,000 seconds around a centre: two route datagrams.
    std::vector<geoview::Route_point> loop;
    for (int k = 0; k < 2000; ++k) {
        const double a = 2 * 3.14159265358979 * k / 2000;
        loop.push_back({22.5400 + 0.010 * std::sin(a), 113.9300 + 0.014 * std::cos(a), 8 * 3600 + k});
    }
    QList<QByteArray> datagrams;
    for (const std::string &m : geoview::route_messages(42, loop))
        datagrams << QByteArray::fromStdString(m);
    QCOMPARE(datagrams.size(), 2);
    const geoview::Route_point &car = loop[1300]; // south-west, clear of the panel
    char move[160];
    std::snprintf(move, sizeof move, "move ch=1,latitude=%.7f,longitude=%.7f,speed=60,", car.latitude, car.longitude);
    datagrams << "clean" << move << QByteArray::fromStdString(geoview::car_clock_message(car.second, 60));
    const QJsonArray calls = calls_of(datagrams);
    QVERIFY2(calls.size() == 5, QJsonDocument(calls).toJson(QJsonDocument::Compact).constData());
    QCOMPARE(calls[0].toObject(), call("RouteAdd", {42, 0, 2, 1500}));
    QCOMPARE(calls[1].toObject(), call("RouteAdd", {42, 1, 2, 500}));
    QCOMPARE(calls[4].toObject(), call("CarClock", {"08:21:40", 60}));
    const QString text = page_text(form_->page());
    QVERIFY2(text.contains(QStringLiteral("Route of the day: 2000 points")), qPrintable(text));
    // Beside the car: its clock and speed in the page's unit (60 km/h, 37 mph).
    QVERIFY2(text.contains(QStringLiteral("08:21:40 \u00b7 37 mph")), qPrintable(text));

    // The map stays still and the route comes again (as when the map starts
    // after the recording opened): the whole route in view, and the car on it.
    for (const QByteArray &d : datagrams.mid(0, 2))
        send(d);
    send("setcarmove");
    QCOMPARE(calls_until(call("CarSetCenter", {0}), 1).size(), 2);
    QTest::qWait(500); // let the page paint; the picture is for people to look at
    QDir().mkpath(QStringLiteral(DVR_TEST_TMP));
    QVERIFY(form_->grab().save(QStringLiteral(DVR_TEST_TMP "/geoview-route.png")));

    // A click on the route: a seek with the token to the player's port.
    const geoview::Route_point &clicked = loop[1234];
    QSignalSpy clicks(form_.get(), &TGeoview::routeClicked);
    QCOMPARE(click_route(clicked.latitude, clicked.longitude), true);
    QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), 1, 10000);
    QVERIFY(QTest::qWaitFor([&] { return player.hasPendingDatagrams(); }, 5000));
    const QByteArray answer = player.receiveDatagram().data();
    const auto seek = geoview::parse_map_answer(std::string_view(answer.constData(), size_t(answer.size())), token);
    QVERIFY2(seek && seek->kind == geoview::Map_answer::Kind::seek, answer.constData());
    QCOMPARE(geoview::nearest_route_point(loop, seek->latitude, seek->longitude), 1234);

    // A mouse click on the drawn route does the same.
    const QList<QVariant> pixel = run_js(form_->page(), QStringLiteral("RoutePixel(1600)")).toList();
    QCOMPARE(pixel.size(), 2);
    QWidget *surface = form_->findChild<QWidget *>(QStringLiteral("WebBrowser1"))->focusProxy();
    QVERIFY(surface);
    const QPoint at(qRound(pixel[0].toDouble()), qRound(pixel[1].toDouble()));
    QTest::mouseClick(surface, Qt::LeftButton, {}, at);
    QTRY_COMPARE_WITH_TIMEOUT(clicks.size(), 2, 10000);
    QVERIFY(QTest::qWaitFor([&] { return player.hasPendingDatagrams(); }, 5000));
    const QByteArray mouse = player.receiveDatagram().data();
    const auto by_mouse = geoview::parse_map_answer(std::string_view(mouse.constData(), size_t(mouse.size())), token);
    QVERIFY2(by_mouse, mouse.constData());
    const int nearest = geoview::nearest_route_point(loop, by_mouse->latitude, by_mouse->longitude);
    QVERIFY2(std::abs(nearest - 1600) <= 5, qPrintable(QString::number(nearest))); // a pixel is a few metres
    seen_ = call_log(form_->page()).size();

    // Once the recording is closed the route goes, and a click sends nothing:
    // the next answer is the seek of the click after the route came back.
    QCOMPARE(calls_of({QByteArray::fromStdString(geoview::no_route_message(43))}).size(), 1);
    QCOMPARE(click_route(22.54, 113.93), false);
    datagrams.clear();
    for (const std::string &m : geoview::route_messages(44, loop))
        datagrams << QByteArray::fromStdString(m);
    QCOMPARE(calls_of(datagrams).size(), 2);
    QCOMPARE(click_route(loop[7].latitude, loop[7].longitude), true);
    QVERIFY(QTest::qWaitFor([&] { return player.hasPendingDatagrams(); }, 5000));
    const QByteArray next = player.receiveDatagram().data();
    const auto second = geoview::parse_map_answer(std::string_view(next.constData(), size_t(next.size())), token);
    QVERIFY2(second && geoview::nearest_route_point(loop, second->latitude, second->longitude) == 7, next.constData());
    form_->set_answer(-1, 0, {});
}

void TestGeoviewWindow::cleanupTestCase()
{
    receiver_.reset(); // the thread ends before the form it posts to
    form_.reset();
}

int main(int argc, char **argv)
{
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestGeoviewWindow test;
    return QTest::qExec(&test, argc, argv);
}

#include "qtest_geoview_window.moc"
