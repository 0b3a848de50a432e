// Clips from the window: the command sequence of CLIP, one writer per
// channel named "-1.flv", "-2.flv", files that ffprobe reads with the range's
// length, the clip states and progress, the settings dialog's folder, and the
// bad inputs (end not after start, folder that cannot be made, a silent
// channel, a clip cut short by the end of the recording, a folder with a
// comma, files that cannot be created or written), and the transport at rest
// while a clip runs.
#include "tripview_fixture.h"

#include "_form_clip.h"
#include "_form_setup_car.h"
#include "paramstr.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>

#include "seek_bar.h"

#include <csignal>
#include <sys/resource.h>

namespace {
// Shared base arguments; each test adds its own channels and length. The frame counts checked
// below rest on the rate character a, which gives 10 frames a second: a 30 s clip must hold 30 *
// 10 = 300 video packets.
const QStringList kSmall{"--size", "176x144", "--fps-char", "a", "--audio", "none"};

// Video packets of the file's first video stream, -1 when ffprobe fails.
int video_packets(const QString &file)
{
    QProcess p;
    // With -count_packets ffprobe reads the stream through and counts what it finds, so the result
    // does not depend on a length written in the file's header. The csv=p=0 form leaves the bare
    // number for toInt().
    p.start(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                                        "stream=nb_read_packets", "-of", "csv=p=0", file});
    // A program that does not start, one still running after 30 s and a file that ffprobe rejects
    // all end here; -1 can equal no expected count.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return -1;
    return p.readAllStandardOutput().trimmed().toInt();
}

// Text of the visible clip message, empty when there is none. The tests poll it to learn that a
// clip has ended or was refused, so a message left open would satisfy the next wait at once; hence
// close_messages() after each clip.
QString message_text(QWidget *form)
{
    auto *box = form->findChild<QMessageBox *>(QStringLiteral("clip_message"));
    return box && box->isVisible() ? box->text() : QString();
}

void close_messages(QWidget *form)
{
    for (QMessageBox *box : form->findChildren<QMessageBox *>(QStringLiteral("clip_message")))
        box->close();
    QCoreApplication::processEvents();
}

// Sets the clip folder the way a user does, through the setup form, with the folder question
// answered by a function instead of a dialog that would wait for input. The lambda holds its own
// copy of the folder, so it stays valid after this function returns.
void choose_clip_folder(TPlayerFixture &fx, const QString &folder)
{
    fx.child<QToolButton>("RzToolButton16")->click();
    TForm_setup *setup = fx.form->setup_form();
    setup->set_chooser([folder](QWidget *, const QString &) { return folder; });
    setup->findChild<QPushButton *>("Button1")->click();
    setup->findChild<QPushButton *>("Button3")->click();
}

// Marks through the clip dialog's pickers, then CLIP.
void clip(TPlayerFixture &fx, QTime from, QTime to)
{
    // A failed QVERIFY in this helper marks the test as failed but returns only from the helper;
    // the calling test goes on. The dialog must be hidden right after the CLIP click, for refused
    // ranges too: the refusal comes as a message on the main form.
    fx.child<QToolButton>("RzToolButton8")->click();
    TForm_clip *dialog = fx.form->clip_form();
    QVERIFY(dialog->isVisible());
    dialog->findChild<QTimeEdit *>("RzDateTimePicker1")->setTime(from);
    dialog->findChild<QTimeEdit *>("RzDateTimePicker2")->setTime(to);
    dialog->findChild<QPushButton *>("CLIP")->click();
    QVERIFY(!dialog->isVisible());
}
} // namespace

// QTest runs each private slot as a test of its own, with init() before each. Every test makes its
// own set and its own TPlayerFixture under a separate name, so none depends on what another left
// behind.
class TestClip : public QObject {
    Q_OBJECT
private slots:
    void init();
    void two_channels_make_two_files_of_thirty_seconds();
    void bad_ranges_and_folders_are_refused();
    void silent_channel_is_named_in_the_message();
    void clip_past_the_recording_closes_its_files();
    void folder_with_a_comma_gets_the_files();
    void failed_writers_are_named();
    void speed_and_seek_rest_while_a_clip_runs();
};

void TestClip::init()
{
    // QSKIP in init() skips the test about to run, so without the generator every test is reported
    // as skipped, not failed.
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
}

void TestClip::two_channels_make_two_files_of_thirty_seconds()
{
    const QStringList files = make_set(fresh_dir("clip-two/set"),
                                       kSmall + QStringList{"--channels", "2", "--length", "60"});
    QCOMPARE(files.size(), 2);
    TPlayerFixture fx("clip-two");
    const QString out = fresh_dir("clip-two/out with blank");
    choose_clip_folder(fx, out);
    QSignalSpy progress(fx.player, &TPlayerManager::clipProgressChanged);
    QSignalSpy labels(fx.player, &TPlayerManager::clipLabelChanged);
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));

    // The marks take the play clock; the dialog shows them.
    QTRY_VERIFY(fx.player->state().time_text.startsWith("08:00:0"));
    fx.child<QToolButton>("RzToolButton5")->click();
    QCOMPARE(fx.player->state().clip_start, fx.player->state().time_text);

    const int from = fx.log.calls.size();
    clip(fx, QTime(8, 0, 0), QTime(8, 0, 30));
    QTRY_VERIFY(fx.log.summary(from).contains("L23"));
    const QStringList seq = fx.log.summary(from);
    QCOMPARE(seq.mid(0, 4), (QStringList{"L13", "C71", "C71", "L23"}));
    QCOMPARE(fx.log.calls[from].text, QByteArray("speed=1,"));
    QCOMPARE(fx.log.calls[from + 3].text, QByteArray("set=3,shh=8,smm=0,sss=0,ehh=8,emm=0,ess=30,"));
    QVERIFY(fx.wait_reports(3, 2));
    QTRY_COMPARE(message_text(fx.form), clip_success(fx));
    QCOMPARE(fx.child<QLabel>("Label_cut")->text(), QString());
    QCOMPARE(fx.child<QLabel>("Label_clip_progress")->text(), QString());
    QVERIFY(fx.player->state().paused);
    QStringList label_texts;
    for (const auto &args : labels)
        label_texts << args[0].toString();
    QCOMPARE(label_texts.mid(label_texts.size() - 2), (QStringList{"CLIPING...", ""}));

    // Progress counted up to the whole length.
    QStringList shown;
    for (const auto &args : progress)
        if (!args[0].toString().isEmpty())
            shown << args[0].toString();
    QVERIFY(!shown.isEmpty());
    QCOMPARE(shown.last(), QString("30 / 30 s"));

    // Two writers, one per channel, in the chosen folder.
    QSet<int> nums, writers;
    for (const auto &r : fx.log.reports()) {
        if (r.first == 11) {
            QVERIFY(r.second.startsWith("frame_rate=10,video_id=0,audio_id=71,num="));
            nums << param_get_int(r.second.constData(), "num");
        }
        if (r.first == 13)
            writers << param_get_int(r.second.constData(), "conv");
    }
    QCOMPARE(nums, (QSet<int>{1, 2}));
    QCOMPARE(writers.size(), 2);
    for (int w : writers)
        QVERIFY(w >= 100); // the answer "set_conv=" reached the library
    QCOMPARE(fx.log.report_count(11), 2);
    QCOMPARE(fx.log.report_count(12), 2);
    const QStringList made = QDir(out).entryList({"*.flv"}, QDir::Files, QDir::Name);
    QCOMPARE(made.size(), 2);
    QVERIFY(made[0].endsWith("-1.flv"));
    QVERIFY(made[1].endsWith("-2.flv"));
    for (const QString &f : made)
        QCOMPARE(video_packets(out + '/' + f), 30 * 10); // 30 s at 10 frames a second
    close_messages(fx.form);
}

void TestClip::bad_ranges_and_folders_are_refused()
{
    const QStringList files = make_set(fresh_dir("clip-bad/set"),
                                       kSmall + QStringList{"--channels", "1", "--length", "20"});
    TPlayerFixture fx("clip-bad");
    // A regular file where a parent folder would have to be: "plain-file/clips" cannot be created
    // whatever rights the test runs with.
    QFile blocker(fx.work + "/plain-file");
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    // A null folder keeps the one already set. The case with the bad folder stands last because
    // its choice stays in force for later clips. An end equal to the start is refused just like an
    // earlier one.
    const struct {
        QTime from, to;
        const char *folder;
        const char *message;
    } cases[] = {
        {QTime(8, 0, 10), QTime(8, 0, 10), nullptr, "The clip end must be after the clip start."},
        {QTime(8, 0, 10), QTime(8, 0, 5), nullptr, "The clip end must be after the clip start."},
        {QTime(8, 0, 0), QTime(8, 0, 5), "/plain-file/clips", "The clip folder cannot be created or written: "},
    };
    for (const auto &c : cases) {
        if (c.folder)
            choose_clip_folder(fx, fx.work + c.folder);
        // Taken after the folder was chosen, so only the clip's own calls are searched for L23,
        // the command that would start it.
        const int from = fx.log.calls.size();
        clip(fx, c.from, c.to);
        QTRY_VERIFY(message_text(fx.form).startsWith(c.message));
        QVERIFY(!fx.log.summary(from).contains("L23"));
        QCOMPARE(fx.child<QLabel>("Label_cut")->text(), QString());
        close_messages(fx.form);
    }
    QVERIFY(fx.player->state().playing); // the window stays usable
    QVERIFY(fx.form->isEnabled());
}

void TestClip::silent_channel_is_named_in_the_message()
{
    const QString dir = fresh_dir("clip-silent/set");
    // Two runs into one folder: channel 1 covers 08:00:00 to 08:01:00 and channel 2 the minute
    // after it. The second call returns the files of both runs, so its result replaces the first.
    // A clip of 08:00:00 to 08:00:10 then finds pictures of channel 1 only.
    QStringList files = make_set(dir, kSmall + QStringList{"--channel-list", "1", "--length", "60"});
    files = make_set(dir, kSmall + QStringList{"--channel-list", "2", "--start", "080100", "--length", "60"});
    QCOMPARE(files.size(), 2);
    TPlayerFixture fx("clip-silent");
    const QString out = fresh_dir("clip-silent/out");
    choose_clip_folder(fx, out);
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    QCOMPARE(fx.player->state().channel_count, 2);
    clip(fx, QTime(8, 0, 0), QTime(8, 0, 10));
    // Report 3 is still expected twice, although just one writer is opened (one report 11) and one
    // file made.
    QVERIFY(fx.wait_reports(3, 2));
    QTRY_VERIFY(message_text(fx.form).startsWith("SUCCESS\n1 of 2 channels had no pictures"));
    QCOMPARE(fx.log.report_count(11), 1);
    const QStringList made = QDir(out).entryList({"*.flv"}, QDir::Files);
    QCOMPARE(made.size(), 1);
    QVERIFY(made[0].endsWith("-1.flv"));
    QCOMPARE(video_packets(out + '/' + made[0]), 10 * 10);
    close_messages(fx.form);
}

void TestClip::clip_past_the_recording_closes_its_files()
{
    const QStringList files = make_set(fresh_dir("clip-short/set"),
                                       kSmall + QStringList{"--channels", "1", "--length", "20"});
    TPlayerFixture fx("clip-short");
    const QString out = fresh_dir("clip-short/out");
    choose_clip_folder(fx, out);
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    clip(fx, QTime(8, 0, 10), QTime(8, 5, 0)); // the recording ends at 08:00:20
    QVERIFY(fx.wait_reports(33, 1));
    QTRY_VERIFY(message_text(fx.form).startsWith("The clip stopped before its end"));
    // Unlike a clip that reaches its end, which leaves playback paused, this one ends with the
    // recording, so nothing is playing any more.
    QVERIFY(!fx.player->state().playing);
    QCOMPARE(fx.child<QLabel>("Label_cut")->text(), QString());
    const QStringList made = QDir(out).entryList({"*.flv"}, QDir::Files);
    QCOMPARE(made.size(), 1);
    // The recording holds 08:00:10 to 08:00:20 of the range asked for: 10 s, 100 packets. That
    // ffprobe can count them shows that the file is readable although the clip was cut short.
    QCOMPARE(video_packets(out + '/' + made[0]), 10 * 10); // 08:00:10 to the end
    close_messages(fx.form);
}

void TestClip::folder_with_a_comma_gets_the_files()
{
    const QStringList files = make_set(fresh_dir("clip-comma/set"),
                                       kSmall + QStringList{"--channels", "1", "--length", "20"});
    TPlayerFixture fx("clip-comma");
    const QString out = fresh_dir("clip-comma/out, with comma+plus");
    choose_clip_folder(fx, out);
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    clip(fx, QTime(8, 0, 0), QTime(8, 0, 5));
    QTRY_COMPARE(message_text(fx.form), clip_success(fx));
    const QStringList made = QDir(out).entryList({"*.flv"}, QDir::Files);
    QCOMPARE(made.size(), 1);
    QCOMPARE(video_packets(out + '/' + made[0]), 5 * 10);
    close_messages(fx.form);
}

// A file that cannot be created (a format the writer does not know), and
// one whose writes fail (the file size capped, as on a full disk): the clip
// end message names the channel instead of "SUCCESS".
void TestClip::failed_writers_are_named()
{
    const QStringList files = make_set(fresh_dir("clip-fail/set"),
                                       kSmall + QStringList{"--channels", "2", "--length", "20"});
    TPlayerFixture fx("clip-fail");
    const QString out = fresh_dir("clip-fail/out");
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));

    fx.player->set_save_settings(out, out, QStringLiteral("nosuchformat"));
    clip(fx, QTime(8, 0, 0), QTime(8, 0, 3));
    QTRY_VERIFY(!message_text(fx.form).isEmpty());
    QCOMPARE(message_text(fx.form), QString("THE CLIP FAILED\nChannel 1: the clip file could not be written."
                                            "\nChannel 2: the clip file could not be written."));
    close_messages(fx.form);
    fx.child<QToolButton>("RzToolButton2")->click(); // the clip left playback paused

    fx.player->set_save_settings(out, out, QStringLiteral("flv"));
    rlimit saved{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN); // a write past the cap fails with EFBIG
    rlimit capped = saved;
    capped.rlim_cur = 4096;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &capped), 0);
    clip(fx, QTime(8, 0, 5), QTime(8, 0, 15));
    const bool ended = QTest::qWaitFor([&] { return !message_text(fx.form).isEmpty(); }, 20000);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
    QVERIFY(ended);
    // The incomplete files are there, and the message says where.
    QCOMPARE(message_text(fx.form),
             QString("THE CLIP FAILED\nChannel 1: writing the clip file failed; the file is incomplete."
                     "\nChannel 2: writing the clip file failed; the file is incomplete."
                     "\nThe clip files are in %1.")
                 .arg(out));
    close_messages(fx.form);
}

// While a clip runs the speed buttons, play/pause and the seek bar are
// disabled and the player refuses them, so the clip holds every frame.
void TestClip::speed_and_seek_rest_while_a_clip_runs()
{
    const QStringList files = make_set(fresh_dir("clip-rest/set"),
                                       kSmall + QStringList{"--channels", "1", "--length", "40"});
    TPlayerFixture fx("clip-rest");
    const QString out = fresh_dir("clip-rest/out");
    choose_clip_folder(fx, out);
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));
    QSignalSpy running(fx.player, &TPlayerManager::clipRunningChanged);

    // Only the clip's own message is handled here: the library's reports of
    // the running clip wait in the queue while the controls are tried.
    fx.player->post_clip(8 * 3600 + 5, 8 * 3600 + 35);
    QCoreApplication::sendPostedEvents(fx.player, kMsgClipGo);
    QCOMPARE(running.size(), 1);
    QCOMPARE(running[0][0].toBool(), true);
    const char *resting[] = {"RzToolButton1", "RzToolButton2", "RzToolButton4"};
    for (const char *name : resting)
        QVERIFY2(!fx.child<QToolButton>(name)->isEnabled(), name);
    auto *bar = fx.child<TSeekBar>("RzProgressBar_all");
    QVERIFY(!bar->isEnabled());
    QVERIFY(fx.child<QToolButton>("RzToolButton3")->isEnabled()); // stop still cuts it short

    const int from = fx.log.calls.size();
    fx.player->faster();
    fx.player->slower();
    fx.player->play_pause();
    fx.player->seek_press();
    fx.player->seek_release(400, bar->width());
    QCOMPARE(fx.log.summary(from), QStringList());
    QCOMPARE(fx.player->state().speed, 1);

    QTRY_COMPARE_WITH_TIMEOUT(message_text(fx.form), clip_success(fx), 20000);
    QCOMPARE(running.last()[0].toBool(), false);
    for (const char *name : resting)
        QVERIFY2(fx.child<QToolButton>(name)->isEnabled(), name);
    QVERIFY(bar->isEnabled());
    const QStringList made = QDir(out).entryList({"*.flv"}, QDir::Files);
    QCOMPARE(made.size(), 1);
    QCOMPARE(video_packets(out + '/' + made[0]), 30 * 10);
    close_messages(fx.form);
}

// The class is declared in this source file, so the code moc generates for it has to be included
// here, after the declaration.
QTEST_MAIN(TestClip)
#include "test_clip.moc"
