// The transport controls on a playing set: speed buttons and their texts and
// commands, pause and resume, the seek bar's mouse handling, the hour window
// labels, layouts, sound and snapshots.
#include "tripview_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include "paramstr.h"
#include "seek_bar.h"

namespace {
// Options shared by the sets below; each set adds its own channels, length and start.
const QStringList kSmall{"--size", "176x144", "--fps-char", "a", "--audio", "none"};

// A set whose first second is 09:21:36, 39.0 % of the day: its two files of
// that time are returned. Short files beside them hold the places the seeks
// below land on (08:53:59, 09:30:00, 12:00:00): a seek onto unrecorded time
// would go elsewhere.
QStringList hour9_set()
{
    const QString dir = fresh_dir("controls/set");
    // 09:21:36 is 33696 s of 86400, which is 0.39 of the day, and 21:36 is 0.36 of its hour. The
    // expected bar values further down come from these two shares.
    const QStringList files = make_set(dir,
                                       kSmall + QStringList{"--channels", "2", "--length", "60", "--start", "092136"});
    // Each extra file runs 120 s from its start, so the three cover 08:53 to 08:55, 09:29 to 09:31
    // and 11:59 to 12:01, with the place to be hit near the middle.
    for (const char *start : {"085300", "092900", "115900"}) {
        const QString extra = fresh_dir(QStringLiteral("controls/extra-%1").arg(start));
        for (const QString &f :
             make_set(extra, kSmall + QStringList{"--channels", "1", "--length", "120", "--start", start}))
            QFile::rename(f, dir + '/' + QFileInfo(f).fileName());
    }
    return files;
}
} // namespace

class TestTransportControls : public QObject {
    Q_OBJECT
private slots:
    // Runs once and makes the set for all the tests. A skip in here skips every test of the class.
    void initTestCase();
    // Runs before each test and gives it a fresh player that is already playing, so no test
    // depends on the speed, layout or sound another one left behind.
    void init();
    void cleanup();
    void faster_five_times_then_held_at_32();
    void slower_from_fast2_gives_normal_then_slow2();
    void resume_after_fast8_is_normal_speed();
    void position_reports_move_bar_and_labels();
    void click_on_bar_seeks_in_the_hour_and_the_day();
    void drag_past_the_left_end_jumps_and_ends();
    void layouts_sound_and_snapshot();
    void right_button_anywhere_toggles_full_screen();

private:
    // The click is handled before this returns, so the calls it causes are in the log by the next
    // line.
    void click(const char *button) { fx_->child<QToolButton>(button)->click(); }
    QString speed_label() const { return fx_->child<QLabel>("Label_speed")->text(); }
    // Calls of one kind and code from index `from` on. Tests note the log's size before an action
    // and so see what that action added.
    QList<TCall> since(int from, char kind, int code) const;
    QStringList files_;
    // Held by pointer so that init() can build the player and cleanup() can take it down around
    // each test.
    std::unique_ptr<TPlayerFixture> fx_;
};

void TestTransportControls::initTestCase()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    files_ = hour9_set();
    QCOMPARE(files_.size(), 2);
}

void TestTransportControls::init()
{
    fx_ = std::make_unique<TPlayerFixture>(QStringLiteral("controls-%1").arg(QTest::currentTestFunction()));
    QVERIFY(fx_->double_click_file(files_[0]));
    QVERIFY(fx_->player->state().playing);
    // Removes the datagrams of the opening, whose "clean" would spoil the counts in the seek
    // tests.
    fx_->map.drain();
}

void TestTransportControls::cleanup() { fx_.reset(); }

QList<TCall> TestTransportControls::since(int from, char kind, int code) const
{
    // Kind 'L' marks commands such as 11 (seek), 12 (pause) and 13 (speed). Kind 'C' marks calls
    // to the picture control, with the codes its controlex() takes.
    QList<TCall> out;
    for (int i = from; i < fx_->log.calls.size(); ++i)
        if (fx_->log.calls[i].kind == kind && fx_->log.calls[i].code == code)
            out << fx_->log.calls[i];
    return out;
}

void TestTransportControls::faster_five_times_then_held_at_32()
{
    // The sixth click must repeat the commands of the fifth with the speed unchanged: 32 is the
    // upper end, not a point where the button goes dead or wraps round.
    const QStringList texts{"fast2X", "fast4X", "fast8X", "fast16X", "fast32X", "fast32X"};
    for (const QString &t : texts) {
        const int from = fx_->log.calls.size();
        click("RzToolButton4");
        QCOMPARE(speed_label(), t);
        // Cuts the number out of the text: "fast16X" has 7 characters, so mid(4, 2) gives "16".
        const QByteArray speed = "speed=" + t.mid(4, t.size() - 5).toUtf8() + ',';
        // Command 13, then per picture flush, speed, flush, then 13 again.
        QCOMPARE(fx_->log.summary(from), (QStringList{"L13", "C72", "C71", "C72", "C72", "C71", "C72", "L13"}));
        QCOMPARE(since(from, 'L', 13).first().text, speed);
        QCOMPARE(since(from, 'L', 13).last().text, speed);
        // In call 71 the third argument is the speed and the second the stream id. The set has two
        // channels, so the sequence above holds two groups, and the first belongs to the first
        // picture.
        QCOMPARE(since(from, 'C', 71).first().c, t.mid(4, t.size() - 5).toInt());
        QCOMPARE(since(from, 'C', 71).first().a, -1);
        QCOMPARE(since(from, 'C', 71).first().b, fx_->player->state().stream_ids[0]);
    }
}

void TestTransportControls::slower_from_fast2_gives_normal_then_slow2()
{
    click("RzToolButton4");
    QCOMPARE(speed_label(), QString("fast2X"));
    int from = fx_->log.calls.size();
    click("RzToolButton1");
    QCOMPARE(speed_label(), QString("1X"));
    QCOMPARE(since(from, 'L', 13).first().text, QByteArray("speed=1,"));
    from = fx_->log.calls.size();
    // Slow speeds are negative numbers, so the step below 1 is -2; 0 and -1 are never sent.
    click("RzToolButton1");
    QCOMPARE(speed_label(), QString("slow2X"));
    QCOMPARE(since(from, 'L', 13).first().text, QByteArray("speed=-2,"));
}

void TestTransportControls::resume_after_fast8_is_normal_speed()
{
    for (int i = 0; i < 3; ++i)
        click("RzToolButton4");
    QCOMPARE(speed_label(), QString("fast8X"));
    int from = fx_->log.calls.size();
    click("RzToolButton2"); // pause
    QVERIFY(fx_->player->state().paused);
    // Pausing sends the command first and then one flush for each of the two pictures.
    QCOMPARE(fx_->log.summary(from), (QStringList{"L12", "C72", "C72"}));
    QCOMPARE(since(from, 'L', 12).first().text, QByteArray("bool=1,"));
    from = fx_->log.calls.size();
    click("RzToolButton2"); // resume
    QVERIFY(!fx_->player->state().paused);
    // Resuming sets the speed to 1 for the library and both pictures while still paused, and lifts
    // the pause last. The earlier 8X is forgotten.
    QCOMPARE(fx_->log.summary(from), (QStringList{"L13", "C71", "C72", "C71", "C72", "L12"}));
    QCOMPARE(since(from, 'L', 13).first().text, QByteArray("speed=1,"));
    QCOMPARE(since(from, 'L', 12).first().text, QByteArray("bool=0,"));
    QCOMPARE(speed_label(), QString("1X"));
    QCOMPARE(fx_->player->state().speed, 1);
}

void TestTransportControls::position_reports_move_bar_and_labels()
{
    QVERIFY(fx_->wait_reports(2, 1));
    QTRY_VERIFY(fx_->child<QLabel>("Label1")->text().startsWith("09:21:"));
    auto *bar = fx_->child<QProgressBar>("RzProgressBar_all");
    QCOMPARE(fx_->child<QLabel>("Label2")->text(), QString("09:00:00"));
    QCOMPARE(fx_->child<QLabel>("Label3")->text(), QString("09:59:59"));
    // 36 % into the hour; a few seconds more move the bar by a pixel or two.
    QVERIFY2(bar->value() >= 277 && bar->value() <= 281, qPrintable(QString::number(bar->value())));
    click("RzToolButton17");
    QVERIFY(!fx_->player->state().hour_window);
    QCOMPARE(fx_->child<QLabel>("Label2")->text(), QString("00:00:00"));
    QCOMPARE(fx_->child<QLabel>("Label3")->text(), QString("23:59:59"));
    // 0.39 x 770 = 300.3. A pixel is now about 112 s, and the next one is 78 s away, beyond the
    // end of the 60 s set, so an exact value can be expected.
    QCOMPARE(bar->value(), 300);
    // Switching back must return to the hour being played, not to the first hour of the day.
    click("RzToolButton17");
    QCOMPARE(fx_->child<QLabel>("Label2")->text(), QString("09:00:00"));
}

void TestTransportControls::click_on_bar_seeks_in_the_hour_and_the_day()
{
    QVERIFY(fx_->wait_reports(2, 1));
    // The hour window has to be on 09:00 before the click, since the same pixel means another time
    // in another hour.
    QTRY_VERIFY(fx_->player->state().position > 39.0);
    auto *bar = fx_->child<TSeekBar>("RzProgressBar_all");
    QCOMPARE(bar->width(), 770);
    int from = fx_->log.calls.size();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(385, 5));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(385, 5));
    // On a click the seek comes after the release: 31 and 32 first, then a flush for each picture
    // so that old ones do not linger, then command 11.
    QCOMPARE(fx_->log.summary(from), (QStringList{"L31", "L32", "C72", "C72", "L11"}));
    // Pixel 385 is half of 770, so the target is 09:30:00, and 9.5 / 24 x 100 = 39.583 percent of
    // the day.
    QCOMPARE(since(from, 'L', 11).first().text, QByteArray("pos=39.583333333333335702,"));
    QCOMPARE(since(from, 'L', 11).first().result, 1);
    QCOMPARE(fx_->map.drain().count("clean"), 1); // track records pass too

    click("RzToolButton17"); // whole day
    from = fx_->log.calls.size();
    // The same pixel over the whole day is 12:00:00, exactly 50 percent.
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(385, 5));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(385, 5));
    QCOMPARE(since(from, 'L', 11).first().text, QByteArray("pos=50.000000000000000000,"));
}

void TestTransportControls::drag_past_the_left_end_jumps_and_ends()
{
    QVERIFY(fx_->wait_reports(2, 1));
    QTRY_VERIFY(fx_->player->state().position > 39.0);
    auto *bar = fx_->child<TSeekBar>("RzProgressBar_all");
    const int from = fx_->log.calls.size();
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(100, 5));
    // Reaching x = 0 seeks into the hour before and ends the drag at once, though the button is
    // still down.
    QTest::mouseMove(bar, QPoint(0, 5));
    QTest::mouseMove(bar, QPoint(50, 5)); // the drag has ended: nothing
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(50, 5));
    // A single seek, with 32 right after it. The later move and the release add nothing.
    QCOMPARE(fx_->log.summary(from), (QStringList{"L31", "C72", "C72", "L11", "L32"}));
    const double pos = param_get_double(since(from, 'L', 11).first().text.constData(), "pos");
    // The target is a tenth of an hour before 09:00. The float -0.1f lies a little below -0.1, and
    // QCOMPARE is fine enough to tell them apart, so a plain -0.1 would not match.
    QCOMPARE(pos, (9 + double(-0.1f)) * 100 * (1.0 / 24)); // about 08:54:00
    QCOMPARE(fx_->map.drain().count("clean"), 1);          // track records pass too
}

void TestTransportControls::layouts_sound_and_snapshot()
{
    const struct {
        const char *button;
        int code;
        int cells;
    } layouts[] = {{"RzToolButton20", 21, 1},
                   {"RzToolButton22", 22, 4},
                   {"RzToolButton21", 23, 9},
                   {"RzToolButton25", 24, 16},
                   {"RzToolButton23", 25, 4}};
    for (const auto &l : layouts) {
        const int from = fx_->log.calls.size();
        click(l.button);
        QCOMPARE(fx_->log.summary(from), QStringList{QStringLiteral("C%1").arg(l.code)});
        QCOMPARE(fx_->control->layout_cells(), l.cells);
    }

    auto *volume = fx_->child<QSlider>("RzTrackBar1");
    // The button moves the slider as well, yet call 96 must go out once and not twice. Its third
    // argument is the slider value times ten: 0, 100 and 30 here.
    int from = fx_->log.calls.size();
    click("RzToolButton15"); // sound off
    QCOMPARE(volume->value(), 0);
    QCOMPARE(since(from, 'C', 96).size(), 1);
    QCOMPARE(since(from, 'C', 96).first().c, 0);
    click("RzToolButton15"); // on again
    QCOMPARE(volume->value(), 10);
    QCOMPARE(since(from, 'C', 96).last().c, 100);
    from = fx_->log.calls.size();
    volume->setValue(3);
    QCOMPARE(since(from, 'C', 96).first().c, 30);
    // Pulling the slider to 0 counts as switching the sound off, the same state the button gives.
    volume->setValue(0);
    QVERIFY(!fx_->player->state().sound_on);

    // Two snapshots in the same second get different names.
    click("RzToolButton7");
    click("RzToolButton7");
    // The whole log can be searched because each test has its own player, so these are the only
    // two snapshots in it.
    const QList<TCall> shots = fx_->log.of('C', 99);
    QCOMPARE(shots.size(), 2);
    QVERIFY(shots[0].text.endsWith(" - 1.bmp") && shots[1].text.endsWith(" - 2.bmp"));
    QVERIFY(shots[0].text.startsWith((fx_->work + "/save/").toUtf8()));
    // The window says where the last one went, and whether it was written.
    const QString last = QString::fromUtf8(shots[1].text);
    // Both outcomes are accepted. What counts is that the message agrees with whether the file is
    // really there.
    QCOMPARE(fx_->child<QLabel>("Label_clip_progress")->toolTip(),
             (QFile::exists(last) ? QStringLiteral("Snapshot saved: ")
                                  : QStringLiteral("The snapshot could not be saved: ")) +
                 last);
}

void TestTransportControls::right_button_anywhere_toggles_full_screen()
{
    QVERIFY(!fx_->form->full_screen());
    // The press goes to a plain label, not to the pictures, to show that the window catches the
    // right button over its child controls.
    QTest::mousePress(fx_->child<QLabel>("Label_speed"), Qt::RightButton);
    QVERIFY(fx_->form->full_screen());
    QVERIFY(!fx_->child<QWidget>("RzTreeView1")->isVisible());
    QVERIFY(!fx_->child<QWidget>("RzPanel2")->isVisible());
    QCOMPARE(fx_->control->geometry().topLeft(), QPoint(0, 0));
    // The second press lands on the picture control itself and must bring back the exact geometry
    // of the start, not just leave full screen.
    QTest::mousePress(fx_->control, Qt::RightButton);
    QVERIFY(!fx_->form->full_screen());
    QCOMPARE(fx_->control->geometry(), QRect(216, 0, 568, 496));
    // The old window and the coverage timeline under its seek bar.
    QCOMPARE(fx_->form->size(), QSize(894, 577 + fx_->form->coverage_timeline()->height()));
    // The button takes the same way in and out as the right mouse button.
    click("RzToolButton24");
    QVERIFY(fx_->form->full_screen());
    click("RzToolButton24");
    QVERIFY(!fx_->form->full_screen());
}

QTEST_MAIN(TestTransportControls)
#include "test_transport_controls.moc"
