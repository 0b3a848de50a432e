// Opening and playing recording sets made by dvrgen through the real
// recording library and player control: the command sequence, the stream
// ids in the library's reports, paths with commas and blanks, many channels,
// the end of a recording, and failures that must leave the window working.
#include "tripview_fixture.h"

#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSet>
#include <QTest>
#include <QToolButton>

#include "paramstr.h"

namespace {
// Plays generated recording sets through the fixture's window and compares the logged calls,
// reports and player state with what is expected. A double click on a file sets everything off.
// Log entries read as a letter and a code, L for a call to the library and C for one to the player
// control. The ids that C67 returns go into the text of L3 and come back as file_id in the
// reports, and the tests follow them along this path. Each test builds its own folder and fixture,
// so the log starts fresh.
const QStringList kSmall{"--size", "176x144", "--fps-char", "a", "--audio", "none"};

// Reads numfileid0 up to numfileid(n-1) from the text of the start call L3. The numbers count from
// 0 while pictures count from 1, so entry k of the result belongs to picture k+1.
QList<int> ids_of_start(const QByteArray &start, int n)
{
    QList<int> ids;
    for (int k = 0; k < n; ++k)
        ids << param_get_int(start.constData(), QByteArray("numfileid" + QByteArray::number(k)).constData());
    return ids;
}
} // namespace

class TestPlayback : public QObject {
    Q_OBJECT
private slots:
    void init();
    void open_and_play_sends_the_sequence();
    void twenty_channels_open_sixteen_pictures();
    void comma_and_blank_reach_the_library();
    void stop_returns_to_idle_and_the_end_keeps_the_pictures();
    void missing_library_only_closes_pictures();
    void name_outside_layout_is_refused_by_name();
    void vanishing_files_end_cleanly();
};

// Qt Test runs this before each test function, and a skip here also skips that function, so no
// test tries to make a set without the generator.
void TestPlayback::init()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
}

void TestPlayback::open_and_play_sends_the_sequence()
{
    const QStringList files = make_set(fresh_dir("play-seq/set"),
                                       kSmall + QStringList{"--channels", "2", "--length", "20"});
    QCOMPARE(files.size(), 2);
    TPlayerFixture fx("play-seq");
    QVERIFY(fx.player->library_loaded());
    QVERIFY(fx.double_click_file(files[0]));
    // L2 and C61 clear any earlier playback, L1 opens the file, C21 sets the layout of one
    // picture, C67 comes once per channel (here two), C92 asks for the id of the selected picture,
    // and L3 starts only after L21 and L13 have set the stream and the speed.
    QCOMPARE(fx.log.summary(), (QStringList{"L2", "C61", "L1", "C21", "C67", "C67", "C92", "L21", "L13", "L3"}));
    const TCall open = fx.log.of('L', 1).first();
    QVERIFY(open.text.startsWith("file=") && open.text.endsWith(".h264,"));
    QCOMPARE(open.result, 1);
    QCOMPARE(open.reply, QByteArray("recnum=2,"));
    const QList<TCall> pictures = fx.log.of('C', 67);
    QCOMPARE(pictures[0].c, 1);
    QCOMPARE(pictures[1].c, 2);
    const QList<int> ids = ids_of_start(fx.log.of('L', 3).first().text, 2);
    // The ids must match by position, not just as a set, or a channel would show up in another
    // channel's picture.
    QCOMPARE(ids, (QList<int>{pictures[0].result, pictures[1].result}));
    QVERIFY(ids[0] > 0 && ids[1] > 0 && ids[0] != ids[1]);
    // The id is that of picture 1, the one C92 found selected. The trailing comma belongs to the
    // field.
    QCOMPARE(fx.log.of('L', 21).first().text, QByteArray("file_id=") + QByteArray::number(ids[0]) + ',');
    QCOMPARE(fx.log.of('L', 13).first().text, QByteArray("speed=1,"));
    QCOMPARE(fx.log.of('L', 3).first().result, 1);
    QVERIFY(fx.player->state().playing);
    QCOMPARE(fx.map.drain(), QList<QByteArray>{"clean"});

    // The library reports frames under the stream ids of the pictures.
    QVERIFY(fx.wait_reports(2, 1));
    // A set, because the same stream reports many times. Only reports with code 1 are read for a
    // file_id.
    QSet<int> reported;
    for (const auto &r : fx.log.reports())
        if (r.first == 1)
            reported << param_get_int(r.second.constData(), "file_id");
    QCOMPARE(reported, (QSet<int>{ids[0], ids[1]}));
    QTRY_VERIFY(!fx.child<QLabel>("Label1")->text().isEmpty() && fx.child<QLabel>("Label1")->text() != "00:00:00");

    // Opening again while playing stops the old playback first.
    const int before = fx.log.calls.size();
    QVERIFY(fx.double_click_file(files[1]));
    // The first three calls are the same stop sequence that the stop button gives, and the next
    // three are the usual beginning of an open, which therefore clears once more although nothing
    // is left to stop.
    QCOMPARE(fx.log.summary(before).mid(0, 6), (QStringList{"L2", "C61", "C21", "L2", "C61", "L1"}));
    QCOMPARE(fx.log.calls[before].result, 1); // the running thread was stopped
    QVERIFY(fx.player->state().playing);
}

void TestPlayback::twenty_channels_open_sixteen_pictures()
{
    const QStringList files = make_set(fresh_dir("play-20/set"),
                                       kSmall + QStringList{"--channels", "20", "--length", "4"});
    QCOMPARE(files.size(), 20);
    TPlayerFixture fx("play-20");
    QVERIFY(fx.double_click_file(files[0]));
    QCOMPARE(fx.log.of('C', 67).size(), 16);
    QCOMPARE(fx.player->state().pictures, 16);
    const QByteArray start = fx.log.of('L', 3).first().text;
    QVERIFY(start.contains("numfileid15="));
    // Indexes start at 0, so sixteen pictures end at numfileid15, and channels 17 to 20 get no
    // field.
    QVERIFY(!start.contains("numfileid16="));
    QCOMPARE(fx.control->open_count(), 16);
    QVERIFY(fx.wait_reports(2, 1));
    QSet<int> reported;
    for (const auto &r : fx.log.reports())
        if (r.first == 1)
            reported << param_get_int(r.second.constData(), "file_id");
    const QList<int> id_list = ids_of_start(start, 16);
    // The list has a name of its own because both iterators must come from the same object.
    const QSet<int> ids(id_list.begin(), id_list.end());
    QVERIFY(reported.contains(0)); // the four channels beyond 16
    // With 20 channels the reports carry 17 different values, the sixteen ids and the shared 0.
    // Taking 0 out leaves exactly the ids given at the start.
    reported.remove(0);
    QCOMPARE(reported, ids);
}

void TestPlayback::comma_and_blank_reach_the_library()
{
    const QStringList files = make_set(fresh_dir("play-comma/set, one b"),
                                       kSmall + QStringList{"--channels", "1", "--length", "4"});
    QCOMPARE(files.size(), 1);
    TPlayerFixture fx("play-comma");
    QVERIFY(fx.double_click_file(files[0]));
    const TCall open = fx.log.of('L', 1).first();
    // The comma separates fields, so a raw one would cut the path short. In the encoded text "set,
    // one b/" becomes "set%2c+one+b%2f".
    QVERIFY(open.text.contains("set%2c+one+b%2f110601"));
    QCOMPARE(open.result, 1);
    QCOMPARE(open.reply, QByteArray("recnum=1,"));
    QVERIFY(fx.player->state().playing);
}

void TestPlayback::stop_returns_to_idle_and_the_end_keeps_the_pictures()
{
    const QStringList files = make_set(fresh_dir("play-end/set"),
                                       kSmall + QStringList{"--channels", "2", "--length", "3"});
    TPlayerFixture fx("play-end");

    // The stop button while playing.
    QVERIFY(fx.double_click_file(files[0]));
    fx.child<QToolButton>("RzToolButton17")->click(); // whole day
    int before = fx.log.calls.size();
    fx.child<QToolButton>("RzToolButton3")->click();
    const QStringList by_button = fx.log.summary(before);
    const auto labels = [&] {
        return QStringList{fx.child<QLabel>("Label1")->text(), fx.child<QLabel>("Label2")->text(),
                           fx.child<QLabel>("Label3")->text()};
    };
    QCOMPARE(by_button, (QStringList{"L2", "C61", "C21"}));
    QCOMPARE(labels(), (QStringList{"00:00:00", "00:00:00", "00:59:59"}));
    QVERIFY(fx.player->state().hour_window);

    // The end of the recording: at speed 32 the three seconds pass at once.
    // The library is stopped, the pictures and the clock of the last second
    // stay, the speed is 1X again (test_player_says follows it further).
    QVERIFY(fx.double_click_file(files[0]));
    fx.child<QToolButton>("RzToolButton17")->click();
    for (int i = 0; i < 5; ++i)
        fx.child<QToolButton>("RzToolButton4")->click();
    before = fx.log.calls.size();
    QTRY_VERIFY_WITH_TIMEOUT(fx.player->state().ended, 20000);
    QVERIFY(!fx.player->state().playing);
    QVERIFY(fx.log.report_count(33) >= 1);
    QCOMPARE(fx.log.summary(before), QStringList{"L2"});
    QVERIFY(labels()[0].startsWith("08:00:0"));
    QCOMPARE(fx.child<QLabel>("Label_speed")->text(), QString("1X"));
    QCOMPARE(fx.control->open_count(), 2);
    // The stop button from there closes them.
    fx.child<QToolButton>("RzToolButton3")->click();
    QCOMPARE(labels(), (QStringList{"00:00:00", "00:00:00", "00:59:59"}));
    QCOMPARE(fx.control->open_count(), 0);
    QVERIFY(fx.player->state().hour_window);

    // An end message left in the queue by an earlier playback does not stop
    // the one now playing.
    QVERIFY(fx.double_click_file(files[0]));
    QCoreApplication::postEvent(fx.player, new TPlayerEvent(kMsgEnd, 0));
    QCoreApplication::processEvents();
    QVERIFY(fx.player->state().playing);
}

void TestPlayback::missing_library_only_closes_pictures()
{
    const QStringList files = make_set(fresh_dir("play-nolib/set"),
                                       kSmall + QStringList{"--channels", "1", "--length", "2"});
    TPlayerFixture fx("play-nolib", false);
    QVERIFY(!fx.player->library_loaded());
    QVERIFY(!fx.control->core_loaded());
    QVERIFY(fx.double_click_file(files[0]));
    // Library calls may be tried but must all return 0, and the only control call allowed is 61,
    // which closes the pictures.
    for (const TCall &c : fx.log.calls)
        QVERIFY2(c.kind == 'C' ? c.code == 61 : c.result == 0, qPrintable(fx.log.summary().join(' ')));
    QCOMPARE(fx.log.of('C', 61).size(), 1);
    QVERIFY(!fx.player->state().playing);
    // Clicks after a failed open must not bring the player into the playing state either.
    fx.child<QToolButton>("RzToolButton3")->click();
    fx.child<QToolButton>("RzToolButton2")->click();
    QVERIFY(!fx.player->state().playing);
}

void TestPlayback::name_outside_layout_is_refused_by_name()
{
    const QString dir = fresh_dir("play-badname/set");
    const QStringList files = make_set(dir, kSmall + QStringList{"--channels", "1", "--length", "2"});
    QVERIFY(QFile::copy(files[0], dir + "/x.h264"));
    TPlayerFixture fx("play-badname");
    QVERIFY(!fx.double_click_file(dir + "/x.h264")); // the tree does not list it
    fx.app->open_file(dir + "/x.h264");              // the command line names it
    auto *box = fx.child<QMessageBox>("open_message");
    QVERIFY(box);
    QCOMPARE(box->text(), QString("x.h264: not a recording file name (YYMMDD-HHMMSS-HHMMSS-C..F.ext)"));
    QVERIFY(fx.log.of('L', 1).isEmpty());
    QVERIFY(!fx.player->state().playing);
}

void TestPlayback::vanishing_files_end_cleanly()
{
    const QStringList files = make_set(fresh_dir("play-vanish/set"),
                                       kSmall + QStringList{"--channels", "2", "--length", "30"});
    TPlayerFixture fx("play-vanish");
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    // A pulled disk: the files lose their contents and then their names.
    for (const QString &f : files) {
        // Emptying comes first because on Unix a removed file stays readable through a handle that
        // is already open. Cutting it to 0 bytes takes the data from such a handle too.
        QVERIFY(QFile::resize(f, 0));
        QVERIFY(QFile::remove(f));
    }
    fx.child<QToolButton>("RzToolButton4")->click(); // let the library notice sooner
    // The library may or may not reach its end before the stop button.
    (void)QTest::qWaitFor([&] { return !fx.player->state().playing; }, 5000);
    // If the end came first, this click hits an idle player. Both ways must lead to the same idle
    // state.
    fx.child<QToolButton>("RzToolButton3")->click();
    QVERIFY(!fx.player->state().playing);
    QCOMPARE(fx.control->open_count(), 0);
    QCOMPARE(fx.child<QLabel>("Label1")->text(), QString("00:00:00"));
}

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included here,
// after the class.
QTEST_MAIN(TestPlayback)
#include "test_playback.moc"
