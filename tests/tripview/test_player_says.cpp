// The player says what happened: a file that is no recording gets a message
// naming it and the cause, damaged files are marked in the tree, a seek onto
// unrecorded time goes on at the next recorded second (or stays), the end of
// the recording leaves a clear end state, and a clip over a gap names it.
// Messages are non-modal boxes, read by their object names.
#include "tripview_fixture.h"

#include "_form_clip.h"
#include "_form_setup_car.h"
#include "paramstr.h"
#include "seek_bar.h"

#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRandomGenerator>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QTreeWidget>

namespace {
const QStringList kSmall{"--size", "176x144", "--fps-char", "a", "--audio", "none"};

// The text of the message box on screen (closed ones wait for deletion).
QString box_text(QWidget *form, const char *name)
{
    for (QMessageBox *box : form->findChildren<QMessageBox *>(QString::fromLatin1(name)))
        if (box->isVisible())
            return box->text();
    return {};
}

QString clock(const TPlayerFixture &fx) { return fx.child<QLabel>("Label1")->text(); }

// A recorded second shown by the clock ("08:00:51"), not a note.
bool is_clock(const QString &text) { return text.size() == 8 && text[2] == ':' && text[5] == ':'; }

void click_bar(TPlayerFixture &fx, int x)
{
    auto *bar = fx.child<TSeekBar>("RzProgressBar_all");
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x, 5));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x, 5));
}

QStringList calls_since(const TPlayerFixture &fx, int from) { return fx.log.summary(from); }
} // namespace

class TestPlayerSays : public QObject {
    Q_OBJECT
private slots:
    void init();
    void missing_file_and_folder_are_named();
    void junk_file_is_marked_and_explained();
    void seek_into_a_gap_goes_on_at_the_next_recorded_second();
    void seek_past_the_last_recorded_second_stays();
    void end_of_recording_keeps_the_pictures_and_plays_again();
    void clip_over_a_gap_names_the_gap();
    void opened_at_a_time_plays_from_there();
    void wrong_words_are_refused_without_a_display();
};

void TestPlayerSays::init()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
}

void TestPlayerSays::missing_file_and_folder_are_named()
{
    const QString dir = fresh_dir("says-missing/set");
    const QStringList files = make_set(dir, kSmall + QStringList{"--channels", "1", "--length", "2"});
    TPlayerFixture fx("says-missing");
    const QString missing = dir + "/110601-090000-090200-1000a.h264";
    fx.app->open_file(missing);
    QCOMPARE(box_text(fx.form, "open_message"), missing + ": no such file");
    QVERIFY(fx.log.of('L', 1).isEmpty());
    QVERIFY(!fx.player->state().playing);
    // The folder is listed all the same: its recording can be chosen.
    const QList<QTreeWidgetItem *> items = all_items(fx.child<QTreeWidget>("RzTreeView1"));
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[1]->text(0), QString("08:00:00 - 08:00:02 CH1"));

    // A folder that is not there: named, and no empty node in the tree.
    for (QMessageBox *box : fx.form->findChildren<QMessageBox *>("open_message"))
        box->close();
    const QString nowhere = fresh_dir("says-missing") + "/gone/110601-080000-080002-1000a.h264";
    fx.app->open_file(nowhere);
    QCOMPARE(box_text(fx.form, "open_message"), fresh_dir("says-missing") + "/gone: no such folder");
    QVERIFY(fx.log.of('L', 1).isEmpty());
}

void TestPlayerSays::junk_file_is_marked_and_explained()
{
    const QString dir = fresh_dir("says-junk/set");
    const QStringList files = make_set(dir, kSmall + QStringList{"--channels", "1", "--length", "20"});
    QCOMPARE(files.size(), 1);
    // Random bytes under a recording's name, and a recording under another name.
    const QString junk = dir + "/110601-080000-080200-2000a.h264";
    {
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QByteArray bytes(100000, '\0');
        QRandomGenerator rng(7);
        for (char &c : bytes)
            c = char(rng.bounded(256));
        f.write(bytes);
    }
    QVERIFY(QFile::copy(files[0], dir + "/notes.h264"));

    TPlayerFixture fx("says-junk");
    fx.player->list_folder(dir);
    QStringList labels;
    for (QTreeWidgetItem *item : all_items(fx.child<QTreeWidget>("RzTreeView1")))
        labels << item->text(0);
    QCOMPARE(labels, (QStringList{"/set", "08:00:00 - 08:00:20 CH1", "08:00:00 - 08:02:00 CH2 (damaged)"}));

    // A double click on the damaged file says why, and what plays goes on.
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.player->state().playing);
    const int before = fx.log.calls.size();
    QVERIFY(fx.double_click_file(junk));
    const QString why = junk + ": not a recording (no video chunk in its first 65536 bytes)";
    QCOMPARE(box_text(fx.form, "open_message"), why);
    QCOMPARE(calls_since(fx, before), QStringList{});
    QVERIFY(fx.player->state().playing);

    // From the command line the same words.
    for (QMessageBox *box : fx.form->findChildren<QMessageBox *>("open_message"))
        box->close();
    fx.app->open_file(junk);
    QCOMPARE(box_text(fx.form, "open_message"), why);
}

// 08:00:00-08:00:20 and 08:00:50-08:01:10: a click at x = 6 of the hour's
// 770 pixels is 08:00:28, in the gap.
void TestPlayerSays::seek_into_a_gap_goes_on_at_the_next_recorded_second()
{
    const QStringList files = make_set(
        fresh_dir("says-gap/set"),
        kSmall + QStringList{"--channels", "2", "--files", "2", "--length", "20", "--gap", "30"});
    QCOMPARE(files.size(), 4);
    TPlayerFixture fx("says-gap");
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    QTRY_VERIFY(clock(fx).startsWith("08:00:0"));
    const int before = fx.log.calls.size();
    click_bar(fx, 6);
    QCOMPARE(clock(fx), QString("08:00:28 not recorded: on at 08:00:50"));
    const QList<TCall> seeks = [&] {
        QList<TCall> out;
        for (int i = before; i < fx.log.calls.size(); ++i)
            if (fx.log.calls[i].kind == 'L' && fx.log.calls[i].code == 11)
                out << fx.log.calls[i];
        return out;
    }();
    QCOMPARE(seeks.size(), 1);
    QCOMPARE(seeks[0].result, 1);
    QCOMPARE(int(param_get_double(seeks[0].text.constData(), "pos") * 864.0), 8 * 3600 + 50);
    // The layout and the pictures stay; the clock comes back at the new place.
    QVERIFY(!calls_since(fx, before).contains("C61"));
    QVERIFY(!calls_since(fx, before).contains("C21"));
    QCOMPARE(fx.control->open_count(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(is_clock(clock(fx)) && clock(fx) >= "08:00:50", 10000);
    QVERIFY(fx.player->state().playing);
}

void TestPlayerSays::seek_past_the_last_recorded_second_stays()
{
    const QStringList files = make_set(fresh_dir("says-past/set"),
                                       kSmall + QStringList{"--channels", "2", "--length", "30"});
    TPlayerFixture fx("says-past");
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    QTRY_VERIFY(clock(fx).startsWith("08:00:0"));
    const int before = fx.log.calls.size();
    click_bar(fx, 385); // (8 + 0.5) * 100 / 24 %, which the library takes as 08:29:59
    QCOMPARE(clock(fx), QString("Nothing recorded after 08:29:59"));
    // No seek and no flush: the playback goes on where it was.
    QCOMPARE(calls_since(fx, before), (QStringList{"L31", "L32"}));
    QVERIFY(fx.child<TSeekBar>("RzProgressBar_all")->value() < 10);
    QVERIFY(fx.player->state().playing);
    QCOMPARE(fx.control->open_count(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(is_clock(clock(fx)) && clock(fx).startsWith("08:00:"), 10000);
}

void TestPlayerSays::end_of_recording_keeps_the_pictures_and_plays_again()
{
    const QStringList files = make_set(fresh_dir("says-end/set"),
                                       kSmall + QStringList{"--channels", "2", "--length", "6"});
    TPlayerFixture fx("says-end");
    QVERIFY(fx.double_click_file(files[0]));
    for (int i = 0; i < 2; ++i)
        fx.child<QToolButton>("RzToolButton4")->click();
    QCOMPARE(fx.child<QLabel>("Label_speed")->text(), QString("fast4X"));
    QTRY_VERIFY_WITH_TIMEOUT(fx.player->state().ended, 20000);
    QVERIFY(!fx.player->state().playing);
    QCOMPARE(fx.child<QLabel>("Label_speed")->text(), QString("1X"));
    QCOMPARE(fx.player->state().speed, 1);
    QCOMPARE(fx.control->open_count(), 2);
    // The last second played stays on the clock; what the library reads
    // after its end (the set again) is not shown.
    QTRY_COMPARE(clock(fx), QString("08:00:05")); // the pictures still in the core come first
    QTest::qWait(800);
    QCOMPARE(clock(fx), QString("08:00:05"));
    QCOMPARE(fx.control->open_count(), 2);

    // Play starts the set again from its beginning, with the same pictures.
    const int before = fx.log.calls.size();
    const int positions = fx.log.report_count(2);
    fx.child<QToolButton>("RzToolButton2")->click();
    const QStringList again = calls_since(fx, before);
    QVERIFY2(again.contains("L1") && again.contains("L3") && !again.contains("C61") && !again.contains("C67"),
             qPrintable(again.join(' ')));
    QVERIFY(fx.player->state().playing);
    QVERIFY(!fx.player->state().ended);
    QVERIFY(fx.wait_reports(2, positions + 1));
    QTRY_VERIFY(clock(fx).startsWith("08:00:0"));
    QCOMPARE(fx.control->open_count(), 2);
}

// Two files of 20 s with 10 s between them: the clip of 08:00:10-08:00:40
// holds the gap 08:00:20-08:00:30.
void TestPlayerSays::clip_over_a_gap_names_the_gap()
{
    const QStringList files = make_set(
        fresh_dir("says-clipgap/set"),
        kSmall + QStringList{"--channels", "1", "--files", "2", "--length", "20", "--gap", "10"});
    QCOMPARE(files.size(), 2);
    TPlayerFixture fx("says-clipgap");
    const QString out = fresh_dir("says-clipgap/out");
    fx.child<QToolButton>("RzToolButton16")->click();
    TForm_setup *setup = fx.form->setup_form();
    setup->set_chooser([out](QWidget *, const QString &) { return out; });
    setup->findChild<QPushButton *>("Button1")->click();
    setup->findChild<QPushButton *>("Button3")->click();
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    fx.child<QToolButton>("RzToolButton8")->click();
    TForm_clip *dialog = fx.form->clip_form();
    dialog->findChild<QTimeEdit *>("RzDateTimePicker1")->setTime(QTime(8, 0, 10));
    dialog->findChild<QTimeEdit *>("RzDateTimePicker2")->setTime(QTime(8, 0, 40));
    dialog->findChild<QPushButton *>("CLIP")->click();
    QTRY_COMPARE_WITH_TIMEOUT(
        box_text(fx.form, "clip_message"),
        clip_success(fx, "\nNothing was recorded in 10 s of the range: 08:00:20-08:00:30 (10 s)."), 20000);

    // A range recorded throughout says only "SUCCESS" and where the files are.
    for (QMessageBox *box : fx.form->findChildren<QMessageBox *>("clip_message"))
        box->close();
    fx.child<QToolButton>("RzToolButton8")->click();
    dialog->findChild<QTimeEdit *>("RzDateTimePicker1")->setTime(QTime(8, 0, 32));
    dialog->findChild<QTimeEdit *>("RzDateTimePicker2")->setTime(QTime(8, 0, 40));
    fx.child<QToolButton>("RzToolButton2")->click(); // the clip left playback paused
    dialog->findChild<QPushButton *>("CLIP")->click();
    QTRY_COMPARE_WITH_TIMEOUT(box_text(fx.form, "clip_message"), clip_success(fx), 20000);
}

// tripview FILE --at HH:MM:SS: the seek goes to the library before command 3,
// so the first step plays the asked second; in a gap, the next recorded one.
void TestPlayerSays::opened_at_a_time_plays_from_there()
{
    const QStringList files = make_set(
        fresh_dir("says-at/set"),
        kSmall + QStringList{"--channels", "1", "--files", "2", "--length", "20", "--gap", "30"});
    QCOMPARE(files.size(), 2);
    const struct {
        int at;     // second of the day asked for
        int played; // second the library is sent to
    } rows[] = {{8 * 3600 + 12, 8 * 3600 + 12}, {8 * 3600 + 30, 8 * 3600 + 50}};
    for (const auto &row : rows) {
        TPlayerFixture fx("says-at");
        fx.app->open_file(files[0], row.at);
        QVERIFY(fx.player->state().playing);
        int seek = -1, start = -1;
        for (int i = 0; i < fx.log.calls.size(); ++i) {
            const TCall &c = fx.log.calls[i];
            if (c.kind == 'L' && c.code == 11 && seek < 0)
                seek = i;
            if (c.kind == 'L' && c.code == 3)
                start = i;
        }
        QVERIFY(seek >= 0);
        QVERIFY(seek < start);
        QCOMPARE(int(param_get_double(fx.log.calls[seek].text.constData(), "pos") * 864.0), row.played);
        const QString want = TFrameLog::clock_text(row.played);
        QTRY_VERIFY_WITH_TIMEOUT(is_clock(clock(fx)) && clock(fx) >= want, 10000);
        QVERIFY(clock(fx) < TFrameLog::clock_text(row.played + 5));
    }
}

// Words the program does not take end it with 2 and a line that says why,
// before any window (or display) is needed.
void TestPlayerSays::wrong_words_are_refused_without_a_display()
{
    const QString path = bin_dir() + "/tripview";
    if (!QFileInfo::exists(path))
        QSKIP("tripview is not built");
    const struct {
        QStringList args;
        const char *says;
    } rows[] = {
        {{"a.h264", "--at", "25:00:00"}, "--at wants a time of day as HH:MM:SS"},
        {{"a.h264", "--at"}, "--at wants a time of day as HH:MM:SS"},
        {{"--at", "08:00:00"}, "--at goes with a recording FILE"},
        {{"a.h264", "b.h264"}, "unexpected argument 'b.h264'"},
        {{"--fullscreen"}, "unexpected argument '--fullscreen'"},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    for (const auto &row : rows) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(path, row.args);
        if (!p.waitForFinished(20000)) {
            p.kill();
            p.waitForFinished();
            QFAIL("tripview did not end");
        }
        QCOMPARE(p.exitCode(), 2);
        const QString err = QString::fromLocal8Bit(p.readAllStandardError());
        QVERIFY2(err.contains(QLatin1String(row.says)), qPrintable(err));
    }
}

QTEST_MAIN(TestPlayerSays)
#include "test_player_says.moc"
