// The coverage timeline: its lanes are the set walk's runs and gaps (those
// `dvrtool info` prints), its ticks the sensor lines' switch-ons, its chart
// the speed `dvrtool track` reads; a click seeks (into a gap: on at the next
// recorded second), the wheel zooms between the day and an hour, and the
// model is built on the builder's thread and handed back by a queued call.
#include "tripview_fixture.h"

#include "coverage_model.h"
#include "coverage_timeline.h"
#include "paramstr.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <map>
#include <thread>

namespace {
const QStringList kSmall{"--size", "176x144", "--fps-char", "a", "--audio", "none"};
constexpr int kDay = 24 * 3600;

int hms(const QString &t) { return t.mid(0, 2).toInt() * 3600 + t.mid(3, 2).toInt() * 60 + t.mid(6, 2).toInt(); }

QString run_dvrtool(const QStringList &args)
{
    QProcess p;
    p.start(bin_dir() + "/dvrtool", args);
    p.waitForFinished(60000);
    return QString::fromLocal8Bit(p.readAllStandardOutput());
}

// Random bytes under a recording's name: a file without video.
void write_junk(const QString &path)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QByteArray bytes(100000, '\0');
    QRandomGenerator rng(3);
    for (char &c : bytes)
        c = char(rng.bounded(256));
    f.write(bytes);
}

// Per channel what `dvrtool info` says: the files' spans and the gap lines.
struct TInfoChannel {
    std::vector<TCoverageSpan> files, gaps, damaged;
};
std::map<int, TInfoChannel> info_of(const QString &file)
{
    std::map<int, TInfoChannel> out;
    int channel = 0;
    const QRegularExpression head(R"(^channel (\d+):)");
    const QRegularExpression span(R"(^  (\d\d:\d\d:\d\d)-(\d\d:\d\d:\d\d)  )");
    const QRegularExpression gap(R"(^  gap (\d\d:\d\d:\d\d)-(\d\d:\d\d:\d\d) )");
    for (const QString &line : run_dvrtool({"info", file}).split('\n')) {
        if (auto m = head.match(line); m.hasMatch())
            channel = m.captured(1).toInt();
        else if (auto g = gap.match(line); g.hasMatch())
            out[channel].gaps.push_back({hms(g.captured(1)), hms(g.captured(2))});
        else if (auto s = span.match(line); s.hasMatch()) {
            out[channel].files.push_back({hms(s.captured(1)), hms(s.captured(2))});
            if (line.contains("damaged: no video chunk"))
                out[channel].damaged.push_back(out[channel].files.back());
        }
    }
    return out;
}

std::vector<TCoverageSpan> joined(std::vector<TCoverageSpan> a, const std::vector<TCoverageSpan> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    std::sort(a.begin(), a.end(), [](auto &x, auto &y) { return x.start < y.start; });
    std::vector<TCoverageSpan> out;
    for (const auto &s : a) {
        if (!out.empty() && s.start <= out.back().end)
            out.back().end = std::max(out.back().end, s.end);
        else
            out.push_back(s);
    }
    return out;
}

// dvrgen's toggle pattern: line k is on during odd periods of k + 1 seconds,
// `t` counted from the set's first second.
bool line_on(int k, int t) { return t / (k + 1) % 2 == 1; }

// The seek commands (11) from call `from` on, as seconds of the day.
QList<int> seeks_since(const TPlayerFixture &fx, int from)
{
    QList<int> out;
    for (int i = from; i < fx.log.calls.size(); ++i)
        if (fx.log.calls[i].kind == 'L' && fx.log.calls[i].code == 11)
            out << int(param_get_double(fx.log.calls[i].text.constData(), "pos") * 864.0);
    return out;
}

void click(TCoverageTimeline *t, int x, int y) { QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(x, y)); }

void wheel(TCoverageTimeline *t, int x, int delta)
{
    const QPointF at(x, t->height() / 2);
    QWheelEvent e(at, t->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QCoreApplication::sendEvent(t, &e);
}

// Channels 1 and 2: 08:00:00-08:01:00, 08:01:30-08:02:30, 08:03:00-08:04:00;
// channel 3 from 08:00:45 to 08:02:15; under channel 2's name 08:04:30-08:05:00
// a file without video.
QStringList make_gappy_set(const QString &dir)
{
    QStringList files = make_set(dir, kSmall + QStringList{"--channel-list", "1,2", "--files", "3", "--length", "60",
                                                           "--gap", "30", "--top-speed", "90"});
    files = make_set(dir, kSmall + QStringList{"--channel-list", "3", "--start", "080045", "--length", "90"});
    write_junk(dir + "/110601-080430-080500-2000a.h264");
    return files;
}
} // namespace

class TestCoverage : public QObject {
    Q_OBJECT
private slots:
    void init();
    void lanes_equal_dvrtool_info();
    void markers_and_speed_follow_the_track();
    void click_seeks_and_a_gap_goes_on_at_the_next_recorded_second();
    void wheel_zooms_between_hour_and_day();
    void thousand_files_build_off_the_window_thread();
    void screenshot_shows_gaps_markers_and_speed();
};

void TestCoverage::init()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
}

void TestCoverage::lanes_equal_dvrtool_info()
{
    const QString dir = fresh_dir("coverage-lanes/set");
    const QStringList files = make_gappy_set(dir);
    QCOMPARE(files.size(), 7);
    const TCoverageModel m = build_coverage(files[0], 0, 0, kDay);
    QCOMPARE(m.problem, QString());
    const auto info = info_of(files[0]);
    QCOMPARE(int(info.size()), 3);
    QCOMPARE(int(m.lanes.size()), 3);
    for (const TCoverageLane &lane : m.lanes) {
        QVERIFY(info.count(lane.channel));
        const TInfoChannel &ic = info.at(lane.channel);
        // Missing: before the first file, info's gaps, after the last file.
        std::vector<TCoverageSpan> missing{{0, ic.files.front().start}};
        missing.insert(missing.end(), ic.gaps.begin(), ic.gaps.end());
        int last = 0;
        for (const auto &f : ic.files)
            last = std::max(last, f.end);
        missing.push_back({last, kDay});
        QCOMPARE(lane.missing, missing);
        // Recorded and damaged together are the files' seconds; damaged those info calls so.
        QCOMPARE(joined(lane.recorded, lane.damaged), joined(ic.files, {}));
        QCOMPARE(lane.damaged, ic.damaged);
    }
    // Channel 2's file without video is damaged, not recorded.
    QCOMPARE(m.lanes[1].damaged, (std::vector<TCoverageSpan>{{hms("08:04:30"), hms("08:05:00")}}));
    QVERIFY(m.lanes[0].damaged.empty());
    QCOMPARE(m.lanes[1].recorded.back().end, hms("08:04:00"));
    // The late channel starts at 08:00:45.
    QCOMPARE(m.lanes[2].recorded, (std::vector<TCoverageSpan>{{hms("08:00:45"), hms("08:02:15")}}));
}

void TestCoverage::markers_and_speed_follow_the_track()
{
    // 08:00:00-08:00:20 and 08:00:30-08:00:50.
    const QStringList files = make_set(
        fresh_dir("coverage-track/set"),
        kSmall + QStringList{"--channels", "2", "--files", "2", "--length", "20", "--gap", "10", "--top-speed", "120"});
    QCOMPARE(files.size(), 4);
    const int t0 = hms("08:00:00");
    const TCoverageModel m = build_coverage(files[0], 1, 0, kDay);
    QCOMPARE(m.speed_lane, 1);

    // Switch-ons: on now and off the second before, or on at the first second after a gap.
    std::vector<TCoverageMarker> expected;
    for (int t = 0; t < 50; ++t) {
        if (t >= 20 && t < 30)
            continue;
        for (int k = 1; k <= 7; ++k)
            if (line_on(k, t) && (t == 0 || t == 30 || !line_on(k, t - 1)))
                expected.push_back({t0 + t, k});
    }
    std::vector<TCoverageMarker> got = m.markers;
    const auto order = [](const TCoverageMarker &a, const TCoverageMarker &b) {
        return std::pair(a.second, a.line) < std::pair(b.second, b.line);
    };
    std::sort(got.begin(), got.end(), order);
    std::sort(expected.begin(), expected.end(), order);
    QCOMPARE(got, expected);

    // Speed: per second the key frame's speed of `dvrtool track` of channel 2; none in the gap.
    std::map<int, int> speed;
    for (const QString &line : run_dvrtool({"track", files[0], "--csv", "-", "--channel", "2"}).split('\n')) {
        const QStringList f = line.split(',');
        if (f.size() < 5 || !f[0].contains('T'))
            continue;
        const int s = hms(f[0].mid(11, 8));
        speed[s] = std::max(speed.count(s) ? speed[s] : 0, f[4].toInt());
    }
    QCOMPARE(int(speed.size()), 40);
    for (int s = t0 - 5; s < t0 + 55; ++s)
        QCOMPARE(m.speed[size_t(s)], speed.count(s) ? speed[s] : -1);
    QVERIFY(m.top_speed > 0);
}

void TestCoverage::click_seeks_and_a_gap_goes_on_at_the_next_recorded_second()
{
    // 08:00:00-08:02:00 and 08:05:00-08:07:00.
    const QStringList files = make_set(
        fresh_dir("coverage-click/set"),
        kSmall + QStringList{"--channels", "2", "--files", "2", "--length", "120", "--gap", "180"});
    QCOMPARE(files.size(), 4);
    TPlayerFixture fx("coverage-click");
    auto *timeline = fx.form->coverage_timeline();
    QVERIFY(timeline);
    QVERIFY(fx.double_click_file(files[0]));
    QTRY_VERIFY(timeline->model() && timeline->model()->lanes.size() == 2);
    QVERIFY(fx.wait_reports(2, 1));
    timeline->show_hour(hms("08:00:00"));
    const int y = timeline->lane_rect(1).center().y();

    // In a recorded run: that second.
    int x = timeline->x_of(hms("08:01:00")) + 1;
    int before = fx.log.calls.size();
    click(timeline, x, y);
    QCOMPARE(seeks_since(fx, before), QList<int>{timeline->second_at(x)});

    // In the gap: on at 08:05:00, and the clock says so.
    x = timeline->x_of(hms("08:03:30"));
    before = fx.log.calls.size();
    click(timeline, x, y);
    QCOMPARE(seeks_since(fx, before), QList<int>{hms("08:05:00")});
    QVERIFY(fx.child<QLabel>("Label1")->text().endsWith("not recorded: on at 08:05:00"));

    // After the last recorded second: no seek.
    before = fx.log.calls.size();
    click(timeline, timeline->x_of(hms("08:30:00")), y);
    QCOMPARE(seeks_since(fx, before), QList<int>{});

    // The track picture's speed is charted: picture 2 selected, channel 2's.
    QCOMPARE(timeline->model()->speed_lane, 0);
    fx.child<QToolButton>("RzToolButton22")->click(); // four pictures
    QTest::mouseClick(fx.control, Qt::LeftButton, {}, QPoint(fx.control->width() * 3 / 4, fx.control->height() / 4));
    QCOMPARE(fx.control->selected_picture(), 1);
    QTRY_COMPARE(timeline->model()->speed_lane, 1);
    // A click on a lane's name charts that channel, and seeks nothing.
    click(timeline, 5, timeline->lane_rect(0).center().y());
    QTRY_COMPARE(timeline->model()->speed_lane, 0);
    QCOMPARE(seeks_since(fx, before), QList<int>{});
}

void TestCoverage::wheel_zooms_between_hour_and_day()
{
    TCoverageTimeline t;
    t.resize(34 + 720, 120);
    QVERIFY(!t.hour_view());
    QCOMPARE(t.view_seconds(), kDay);
    // Up over 14:xx of the day: that hour.
    wheel(&t, t.x_of(hms("14:30:00")), 120);
    QVERIFY(t.hour_view());
    QCOMPARE(t.view_from(), hms("14:00:00"));
    QCOMPARE(t.second_at(t.x_of(hms("14:30:00"))), hms("14:30:00"));
    wheel(&t, 100, 120); // further up stays in the hour
    QCOMPARE(t.view_from(), hms("14:00:00"));
    // Down: the day again.
    wheel(&t, 100, -120);
    QVERIFY(!t.hour_view());
    QCOMPARE(t.view_from(), 0);
    // In the hour view the play head carries the hour along...
    t.show_hour(hms("08:10:00"));
    t.set_clock("08:59:59");
    t.set_clock("09:00:01");
    QCOMPARE(t.view_from(), hms("09:00:00"));
    // ...but an hour turned to elsewhere stays while it plays on.
    wheel(&t, 100, -120);
    wheel(&t, t.x_of(hms("14:30:00")), 120);
    QCOMPARE(t.view_from(), hms("14:00:00"));
    t.set_clock("09:00:02");
    QCOMPARE(t.view_from(), hms("14:00:00"));
}

void TestCoverage::thousand_files_build_off_the_window_thread()
{
    const QStringList files = make_set(fresh_dir("coverage-1000/set"),
                                       {"--size", "64x64", "--fps-char", "1", "--audio", "none", "--channels", "1",
                                        "--files", "1000", "--length", "1", "--gap", "1"});
    QCOMPARE(files.size(), 1000);
    TCoverageBuilder builder;
    QSignalSpy ready(&builder, &TCoverageBuilder::modelReady);
    builder.request(files[0], 0);
    // Handed back through the window thread's event loop, never inside the request.
    QCOMPARE(ready.count(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 60000);
    const auto model = ready[0][0].value<std::shared_ptr<const TCoverageModel>>();
    QVERIFY(model);
    QVERIFY(model->built_by != std::this_thread::get_id());
    QCOMPARE(int(model->lanes.size()), 1);
    QCOMPARE(int(model->lanes[0].recorded.size()), 1000);
    QCOMPARE(int(model->lanes[0].missing.size()), 1001);

    // A newer request wins: the older model is not delivered after it.
    builder.request(files[0], 0);
    builder.request(files[500], 0);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 2, 60000);
    QTest::qWait(50);
    QCOMPARE(ready.count(), 2);
    QCOMPARE(ready[1][0].value<std::shared_ptr<const TCoverageModel>>()->path, files[500]);
}

// Channels 1 and 2 08:00-08:15, 08:20-08:35, 08:40-08:55; channel 3 from
// 08:10 to 08:35; under channel 2's name 08:56-08:59 a file without video.
void TestCoverage::screenshot_shows_gaps_markers_and_speed()
{
    const QString dir = fresh_dir("coverage-shot/set");
    const QStringList slow{"--size", "176x144", "--fps-char", "2", "--audio", "none"};
    QStringList files = make_set(dir, slow + QStringList{"--channel-list", "1,2", "--files", "3", "--length", "900",
                                                         "--gap", "300", "--top-speed", "90"});
    files = make_set(dir, slow + QStringList{"--channel-list", "3", "--start", "081000", "--length", "1500"});
    write_junk(dir + "/110601-085600-085900-2000a.h264");
    TPlayerFixture fx("coverage-shot");
    auto *timeline = fx.form->coverage_timeline();
    fx.form->resize(1200, 800);
    QVERIFY(fx.double_click_file(files[0]));
    QTRY_VERIFY(timeline->model() && timeline->model()->lanes.size() == 3);
    const TCoverageModel &m = *timeline->model();
    QVERIFY(!m.markers.empty());
    QVERIFY(m.top_speed > 0);
    QCOMPARE(m.lanes[1].damaged, (std::vector<TCoverageSpan>{{hms("08:56:00"), hms("08:59:00")}}));
    // A new set opens on the hour it starts in; the wheel goes to the day and back.
    QVERIFY(timeline->hour_view());
    QCOMPARE(timeline->view_from(), hms("08:00:00"));
    wheel(timeline, 200, -120);
    QVERIFY(!timeline->hour_view());
    wheel(timeline, timeline->x_of(hms("08:30:00")), 120);
    QVERIFY(timeline->hour_view());
    QCOMPARE(timeline->view_from(), hms("08:00:00"));
    // Pictures on screen and the play head on the timeline.
    QTRY_VERIFY_WITH_TIMEOUT(fx.child<QLabel>("Label1")->text().startsWith("08:00:0"), 10000);
    QTest::qWait(300);
    const QString shots = QStringLiteral(DVR_TEST_TMP "/tripview");
    QDir().mkpath(shots);
    QVERIFY(timeline->grab().save(shots + "/coverage-timeline.png"));
    QVERIFY(fx.form->grab().save(shots + "/coverage-window.png"));
}

QTEST_MAIN(TestCoverage)
#include "test_coverage.moc"
