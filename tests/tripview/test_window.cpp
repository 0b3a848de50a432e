// The main window as a window: it grows with the pictures, remembers its
// place, splitters and folder, takes dropped folders and files, answers the
// keys through the player, shows the seek bar's time under the mouse and
// the set's information, and its program answers --help without a display.
#include "frame_log.h"
#include "playset.h"
#include "telemetry_panel.h"
#include "texts.h"
#include "transport.h"
#include "_form_setup_car.h"
#include "tripview_fixture.h"

#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <functional>

namespace {
// Both generated sets share these options. With "--audio none" there is no sound track, so the M
// rows of the key test check the player's sound switch, not anything heard.
const QStringList kSmall{"--size", "176x144", "--fps-char", "a", "--audio", "none"};

// Turns seconds of the day into the text of the player's clock, the inverse of
// transport::clock_seconds: 8 * 3600 + 19 gives "08:00:19". Expected times can then be worked out
// as numbers and compared as text.
QString clock(int seconds) { return TFrameLog::clock_text(seconds); }

// Sends a drop of `path` onto the window, as a file manager does.
bool drop(QWidget *window, const QString &path)
{
    // Both events keep only a pointer to this object, so it has to live until the second one has
    // been delivered.
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &enter);
    // sendEvent delivers at once, so the window's answer can be read here. Qt starts drag and drop
    // events as ignored, so accepted means that a handler took it. A refused drag gets no drop, as
    // on a real desktop.
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &dropped);
    return dropped.isAccepted();
}

// The program's options with its settings file in `dir` (kept between two
// starts, unlike the fixture's fresh folder).
TTripviewOptions options_in(const QString &dir, const TMapListener &map)
{
    // The port is a plain number, so the listener must stay alive as long as the program that uses
    // it. Callers therefore declare the listener before the TTripviewApp, which makes it the last
    // of the two to be destroyed.
    TTripviewOptions o;
    o.program_folder = bin_dir();
    o.settings_folder = dir;
    o.map_port = map.port();
    o.save_folder = dir + "/save";
    return o;
}

// Names of the recordings in the tree, in tree order. Items with nothing under Qt::UserRole are
// left out, so group rows do not count and the sizes and lists compared in the tests are those of
// files.
QStringList tree_names(QTreeWidget *tree)
{
    QStringList out;
    for (QTreeWidgetItem *item : all_items(tree))
        if (!item->data(0, Qt::UserRole).toString().isEmpty())
            out << item->data(0, Qt::UserRole).toString();
    return out;
}
} // namespace

// The recordings are generated once in initTestCase and shared. Each window test starts its own
// player under its own name, so no test depends on the window state another left. Two tests build
// TTripviewApp directly because they need to choose the settings folder themselves, and the last
// one runs the built programs as separate processes.
class TestWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void pictures_take_the_room_of_a_larger_window();
    void timeline_slot_lies_directly_under_the_seek_bar();
    void place_splitters_and_folder_are_remembered();
    void dropped_folder_and_file_open();
    void keys_act_on_the_player();
    void key_seeks_cross_a_gap_both_ways();
    void hovering_the_seek_bar_shows_its_time();
    void information_is_what_dvrtool_info_says();
    void every_tool_button_says_what_it_does();
    void words_of_the_english_interface();
    void help_and_version_need_no_display_data();
    void help_and_version_need_no_display();

private:
    QStringList four_;   // a 4-channel set from 08:00:00, 120 s
    QStringList gapped_; // 1 channel, two files with 30 s between them
};

void TestWindow::initTestCase()
{
    // A skip in initTestCase skips the whole class, so no test runs with empty file lists and
    // indexes into them.
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    four_ = make_set(fresh_dir("window/four"),
                     kSmall + QStringList{"--channels", "4", "--length", "120", "--start", "080000"});
    // One file per channel. The tests index four_ and gapped_ without checking, so the counts are
    // settled here.
    QCOMPARE(four_.size(), 4);
    gapped_ = make_set(fresh_dir("window/gapped"), kSmall + QStringList{"--channels", "1", "--length", "20", "--files",
                                                                        "2", "--gap", "30", "--start", "080000"});
    QCOMPARE(gapped_.size(), 2);
}

// Measures the window's parts, enlarges the window and checks which parts grew. The sizes are
// compared as differences from the start, so the test does not fix the starting size of the
// pictures.
void TestWindow::pictures_take_the_room_of_a_larger_window()
{
    TPlayerFixture fx("window-grow");
    QVERIFY(fx.double_click_file(four_[0]));
    fx.child<QToolButton>("RzToolButton22")->click();
    QCOMPARE(fx.control->layout_cells(), 4);
    const QSize small = fx.control->size();
    const int tree_width = fx.child<QWidget>("RzTreeView1")->width();
    const int bar_width = fx.child<QProgressBar>("RzProgressBar_all")->width();
    const QRect side = fx.child<QWidget>("RzPanel3")->geometry();
    const QSize form = fx.form->size(); // 894 wide; 577 high and the coverage timeline

    fx.form->resize(1500, 950);
    // The layout follows the resize through the event loop, so the sizes are read only after the
    // picture control has grown.
    QVERIFY(QTest::qWaitFor([&] { return fx.control->width() > small.width(); }, 5000));
    // All the new room goes to the pictures (and the seek bar below them).
    QCOMPARE(fx.control->width(), small.width() + 1500 - form.width());
    // The height is checked like the width: were the form 640 high at first, the pictures would
    // have to gain 310.
    QCOMPARE(fx.control->height(), small.height() + 950 - form.height());
    QCOMPARE(fx.child<QWidget>("RzTreeView1")->width(), tree_width);
    QCOMPARE(fx.child<QWidget>("RzPanel3")->width(), side.width());
    QCOMPARE(fx.child<QWidget>("RzPanel3")->x(), 1500 - side.width());
    // The bar takes the same extra width as the pictures: 1500 - 894 = 606 pixels.
    QCOMPARE(fx.child<QProgressBar>("RzProgressBar_all")->width(), bar_width + 1500 - 894);
    // The layout keeps its cells and their order: picture 1 top left,
    // picture 4 bottom right, each a quarter of the larger control.
    QCOMPARE(fx.control->layout_cells(), 4);
    // Points at one and three quarters of the control are the middles of the cells in a 2 by 2
    // layout. selected_picture counts from 0, so picture 4 is 3. Each click expects a different
    // picture from the one before, so a click that selected nothing would be noticed.
    QTest::mouseClick(fx.control, Qt::LeftButton, {},
                      QPoint(fx.control->width() * 3 / 4, fx.control->height() * 3 / 4));
    QCOMPARE(fx.control->selected_picture(), 3);
    QTest::mouseClick(fx.control, Qt::LeftButton, {}, QPoint(fx.control->width() / 4, fx.control->height() / 4));
    QCOMPARE(fx.control->selected_picture(), 0);
    QTest::mouseClick(fx.control, Qt::LeftButton, {}, QPoint(fx.control->width() * 3 / 4, fx.control->height() / 4));
    QCOMPARE(fx.control->selected_picture(), 1);
    // For the eye: the larger window with its four pictures.
    QVERIFY(fx.wait_reports(2, 2));
    // Gives the pictures time to be painted before the grab. The check covers only that the file
    // could be written; what it shows is left to the person looking.
    QTest::qWait(500);
    QVERIFY(fx.form->grab().save(QStringLiteral(DVR_BUILD_DIR "/tripview-window-large.png")));
}

// Swaps the widget under the seek bar for one of a known height and checks that the pictures alone
// make up the difference, while the window keeps its height.
void TestWindow::timeline_slot_lies_directly_under_the_seek_bar()
{
    TPlayerFixture fx("window-slot");
    fx.form->resize(1000, 800); // room to give: the pictures give it
    QVERIFY(QTest::qWaitFor([&] { return fx.form->height() == 800; }, 5000));
    auto *slot = fx.form->findChild<QVBoxLayout *>("timeline_slot");
    QVERIFY(slot);
    // The coverage timeline is there; another widget takes its place.
    QCOMPARE(slot->count(), 1);
    QCOMPARE(slot->itemAt(0)->widget(), fx.form->coverage_timeline());
    // The pictures and the timeline share this height. After the swap the strip takes 40 of it and
    // the pictures the rest: 500 and 60 before would become 520 and 40.
    const int control_height = fx.control->height() + fx.form->coverage_timeline()->height();
    // Created without a parent. The mapTo calls below need the strip to be a descendant of the
    // form, so set_timeline_widget has to have placed it there by then.
    auto *strip = new QWidget;
    strip->setObjectName("strip");
    strip->setFixedHeight(40);
    fx.form->set_timeline_widget(strip);
    QVERIFY(QTest::qWaitFor([&] { return fx.control->height() == control_height - 40; }, 5000));
    // Once another widget is in the slot, the form hands out a null timeline, so callers of
    // coverage_timeline() must test for that.
    QVERIFY(!fx.form->coverage_timeline());
    auto *bar = fx.child<QProgressBar>("RzProgressBar_all");
    const QPoint bar_bottom = bar->mapTo(fx.form, QPoint(0, bar->height()));
    const QPoint strip_top = strip->mapTo(fx.form, QPoint(0, 0));
    // Up to 4 pixels of spacing are allowed between the bar and the strip, but no overlap. The
    // label row must then begin at or below the strip's lower edge.
    QVERIFY(strip_top.y() >= bar_bottom.y() && strip_top.y() <= bar_bottom.y() + 4);
    QVERIFY(fx.child<QLabel>("Label1")->mapTo(fx.form, QPoint(0, 0)).y() >= strip_top.y() + 40);
    QCOMPARE(strip->width(), fx.form->width());
    QCOMPARE(fx.form->height(), 800);
}

// Runs the program twice on one settings folder: the first run changes the place, the columns and
// the folder, the second must come up with them.
void TestWindow::place_splitters_and_folder_are_remembered()
{
    const QString settings = fresh_dir("window-remember");
    const QString folder = QFileInfo(four_[0]).absolutePath();
    TMapListener map;
    const TTripviewOptions o = options_in(settings, map);
    QList<int> columns;
    {
        TTripviewApp first(o);
        first.start();
        QVERIFY(all_items(first.form()->findChild<QTreeWidget *>("RzTreeView1")).isEmpty());
        first.player()->choose_folder(folder);
        first.form()->resize(1200, 800);
        auto *main = first.form()->findChild<QSplitter *>("splitter_main");
        // setSizes shares out the width the splitter has at that moment, so the wait comes first.
        // The three sizes add up to 1200.
        QVERIFY(QTest::qWaitFor([&] { return main->width() == 1200; }, 5000));
        main->setSizes({300, 790, 110});
        // The splitter may adjust the sizes it was asked for, so the comparison uses what it
        // settled on.
        columns = main->sizes();
        first.form()->close();
    }
    QSettings ini(settings + "/playset.ini", QSettings::IniFormat);
    QCOMPARE(ini.value("system/recpath").toString(), folder);
    QVERIFY(!ini.value("window/geometry").toByteArray().isEmpty());

    TTripviewApp second(o);
    second.start();
    QVERIFY(QTest::qWaitForWindowExposed(second.form()));
    QCOMPARE(second.form()->size(), QSize(1200, 800));
    QCOMPARE(second.form()->findChild<QSplitter *>("splitter_main")->sizes(), columns);
    QCOMPARE(second.form()->findChild<QWidget *>("RzTreeView1")->width(), 300);
    // The last folder is listed again.
    QStringList names;
    // The lists are compared in order, so the tree has to show the files in the order of the
    // channels as well as completely.
    for (const QString &f : four_)
        names << QFileInfo(f).fileName();
    QCOMPARE(tree_names(second.form()->findChild<QTreeWidget *>("RzTreeView1")), names);
    second.form()->close();
}

// The three drops build on each other: the folder leaves the player idle, the recording starts it,
// and the junk file must not disturb what is then playing.
void TestWindow::dropped_folder_and_file_open()
{
    TPlayerFixture fx("window-drop");
    auto *tree = fx.child<QTreeWidget>("RzTreeView1");
    // A folder: listed and remembered, nothing played.
    const QString folder = QFileInfo(gapped_[0]).absolutePath();
    QVERIFY(drop(fx.form, folder));
    QCOMPARE(tree_names(tree).size(), 2);
    QCOMPARE(fx.player->recpath(), folder);
    QVERIFY(!fx.player->state().playing);
    // A file: its folder listed, its set played.
    QVERIFY(drop(fx.form, four_[0]));
    // Four, not six: the new folder's list replaces the one before it.
    QCOMPARE(tree_names(tree).size(), 4);
    QVERIFY(fx.player->state().playing);
    QCOMPARE(fx.player->state().channel_count, 4);
    QVERIFY(fx.wait_reports(2, 1));
    // A file that is no recording: refused in dvrtool's words, the set plays on.
    const QString junk = fresh_dir("window-drop-junk") + "/110601-080000-090000-1000p.h264";
    {
        // The block closes the file, so its 300 bytes are on disk before the window reads it.
        QFile f(junk);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(300, 'x'));
    }
    // The window takes the drop itself, since it is a file; the refusal comes afterwards as a
    // message box that names the path.
    QVERIFY(drop(fx.form, junk));
    auto *box = fx.child<QMessageBox>("open_message");
    QVERIFY(box);
    QVERIFY2(box->text().startsWith(junk + ": not a recording"), qPrintable(box->text()));
    QVERIFY(fx.player->state().playing);
    QCOMPARE(fx.player->state().channel_count, 4);
}

void TestWindow::keys_act_on_the_player()
{
    TPlayerFixture fx("window-keys");
    QVERIFY(fx.double_click_file(four_[0]));
    // Key focus belongs to the active window. Without this, hasFocus() on the tree would be false
    // and the keys could go nowhere.
    fx.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(fx.form));
    QVERIFY(fx.wait_reports(2, 2));
    // A reference to the player's own state, not a copy: the waits and the lambdas below see each
    // change through it.
    const TPlayerState &s = fx.player->state();
    QVERIFY(QTest::qWaitFor([&] { return transport::clock_seconds(s.time_text) > 0; }, 5000));
    auto *osd = fx.control->findChild<QLabel *>("osd_line");
    QVERIFY(osd);

    // The keys work with the tree focused (its arrows and letters give way).
    auto *tree = fx.child<QTreeWidget>("RzTreeView1");
    tree->setFocus();
    QVERIFY(tree->hasFocus());
    // Paused, the clock stands, so each seek lands on a known second.
    QTest::keyClick(tree, Qt::Key_Space);
    QVERIFY2(s.paused, qPrintable(s.time_text));
    // Pictures decoded before the pause may still come: the clock settles.
    QString settled;
    // Ends when two readings 300 ms apart agree, or after 20 rounds, about 6 seconds. The
    // comparison after the loop fails if the clock is still moving.
    for (int k = 0; k < 20 && settled != s.time_text; ++k) {
        settled = s.time_text;
        QTest::qWait(300);
    }
    QCOMPARE(s.time_text, settled);
    const int t = transport::clock_seconds(s.time_text);
    // The furthest seek below is t + 65. With t at most 08:00:19 that is 08:01:24, well inside the
    // 120 seconds of the set.
    QVERIFY2(t >= 8 * 3600 && t < 8 * 3600 + 20, qPrintable(s.time_text));

    struct Seek {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        // Measured from t, not from the row before, so the rows must stay in order. From 08:00:03
        // they give 08:00:08, 08:01:08, 08:00:08, 08:00:03, 08:00:04 and 08:00:05.
        int expected; // seconds from t
    };
    const Seek seeks[] = {
        {Qt::Key_Right, Qt::NoModifier, 5},   {Qt::Key_Right, Qt::ShiftModifier, 65},
        {Qt::Key_Left, Qt::ShiftModifier, 5}, {Qt::Key_Left, Qt::NoModifier, 0},
        {Qt::Key_Period, Qt::NoModifier, 1},  {Qt::Key_Period, Qt::NoModifier, 2},
    };
    for (const Seek &k : seeks) {
        QTest::keyClick(tree, k.key, k.modifiers);
        const QString want = clock(t + k.expected);
        // The line on the pictures is checked without waiting, since the key press itself sets it.
        // The clock follows only when the seek has been carried out, hence the wait below.
        QCOMPARE(osd->text(), want + QStringLiteral(" \u00b7 1X"));
        QVERIFY(osd->isVisible());
        QVERIFY2(QTest::qWaitFor([&] { return s.time_text == want; }, 5000),
                 qPrintable(s.time_text + " wanted " + want));
        QVERIFY(s.paused);
    }
    // The line goes after a second.
    QVERIFY(QTest::qWaitFor([&] { return !osd->isVisible(); }, 3000));

    QTest::keyClick(fx.form, Qt::Key_Space);
    QVERIFY(!s.paused);
    // "." only steps while paused.
    const int log_size = fx.log.calls.size();
    // The log still holds the seeks made while paused, so only the calls after log_size are looked
    // at.
    QTest::keyClick(fx.form, Qt::Key_Period);
    for (int k = log_size; k < fx.log.calls.size(); ++k)
        QVERIFY(!(fx.log.calls[k].kind == 'L' && fx.log.calls[k].code == DVR_CMD_SEEK));

    // One key, what must hold straight after it, and the text shown when it does not.
    struct State {
        Qt::Key key;
        std::function<bool()> holds;
        const char *what;
    };
    // Counted before the table runs, so the S row asks for exactly one more snapshot.
    const int snapshots = fx.log.of('C', TSightboxForm::kSnapshot).size();
    // The rows run in order and each starts from what the last one left: the speed goes 1, 2, 4,
    // 2, 4, 2, and the sound and full screen rows come in pairs that undo each other. A new row
    // must leave the state the next one expects.
    const State keys[] = {
        {Qt::Key_BracketRight, [&] { return s.speed == 2; }, "] faster: 2"},
        {Qt::Key_BracketRight, [&] { return s.speed == 4 && osd->text().endsWith(QStringLiteral(" \u00b7 4X")); },
         "] faster: 4, said on the pictures"},
        {Qt::Key_BracketLeft, [&] { return s.speed == 2; }, "[ slower: 2"},
        {Qt::Key_Plus, [&] { return s.speed == 4; }, "+ faster: 4"},
        {Qt::Key_Minus, [&] { return s.speed == 2; }, "- slower: 2"},
        {Qt::Key_M, [&] { return !s.sound_on; }, "M mutes"},
        {Qt::Key_M, [&] { return s.sound_on; }, "M again: sound"},
        {Qt::Key_4, [&] { return fx.control->layout_cells() == 4; }, "4 pictures"},
        {Qt::Key_9, [&] { return fx.control->layout_cells() == 9 && osd->text() == "9 pictures"; }, "9 pictures"},
        {Qt::Key_0, [&] { return fx.control->layout_cells() == 16; }, "0: 16 pictures"},
        {Qt::Key_1, [&] { return fx.control->layout_cells() == 1; }, "1 picture"},
        {Qt::Key_S, [&] { return fx.log.of('C', TSightboxForm::kSnapshot).size() == snapshots + 1; }, "S snapshot"},
        {Qt::Key_F, [&] { return fx.form->full_screen(); }, "F full screen"},
        {Qt::Key_Escape, [&] { return !fx.form->full_screen(); }, "Esc leaves it"},
        {Qt::Key_Escape, [&] { return !fx.form->full_screen(); }, "Esc again stays"},
        {Qt::Key_F11, [&] { return fx.form->full_screen(); }, "F11 full screen"},
        {Qt::Key_F11, [&] { return !fx.form->full_screen(); }, "F11 again leaves it"},
        {Qt::Key_F1,
         [&] {
             // Looked up at the time of the check, because the box is searched for only once F1
             // has been pressed.
             auto *box = fx.form->findChild<QMessageBox *>("keys_message");
             return box && box->isVisible() && box->text().contains("Shift+Left");
         },
         "F1 lists the keys"},
    };
    for (const State &k : keys) {
        QTest::keyClick(fx.form, k.key);
        QVERIFY2(k.holds(), k.what);
    }
    // The key list may hold the keyboard, so it is closed and the main window made active again
    // before the next key.
    fx.form->findChild<QMessageBox *>("keys_message")->close();
    fx.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(fx.form));
    QTest::keyClick(fx.form, Qt::Key_O, Qt::ControlModifier);
    // keyClick has already returned here, so the chooser must open without blocking in a loop of
    // its own. Rejecting it below leaves the folder as it was.
    auto *dialog = fx.form->findChild<QFileDialog *>("folder_dialog");
    QVERIFY(dialog && dialog->isVisible());
    QVERIFY(s.playing); // the chooser does not stop the playback
    dialog->reject();
}

// Files 08:00:00-08:00:20 and 08:00:50-08:01:10: back over the gap lands on
// its last recorded second before it (not after it again, which would hold
// Left in place), on over it on the first after it.
void TestWindow::key_seeks_cross_a_gap_both_ways()
{
    TPlayerFixture fx("window-key-gap");
    QVERIFY(fx.double_click_file(gapped_[0]));
    fx.form->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(fx.form));
    const TPlayerState &s = fx.player->state();
    QVERIFY(QTest::qWaitFor([&] { return transport::clock_seconds(s.time_text) > 0; }, 10000));
    QTest::keyClick(fx.form, Qt::Key_Space);
    QVERIFY(s.paused);
    QString settled;
    // The same settling as in the key test: the targets below are counted from a clock that has
    // stopped.
    for (int k = 0; k < 20 && settled != s.time_text; ++k) {
        settled = s.time_text;
        QTest::qWait(300);
    }
    const int t = transport::clock_seconds(s.time_text);
    const int start = 8 * 3600;
    // Below 10 so that t + 60 falls in the second file: 08:01:00 to 08:01:09, while the file runs
    // from 08:00:50 to 08:01:10.
    QVERIFY2(t >= start && t < start + 10, qPrintable(s.time_text));
    // Presses the key and waits for the clock to show `want`. Each target differs from the time
    // shown before it, so a key that does nothing cannot pass.
    auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, int want) {
        QTest::keyClick(fx.form, key, modifiers);
        return QTest::qWaitFor([&] { return s.time_text == clock(want); }, 5000);
    };
    int at = t + 60; // in the second file
    QVERIFY2(press(Qt::Key_Right, Qt::ShiftModifier, at), qPrintable(s.time_text));
    // Steps back while the next step still lies in the second file. With t = 08:00:03, at goes
    // 08:01:03, 08:00:58, 08:00:53 and stops, as 08:00:48 is in the gap.
    while (at - 5 >= start + 50) {
        at -= 5;
        QVERIFY2(press(Qt::Key_Left, Qt::NoModifier, at), qPrintable(s.time_text));
    }
    // This Left aims into the gap and must land on 08:00:19, the last second of a file that ends
    // at 08:00:20. The next Left must move on to 08:00:14, which shows that the gap does not hold
    // the key.
    QVERIFY2(press(Qt::Key_Left, Qt::NoModifier, start + 19), qPrintable(s.time_text));
    QVERIFY2(press(Qt::Key_Left, Qt::NoModifier, start + 14), qPrintable(s.time_text));
    QVERIFY2(press(Qt::Key_Right, Qt::NoModifier, start + 19), qPrintable(s.time_text));
    // On from 08:00:19 into the gap: the first second after it.
    QVERIFY2(press(Qt::Key_Right, Qt::NoModifier, start + 50), qPrintable(s.time_text));
    // Back past the start of the day's first recording: its first second.
    QVERIFY2(press(Qt::Key_Left, Qt::ShiftModifier, start), qPrintable(s.time_text));
}

// Moves the mouse along the bar and reads the time from its tooltip, first for one hour across the
// bar, then for the whole day.
void TestWindow::hovering_the_seek_bar_shows_its_time()
{
    TPlayerFixture fx("window-hover");
    auto *bar = fx.child<QProgressBar>("RzProgressBar_all");
    QTest::mouseMove(bar, QPoint(bar->width() / 2, 5));
    QCOMPARE(bar->toolTip(), QString()); // nothing open: no time
    QVERIFY(fx.double_click_file(four_[0]));
    QVERIFY(fx.wait_reports(2, 1));
    QVERIFY(QTest::qWaitFor([&] { return fx.player->state().position > 0; }, 5000));
    // The hour window of 08:00.
    QCOMPARE(bar->width() % 2, 0);
    QTest::mouseMove(bar, QPoint(bar->width() / 2, 5));
    QCOMPARE(bar->toolTip(), QString("08:30:00"));
    QTest::mouseMove(bar, QPoint(bar->width() - 1, 5));
    // The seconds at the last pixel depend on the width: a bar 600 wide has 6 seconds to a pixel
    // and ends at 08:59:54. So only the hour and minute are compared.
    QCOMPARE(bar->toolTip().left(6), QString("08:59:"));
    QTest::mouseMove(bar, QPoint(0, 5));
    QCOMPARE(bar->toolTip(), QString("08:00:00"));
    fx.child<QToolButton>("RzToolButton17")->click(); // the whole day
    QTest::mouseMove(bar, QPoint(bar->width() / 2, 6));
    QCOMPARE(bar->toolTip(), QString("12:00:00"));
    QVERIFY(fx.player->state().playing); // hovering seeks nothing
}

// Reads the information window with nothing open, then with a set, and compares it with the output
// of dvrtool run on the same file.
void TestWindow::information_is_what_dvrtool_info_says()
{
    TPlayerFixture fx("window-info");
    fx.child<QToolButton>("RzToolButton13")->click();
    auto *none = fx.form->findChild<QPlainTextEdit *>("info_text");
    QVERIFY(none);
    QCOMPARE(none->toPlainText(), QString("No recording is open."));
    none->window()->close();
    // The closed window goes away through the event loop. Until then findChild could still return
    // the old text in the second half of the test.
    QVERIFY(QTest::qWaitFor([&] { return !fx.form->findChild<QPlainTextEdit *>("info_text"); }, 2000));

    QVERIFY(fx.double_click_file(gapped_[0]));
    fx.child<QToolButton>("RzToolButton13")->click();
    auto *text = fx.form->findChild<QPlainTextEdit *>("info_text");
    QVERIFY(text);
    const QString shown = text->toPlainText();
    QVERIFY2(shown.contains("  gap 08:00:20-08:00:50 (30 s)"), qPrintable(shown));
    QVERIFY(shown.contains("channel 1: 2 files"));
    // Only the first file was opened; the second is named because the information covers the whole
    // set. dvrtool is given just the first file too.
    QVERIFY(shown.contains(QFileInfo(gapped_[1]).fileName()));
    // The same text dvrtool prints for the set.
    QProcess tool;
    tool.start(bin_dir() + "/dvrtool", {"info", gapped_[0]});
    QVERIFY(tool.waitForFinished(20000));
    QCOMPARE(tool.exitCode(), 0);
    const QString printed = QString::fromLocal8Bit(tool.readAllStandardOutput());
    QCOMPARE(fx.player->information(), printed);
    // The player's text must match the tool's exactly; in the window, white space at the ends may
    // differ.
    QCOMPARE(shown.trimmed(), printed.trimmed());
}

void TestWindow::every_tool_button_says_what_it_does()
{
    TPlayerFixture fx("window-tips");
    // With this attribute Qt shows tooltips even while the window is inactive.
    QVERIFY(fx.form->testAttribute(Qt::WA_AlwaysShowToolTips));
    for (bool chinese : {false, true}) {
        fx.form->set_language(chinese);
        const QList<QToolButton *> buttons = fx.form->findChildren<QToolButton *>();
        // Guards the loop below, which would pass without checking anything if no buttons were
        // found.
        QVERIFY(buttons.size() >= 23);
        for (QToolButton *b : buttons)
            QVERIFY2(!b->toolTip().isEmpty() || !b->text().isEmpty(), qPrintable(b->objectName()));
    }
    // The loop ends in Chinese, so English is set again before an English word is compared.
    fx.form->set_language(false);
    QCOMPARE(fx.child<QToolButton>("RzToolButton13")->toolTip(), QString("Information"));
}

void TestWindow::words_of_the_english_interface()
{
    QCOMPARE(no_removable_disk(false), QString("No removable disk was found."));
    QCOMPARE(no_removable_disk(true), QString("找不到移动硬盘设备"));
    // The speed is given in km/h: 100 km/h is about 62.1 miles per hour, shown as 62. The second
    // argument picks Chinese, which keeps KM/H even when the third asks for miles.
    QCOMPARE(telemetry::speed_text(100, false), QString("62  MPH"));
    QCOMPARE(telemetry::speed_text(100, false, false), QString("100  KM/H"));
    QCOMPARE(telemetry::speed_text(100, true, true), QString("100  KM/H"));
    const QString dir = fresh_dir("window-units");
    QCOMPARE(TPlaySettings(dir).english_mph(), true); // the default
    {
        QSettings ini(dir + "/playset.ini", QSettings::IniFormat);
        ini.setValue("system/speedunit", "km/h");
    }
    QCOMPARE(TPlaySettings(dir).english_mph(), false);

    // The panel of a playing set follows the setting.
    TMapListener map;
    TTripviewApp app(options_in(dir, map));
    app.start();
    app.player()->open_path(four_[0]);
    // The speed field fills only once the set is playing and its data has arrived, so the unit is
    // waited for.
    QVERIFY(QTest::qWaitFor([&] { return app.form()->telemetry()->edit(3)->text().endsWith("KM/H"); }, 10000));
    // The settings dialog shows the unit and changes it, kept in the file.
    app.form()->findChild<QToolButton *>("RzToolButton16")->click();
    auto *unit = app.form()->setup_form()->findChild<QComboBox *>("ComboBox_unit");
    QVERIFY(unit && unit->isVisible());
    QCOMPARE(unit->currentText(), QString("km/h"));
    // Entry 0 is miles per hour, as the two checks after Button3 show: a fresh TPlaySettings reads
    // it from the file, and the running panel changes without a restart.
    unit->setCurrentIndex(0);
    app.form()->setup_form()->findChild<QPushButton *>("Button3")->click();
    QCOMPARE(TPlaySettings(dir).english_mph(), true);
    QVERIFY(QTest::qWaitFor([&] { return app.form()->telemetry()->edit(3)->text().endsWith("MPH"); }, 10000));
    app.form()->close();
}

// Qt Test pairs this with the test of the same name without _data and runs that once per row. The
// starts are case-sensitive, and the two programs begin their usage differently. For versions only
// the leading 0. is fixed, so later numbers do not break the rows.
void TestWindow::help_and_version_need_no_display_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("starts");
    QTest::newRow("tripview --help") << "tripview"
                                     << "--help"
                                     << "usage: tripview";
    QTest::newRow("tripview -h") << "tripview"
                                 << "-h"
                                 << "usage: tripview";
    QTest::newRow("tripview --version") << "tripview"
                                        << "--version"
                                        << "tripview 0.";
    QTest::newRow("hubview --help") << "hubview"
                                    << "--help"
                                    << "Usage: ";
    QTest::newRow("hubview --version") << "hubview"
                                       << "--version"
                                       << "hubview 0.";
}

void TestWindow::help_and_version_need_no_display()
{
    QFETCH(QString, program);
    QFETCH(QString, argument);
    QFETCH(QString, starts);
    const QString path = bin_dir() + '/' + program;
    // The skip applies to the current row, so the other program's rows still run.
    if (!QFileInfo::exists(path))
        QSKIP("program not built");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // QT_QPA_PLATFORM goes as well as the displays: if the test itself runs with a platform that
    // needs no display, the child would inherit it and the check would prove nothing. The programs
    // have to answer before they need a window system.
    for (const char *name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        env.remove(name);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(path, {argument});
    // QFAIL leaves the function, so the hanging program is ended and waited for first.
    if (!p.waitForFinished(20000)) {
        p.kill();
        p.waitForFinished();
        QFAIL("the program did not end");
    }
    // The exit code means something only after a normal end, so a crash is ruled out first.
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
    // Only standard output is read; an answer printed to standard error would not count.
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput());
    QVERIFY2(out.startsWith(starts), qPrintable(out));
}

// Creates the application object and runs the test slots in the order of their declaration. The
// include after it is needed because a Q_OBJECT class defined in a source file has its moc code
// compiled in here.
QTEST_MAIN(TestWindow)
#include "test_window.moc"
