// The telemetry panel and the map channel: the speed and position texts, the
// sensor lamps, records of other channels, and the datagrams of a playback.
#include "tripview_fixture.h"

#include "paramstr.h"
#include "seek_bar.h"
#include "telemetry_panel.h"

#include <QFile>
#include <QFrame>
#include <QLineEdit>
#include <QMap>
#include <QSet>
#include <QScopeGuard>
#include <QTest>
#include <QToolButton>

namespace {
// Builds one track record as text, for example "move
// ch=3,latitude=22.500000000000000000,longitude=...,speed=60,w1=0,w1v=0,". The list w must hold at
// least seven values, one for each sensor line.
QByteArray record(int ch, double lat, double lon, int speed, QList<int> w = {0, 0, 0, 0, 0, 0, 0})
{
    QByteArray r = QByteArray("move ch=") + QByteArray::number(ch) + ",latitude=" + QByteArray::number(lat, 'f', 18) +
                   ",longitude=" + QByteArray::number(lon, 'f', 18) + ",speed=" + QByteArray::number(speed) + ',';
    for (int i = 0; i < 7; ++i)
        r += "w" + QByteArray::number(i + 1) + '=' + QByteArray::number(w[i]) + ",w" + QByteArray::number(i + 1) +
             "v=0,";
    return r;
}

// The field shows its text with two spaces where the value has a tab. The rawText property keeps
// the tab form, so exact comparisons go through here.
QString raw(QLineEdit *e) { return e->property("rawText").toString(); }

// Records the map datagrams present when each seek command is sent.
class TSeekWatch : public TCallLog {
public:
    // Keeps a reference, so the listener must outlive the watch.
    explicit TSeekWatch(TMapListener &map) : map_(map) {}
    void command(int code, const QByteArray &sent, const QByteArray &reply, int result) override
    {
        // Code 11 is the seek. Draining empties the listener, so each number counts the datagrams
        // that came since the previous drain and not since the start of the test.
        if (code == 11)
            cleans_before_seek << map_.drain().count("clean");
        // The base class still records the call, so the watch can serve as a full replacement for
        // the ordinary log.
        TCallLog::command(code, sent, reply, result);
    }
    QList<int> cleans_before_seek;

private:
    TMapListener &map_;
};
} // namespace

// The first five tests drive the text functions or a bare panel with hand-made records. The later
// ones go through a whole player and listen on the map channel.
class TestTelemetry : public QObject {
    Q_OBJECT
private slots:
    void texts_of_speed_and_position();
    void panel_shows_only_the_selected_channel();
    void zero_values_keep_the_fields();
    void lamps_stay_lit_until_clicked();
    void header_fills_vehicle_and_driver();
    void playback_fills_the_panel_and_sends_every_channel();
    void clean_goes_before_every_seek();
    void map_buttons_send_their_words();
    void map_window_starts_with_three_words();
};

void TestTelemetry::texts_of_speed_and_position()
{
    // The miles fit a factor of 0.62 with the fraction cut off: 161 x 0.62 = 99.82 gives 99, and 1
    // gives 0 where rounding would give 1. In Chinese the number stays in km/h, sign included.
    const struct {
        int speed;
        bool chinese;
        const char *text;
    } speeds[] = {
        {60, false, "37  MPH"},  {60, true, "60  KM/H"},  {1, false, "0  MPH"},
        {161, false, "99  MPH"}, {100, false, "62  MPH"}, {-10, true, "-10  KM/H"},
    };
    for (const auto &s : speeds)
        QCOMPARE(telemetry::speed_text(s.speed, s.chinese), QString::fromUtf8(s.text));
    // Six decimals, a tab and the letter. A negative value changes the letter but keeps its minus
    // sign, and a value that rounds to zero still counts as north.
    const struct {
        double value;
        bool longitude;
        const char *text;
    } places[] = {
        {113.25, true, "113.250000\tE"}, {-113.25, true, "-113.250000\tW"}, {22.5, false, "22.500000\tN"},
        {-22.5, false, "-22.500000\tS"}, {0.0000004, false, "0.000000\tN"},
    };
    for (const auto &p : places)
        QCOMPARE(p.longitude ? telemetry::longitude_text(p.value) : telemetry::latitude_text(p.value),
                 QString::fromUtf8(p.text));
    QCOMPARE(telemetry::field_text("113.250000\tE"), QString("113.250000  E"));
}

void TestTelemetry::panel_shows_only_the_selected_channel()
{
    QWidget host;
    TTelemetryPanel panel(&host);
    // The arguments are the record, the selected channel and the language flag. Edit 3 takes the
    // speed, 4 the longitude and 5 the latitude.
    panel.show_track(record(3, 22.5, 113.25, 60), 3, false);
    QCOMPARE(panel.edit(3)->text(), QString("37  MPH"));
    QCOMPARE(raw(panel.edit(4)), QString("113.250000\tE"));
    QCOMPARE(panel.edit(4)->text(), QString("113.250000  E"));
    QCOMPARE(raw(panel.edit(5)), QString("22.500000\tN"));
    // Channel 4 reports while 3 is selected. Its speed, its position and its seven lit sensor
    // lines all differ from what is shown, so a leak into any checked field or lamp would be seen.
    panel.show_track(record(4, -22.5, -100.0, 90, {1, 1, 1, 1, 1, 1, 1}), 3, false);
    QCOMPARE(panel.edit(3)->text(), QString("37  MPH"));
    QCOMPARE(raw(panel.edit(5)), QString("22.500000\tN"));
    for (int i = 1; i <= 7; ++i)
        QCOMPARE(TTelemetryPanel::lamp_shown(panel.lamp(i)), telemetry::idle_colour());
    // The selection and the language come with each call, so the same panel now accepts channel 4
    // and switches to km/h.
    panel.show_track(record(4, -22.5, 113.25, 60), 4, true);
    QCOMPARE(panel.edit(3)->text(), QString("60  KM/H"));
    QCOMPARE(raw(panel.edit(5)), QString("-22.500000\tS"));
}

// A zero means "no value" to the panel, field by field. The first record fills the fields, and the
// three after it show which of them a zero leaves alone.
void TestTelemetry::zero_values_keep_the_fields()
{
    QWidget host;
    TTelemetryPanel panel(&host);
    panel.show_track(record(1, 22.5, 113.25, 60), 1, false);
    const struct {
        double lat, lon;
        int speed;
    } zeros[] = {{0, 0, 0}, {0, 114.0, 0}, {23.0, 0, 0}};
    panel.show_track(record(1, zeros[0].lat, zeros[0].lon, zeros[0].speed), 1, false);
    QCOMPARE(panel.edit(3)->text(), QString("37  MPH"));
    QCOMPARE(raw(panel.edit(4)), QString("113.250000\tE"));
    QCOMPARE(raw(panel.edit(5)), QString("22.500000\tN"));
    // Latitude 0 with longitude 114 moves the longitude alone; the next record does the reverse. A
    // position is therefore not dropped as a whole when one half is zero.
    panel.show_track(record(1, zeros[1].lat, zeros[1].lon, zeros[1].speed), 1, false);
    QCOMPARE(raw(panel.edit(4)), QString("114.000000\tE"));
    QCOMPARE(raw(panel.edit(5)), QString("22.500000\tN"));
    panel.show_track(record(1, zeros[2].lat, zeros[2].lon, zeros[2].speed), 1, false);
    QCOMPARE(raw(panel.edit(4)), QString("114.000000\tE"));
    QCOMPARE(raw(panel.edit(5)), QString("23.000000\tN"));
    // Three records with speed 0 have passed and the field still shows the last speed that was not
    // zero.
    QCOMPARE(panel.edit(3)->text(), QString("37  MPH"));
}

void TestTelemetry::lamps_stay_lit_until_clicked()
{
    QWidget host;
    TTelemetryPanel panel(&host);
    host.show();
    // The colours are 0xRRGGBB, in the order of the sensor lines w1 to w7.
    const QColor colours[7] = {QColor(0x008000), QColor(0x800080), QColor(0x0000ff), QColor(0xffff00),
                               QColor(0xff0000), QColor(0xff00ff), QColor(0x008080)};
    for (int lamp = 1; lamp <= 7; ++lamp) {
        QList<int> w(7, 0);
        // Lamps count from 1 and the list from 0, so lamp 5 is lit by w[4], sent as w5=1. The
        // other six lines are sent as 0 in the same record.
        w[lamp - 1] = 1;
        panel.show_track(record(1, 22.5, 113.25, 60, w), 1, false);
        QCOMPARE(TTelemetryPanel::lamp_shown(panel.lamp(lamp)), colours[lamp - 1]);
        QCOMPARE(panel.lamp(lamp)->objectName(), QString("Panel%1").arg(lamp));
    }
    // A line going back to 0 must not put its lamp out; a short event would otherwise vanish
    // before anyone saw it.
    panel.show_track(record(1, 22.5, 113.25, 60), 1, false); // all lines at 0
    for (int lamp = 1; lamp <= 7; ++lamp)
        QCOMPARE(TTelemetryPanel::lamp_shown(panel.lamp(lamp)), colours[lamp - 1]);
    // The click clears this lamp alone, so its neighbour is checked as well.
    QTest::mouseClick(panel.lamp(5), Qt::LeftButton);
    QCOMPARE(TTelemetryPanel::lamp_shown(panel.lamp(5)), telemetry::idle_colour());
    QCOMPARE(TTelemetryPanel::lamp_shown(panel.lamp(4)), colours[3]);
    // After a click the lamp can be lit again, and a value of 7 does it just as 1 does.
    panel.show_track(record(1, 22.5, 113.25, 60, {0, 0, 0, 0, 7, 0, 0}), 1, false);
    QCOMPARE(TTelemetryPanel::lamp_shown(panel.lamp(5)), colours[4]);
}

// The vehicle comes from "num" and the driver from "name". Each value ends at its comma, so the
// spaces and dots inside a name survive.
void TestTelemetry::header_fills_vehicle_and_driver()
{
    QWidget host;
    TTelemetryPanel panel(&host);
    panel.show_header("company=DEMO TRANSIT,num=BUS-0042,name=J. SMITH,");
    QCOMPARE(panel.edit(1)->text(), QString("BUS-0042"));
    QCOMPARE(panel.edit(2)->text(), QString("J. SMITH"));
    panel.show_header("company=X,name=A. N. OTHER,"); // no "num": the vehicle stays
    QCOMPARE(panel.edit(1)->text(), QString("BUS-0042"));
    QCOMPARE(panel.edit(2)->text(), QString("A. N. OTHER"));
}

void TestTelemetry::playback_fills_the_panel_and_sends_every_channel()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("tele-play/set"),
                                       {"--size", "176x144", "--fps-char", "5", "--audio", "none", "--channels", "2",
                                        "--length", "30", "--top-speed", "90", "--vehicle", "BUS-7", "--driver",
                                        "A. DRIVER"});
    QCOMPARE(files.size(), 2);
    TPlayerFixture fx("tele-play");
    QVERIFY(fx.double_click_file(files[0]));
    // Playback has to be under way before the panel is read. The checks that follow poll with the
    // event loop running, since the fields fill while events are handled.
    QVERIFY(fx.wait_reports(2, 3));
    QTRY_COMPARE(fx.child<QLineEdit>("RzEdit1")->text(), QString("BUS-7"));
    QCOMPARE(fx.child<QLineEdit>("RzEdit2")->text(), QString("A. DRIVER"));
    QTRY_VERIFY(!fx.child<QLineEdit>("RzEdit4")->text().isEmpty());
    QVERIFY(fx.child<QLineEdit>("RzEdit4")->text().endsWith("  E"));
    QVERIFY(fx.child<QLineEdit>("RzEdit5")->text().endsWith("  N"));

    // Datagrams: the track records of both channels, unchanged and in the
    // order each channel's were read; they follow the pictures, so they lag
    // behind what the library has read.
    const int track = fx.player->state().track_id;
    // Both maps are keyed by the record's "ch", which holds the stream id of the picture, as the
    // comparison with stream_ids shows. It is not the channel number 1 or 2.
    QMap<int, QList<QByteArray>> sent, reported;
    for (const QByteArray &d : fx.map.drain())
        if (d.startsWith("move "))
            sent[param_get_int(d.constData(), "ch")] << d;
    QCOMPARE(QSet<int>(sent.keyBegin(), sent.keyEnd()),
             (QSet<int>{fx.player->state().stream_ids[0], fx.player->state().stream_ids[1]}));
    // Report 21 carries a track record in the same text that goes to the map, so the two can be
    // compared byte for byte.
    for (const auto &r : fx.log.reports())
        if (r.first == 21)
            reported[param_get_int(r.second.constData(), "ch")] << r.second;
    // What was sent must be a prefix of what was read: with 12 records read and 9 sent, the first
    // 9 have to match. Comparing the sizes first keeps a sent record that was never reported from
    // passing.
    for (auto it = sent.cbegin(); it != sent.cend(); ++it) {
        QVERIFY(reported[it.key()].size() >= it.value().size());
        QCOMPARE(reported[it.key()].mid(0, it.value().size()), it.value());
    }

    // The panel shows the last non-zero values of the selected channel sent
    // with the pictures shown so far (no events ran since the drain).
    QByteArray last;
    // Zeros are skipped just as the panel skips them, so the last match is the value that should
    // still be shown.
    for (const QByteArray &r : sent[track])
        if (param_get_double(r.constData(), "longitude") != 0)
            last = r;
    QVERIFY(!last.isEmpty());
    QCOMPARE(fx.child<QLineEdit>("RzEdit4")->property("rawText").toString(),
             telemetry::longitude_text(param_get_double(last.constData(), "longitude")));

    // Speed in miles per hour once the vehicle moves; a picture of the window.
    QTRY_VERIFY_WITH_TIMEOUT(fx.child<QLineEdit>("RzEdit3")->text().endsWith("  MPH"), 20000);
    QVERIFY(fx.form->grab().save(QStringLiteral(DVR_BUILD_DIR "/tripview-telemetry.png")));
}

void TestTelemetry::clean_goes_before_every_seek()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("tele-seek/set"), {"--size", "176x144", "--fps-char", "5", "--audio",
                                                                    "none", "--channels", "1", "--length", "30"});
    TPlayerFixture fx("tele-seek");
    TSeekWatch watch(fx.map);
    // From here the calls and reports go to the watch and not to the fixture's log, which is why
    // the wait below asks the watch for its count.
    fx.player->set_trace(&watch);
    // The watch goes before the fixture: stop the playback thread that reports
    // to it first, on every way out of the test.
    const auto detach = qScopeGuard([&] {
        fx.player->stop();
        fx.player->set_trace(&fx.log);
    });
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(QTest::qWaitFor([&] { return watch.report_count(2) >= 1; }, 20000));
    // This drain also empties the listener, so the "clean" of the opening is not counted for the
    // first seek.
    QCOMPARE(fx.map.drain().count("clean"), 1); // the one of the opening
    auto *bar = fx.child<TSeekBar>("RzProgressBar_all");
    // Places inside the recorded 30 s (4.7 s a pixel): a seek onto
    // unrecorded time with nothing after it stays where it is.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(1, 5)); // a click
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(1, 5));
    // The press alone does not seek. The moves to 3, 4 and 5 do, and x = 5 is about 23.4 s into
    // the hour, still inside the recording.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(2, 5)); // a drag over three places
    QTest::mouseMove(bar, QPoint(3, 5));
    QTest::mouseMove(bar, QPoint(4, 5));
    QTest::mouseMove(bar, QPoint(4, 5)); // same x: not handled
    QTest::mouseMove(bar, QPoint(5, 5));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(5, 5));
    // One seek from the click and three from the drag, each with exactly one "clean" ahead of it.
    // The press, the repeated x and the final release add none.
    QCOMPARE(watch.cleans_before_seek, (QList<int>{1, 1, 1, 1}));
    QCOMPARE(fx.map.drain().count("clean"), 0);
}

void TestTelemetry::map_buttons_send_their_words()
{
    TPlayerFixture fx("tele-buttons", false);
    // Throws away whatever the start has sent, so the lists below hold nothing but the answer to
    // each click.
    fx.map.drain();
    const struct {
        const char *button;
        const char *word;
    } cases[] = {{"RzToolButton12", "setcarmove"}, {"RzToolButton19", "setmapmove"}};
    for (const auto &c : cases) {
        fx.child<QToolButton>(c.button)->click();
        // The whole list is compared, so a second datagram would fail the test just as a missing
        // one would.
        QCOMPARE(fx.map.drain(), QList<QByteArray>{c.word}); // loopback send is synchronous
    }
}

void TestTelemetry::map_window_starts_with_three_words()
{
    TPlayerFixture fx("tele-geoview", false); // the program folder is fx.work
    QFile script(fx.work + "/geoview");
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script writes the number of its arguments and then one argument a line. It renames the
    // file when done, so args.txt is complete from the moment it exists.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$(dirname \"$0\")/args.tmp\"\n"
                 "mv \"$(dirname \"$0\")/args.tmp\" \"$(dirname \"$0\")/args.txt\"\n");
    // Closing flushes the text and must come before the click: Linux refuses to run a file that is
    // still open for writing.
    script.close();
    // A file made by QFile is not executable by default, so the owner's right is added.
    script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    fx.child<QToolButton>("RzToolButton14")->click();
    QFile args(fx.work + "/args.txt");
    QTRY_VERIFY_WITH_TIMEOUT(args.exists(), 10000);
    QVERIFY(args.open(QIODevice::ReadOnly));
    // The three words of the map window, then where the map answers this
    // player and the token it must carry.
    TMapLink &link = fx.player->map_link();
    QVERIFY(link.ok());
    // The leading 5 is the argument count: two fixed words, the port of the map, the answer port
    // and the token.
    const QByteArray expected = "5\ndorva\nenglish\n" + QByteArray::number(fx.map.port()) + "\n" +
                                QByteArray::number(link.answer_port()) + "\n" +
                                QByteArray::fromStdString(link.token()) + "\n";
    QCOMPARE(args.readAll(), expected);
    QCOMPARE(link.token().size(), size_t(32));
}

QTEST_MAIN(TestTelemetry)
#include "test_telemetry.moc"
