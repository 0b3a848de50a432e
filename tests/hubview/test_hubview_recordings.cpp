// Recordings, playback and downloads of the live view against the simulator:
// the recordings table of a camera matches the set's files, a recorded file
// plays in a cell and seeks to the picture recorded at the asked time, the
// next and previous file buttons, downloads of both kinds that end
// byte-identical with their row at 100 %, a download that the disk cannot
// take shown as failed with its reason, and a download into a folder that
// cannot be made, refused before anything is sent.
#include "downloads_panel.h"
#include "file_notice.h"
#include "core_text.h"
#include "file_size_limit.h"
#include "hub_records.h"
#include "hub_downloads.h"
#include "hubview_fixture.h"
#include "live_grid.h"
#include "playback_bar.h"
#include "recordings_panel.h"
#include "recordings_view.h"
#include "time_code.h"
#include "timeline_widget.h"

#include <QMouseEvent>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QToolButton>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace simtest;

class HubviewRecordings : public hubtest::HubviewTest {
protected:
    // Logs in, chooses camera `cam` in the tree and waits for both lists.
    void open_camera(int cam)
    {
        ASSERT_TRUE(window_->login(server(), "demo", "demo")) << session_->error().toStdString();
        ASSERT_TRUE(spin_until([&] { return tree_cameras().size() == 3; })) << slurp(root_ / "sim.log");
        ASSERT_NE(tree_item(cam), nullptr);
        window_->tree()->setCurrentItem(tree_item(cam));
        ASSERT_EQ(panel()->cam_id(), cam);
        // Both lists are in when every row has its file-list length and its size.
        ASSERT_TRUE(spin_until([&] {
            const auto &rows = panel()->rows();
            return !rows.isEmpty() &&
                   std::all_of(rows.begin(), rows.end(), [](const THubRecording &r) { return r.in_list && r.in_json; });
        })) << slurp(root_ / "sim.log");
    }
    TRecordingsView *view() const { return window_->recordings(); }
    TRecordingsPanel *panel() const { return view()->recordings(); }
    TPlaybackBar *bar() const { return view()->bar(); }

    // The served files of channel `channel` of bus1, in the simulator's order.
    static std::vector<fs::path> served_files(char channel)
    {
        std::vector<fs::path> files;
        for (const auto &e : fs::directory_iterator(root_ / "bus1"))
            if (e.path().filename().string().size() > 21 && e.path().filename().string()[21] == channel)
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        return files;
    }

    // The time code (tenths of a second of the day) of the stream's newest
    // picture, or -1 when there is none newer than `seen`.
    int newest_code(int cam, int file, TYuvFrame &seen)
    {
        if (!session_->pictures().take(TPictureStore::stream_key(cam, file), seen))
            return -1;
        return dvrgen::read_time_code(reinterpret_cast<const uint8_t *>(seen.planes.constData()), seen.width,
                                      seen.width, seen.height);
    }

    // Plays row `row` of the table through the panel's button.
    void play_row(int row)
    {
        panel()->select_row(row);
        for (QPushButton *b : panel()->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Play"))
                b->click();
    }
    void click(const QString &text)
    {
        for (QPushButton *b : panel()->findChildren<QPushButton *>())
            if (b->text() == text)
                b->click();
    }
};

// The core's text events as the session reads them.
TEST(HubRecords, ReadsStreamSwitchAndProgressTexts)
{
    struct Case {
        int code;
        const char *text;
        int cam, file, new_file;
    } cases[] = {
        {VIDHUB_EV_STREAM_ACCEPTED, "cam_id=101,file_id=101002,", 101, 101002, 0},
        {VIDHUB_EV_STREAM_END, "old_file_id=101001,new_file_id=0,cam_id=101,,file_id=101001", 101, 101001, 0},
        {VIDHUB_EV_NEXT_FILE, "old_file_id=101001,new_file_id=101002,cam_id=101,", 101, 101001, 101002},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        THubRecordEvent ev;
        ASSERT_TRUE(read_record_event(c.code, c.text, int(strlen(c.text)), ev));
        EXPECT_EQ(ev.cam_id, c.cam);
        EXPECT_EQ(ev.file_id, c.file);
        EXPECT_EQ(ev.new_file_id, c.new_file);
    }
    const char progress[] = "saveto=%2Ftmp%2Fa+b%2Cc.h264,fname=x.h264,,cam_id=101,file_id=1,percent=57,speed=12,";
    THubRecordEvent ev;
    ASSERT_TRUE(read_record_event(VIDHUB_EV_DOWNLOAD_PROGRESS, progress, int(sizeof progress - 1), ev));
    EXPECT_EQ(ev.progress.saveto, QStringLiteral("/tmp/a b,c.h264"));
    EXPECT_EQ(ev.progress.fname, QStringLiteral("x.h264"));
    EXPECT_EQ(ev.progress.file_id, 1);
    EXPECT_EQ(ev.progress.percent, 57);
    EXPECT_EQ(ev.progress.speed, 12);
    EXPECT_FALSE(read_record_event(VIDHUB_EV_LOGIN_OK, nullptr, 0, ev));
    // A path encoded for a command comes back unchanged.
    const QString path = QStringLiteral("/tmp/a b,c=d%e/f.h264");
    EXPECT_EQ(core_param_decoded("saveto=" + core_url_encode(path) + ",", "saveto"), path);
}

// A camera's live cell and its played file's cell close separate streams;
// a stream shown in another cell stays open.
TEST_F(HubviewRecordings, GridClosesLiveAndPlayedStreamsApart)
{
    TLiveGrid *grid = window_->grid();
    std::vector<int> live;
    std::vector<std::pair<int, int>> files;
    QObject::connect(grid, &TLiveGrid::camera_closed, [&](int cam) { live.push_back(cam); });
    QObject::connect(grid, &TLiveGrid::file_closed, [&](int cam, int file) { files.push_back({cam, file}); });
    grid->show_camera(0, 101, "live");
    grid->show_file(1, 101, 101001, "file");
    grid->show_file(2, 101, 101001, "file again");
    grid->show_camera(0, 0, QString());
    EXPECT_EQ(live, std::vector<int>{101});
    grid->show_camera(1, 0, QString());
    EXPECT_TRUE(files.empty()); // still shown in cell 2
    grid->show_camera(2, 0, QString());
    EXPECT_EQ(files, (std::vector<std::pair<int, int>>{{101, 101001}}));
    EXPECT_EQ(live.size(), 1u);
}

constexpr int kTenthsAt8 = 8 * 36000; // 08:00:00 in tenths of a second

TEST_F(HubviewRecordings, TableHoldsTheCamerasServedFiles)
{
    open_camera(101);
    const std::vector<fs::path> served = served_files('1');
    ASSERT_EQ(served.size(), 2u);
    const auto &rows = panel()->rows();
    ASSERT_EQ(rows.size(), 2);
    QTableWidget *t = panel()->table();
    ASSERT_EQ(t->rowCount(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].file_id, 101001 + i);
        EXPECT_EQ(rows[i].name.toStdString(), served[i].filename().string());
        EXPECT_EQ(rows[i].length, 2);
        EXPECT_EQ(rows[i].size, qint64(fs::file_size(served[i])));
        EXPECT_EQ(t->item(i, TRecordingsPanel::kFileId)->text(), QString::number(101001 + i));
        EXPECT_EQ(t->item(i, TRecordingsPanel::kSource)->text(), QStringLiteral("both"));
    }
    EXPECT_EQ(rows[0].start, QStringLiteral("2011-06-01 08:00:00"));
    EXPECT_EQ(rows[1].start, QStringLiteral("2011-06-01 08:00:03"));
    EXPECT_EQ(t->item(1, TRecordingsPanel::kLength)->text(), QStringLiteral("0:02"));

    // Another camera replaces the rows: bus2's open-ended file has no length.
    ASSERT_NE(tree_item(203), nullptr);
    window_->tree()->setCurrentItem(tree_item(203));
    ASSERT_TRUE(spin_until([&] { return panel()->cam_id() == 203 && panel()->rows().size() == 1; }));
    EXPECT_EQ(panel()->rows()[0].file_id, 203001);
    ASSERT_TRUE(spin_until([&] { return panel()->rows()[0].in_list; }));
    EXPECT_EQ(panel()->rows()[0].length, 0);
    EXPECT_EQ(panel()->table()->item(0, TRecordingsPanel::kLength)->text(), QStringLiteral("open"));
}

TEST_F(HubviewRecordings, RecordedFilePlaysInACellAndSeeksToTheAskedTime)
{
    open_camera(101);
    window_->show_live(101); // the live picture of the same camera keeps its own cell
    play_row(0);
    TLiveCell *cell = window_->grid()->cell(1);
    ASSERT_EQ(cell->cam_id(), 101);
    ASSERT_EQ(cell->file_id(), 101001);
    EXPECT_EQ(bar()->file_id(), 101001);
    EXPECT_TRUE(bar()->slider()->isEnabled());
    TYuvFrame seen;
    std::vector<int> codes;
    ASSERT_TRUE(spin_until([&] {
        if (const int c = newest_code(101, 101001, seen); c >= 0)
            codes.push_back(c);
        return !codes.empty();
    })) << slurp(root_ / "sim.log");
    // Slow motion (a picture every four frame times) keeps the first second
    // on screen while the test looks; the stream exists now to take it.
    bar()->speed()->setCurrentIndex(0);
    emit bar()->speed()->activated(0);
    ASSERT_TRUE(spin_until([&] {
        if (const int c = newest_code(101, 101001, seen); c >= 0)
            codes.push_back(c);
        return codes.size() >= 2;
    })) << slurp(root_ / "sim.log");
    // The file's pictures, from its start at 08:00:00, in order.
    EXPECT_GE(codes[0], kTenthsAt8);
    EXPECT_LT(codes[0], kTenthsAt8 + 10);
    EXPECT_GT(codes[1], codes[0]);
    ASSERT_TRUE(spin_until([&] { return cell->has_picture(); }));
    // The live video of camera 101 comes as well, in its own cell.
    EXPECT_TRUE(spin_until([&] { return window_->grid()->cell(0)->has_picture(); }));
    const int before = codes.back();
    const int target = kTenthsAt8 + 10;
    ASSERT_LT(before, target - 5) << "the file played too far before the seek";

    // The slider half-way through the two-second file: one second in, where
    // the file's second key frame is.
    bar()->slider()->setValue(50);
    emit bar()->slider()->sliderReleased();
    codes.clear();
    ASSERT_TRUE(spin_until([&] {
        if (const int c = newest_code(101, 101001, seen); c >= 0)
            codes.push_back(c);
        return !codes.empty() && codes.back() >= target;
    })) << slurp(root_ / "sim.log");
    // The first picture at or past the asked time is the one recorded at
    // 08:00:01, and the stretch before it was skipped, not played: at most a
    // picture or two that were on their way when the seek went out.
    EXPECT_EQ(codes.back(), target);
    std::set<int> between;
    for (int c : codes)
        if (c > before && c < target)
            between.insert(c);
    EXPECT_LE(between.size(), 2u);
    ASSERT_TRUE(spin_until([&] { return bar()->slider()->value() >= 50; }));
    EXPECT_TRUE(save_shot(*window_, "hubview-recordings"));
}

TEST_F(HubviewRecordings, FileThatPlayedToItsEndSeeksByPlayingAgain)
{
    open_camera(101);
    play_row(0);
    // The two seconds of the file play at their own pace, then it ends.
    ASSERT_TRUE(spin_until([&] { return bar()->state_text() == QStringLiteral("end"); })) << slurp(root_ / "sim.log");
    TYuvFrame seen;
    const int last = newest_code(101, 101001, seen);
    EXPECT_GE(last, kTenthsAt8 + 15);
    const int target = kTenthsAt8 + 10;
    bar()->slider()->setValue(50);
    emit bar()->slider()->sliderReleased();
    std::vector<int> codes;
    ASSERT_TRUE(spin_until([&] {
        if (const int c = newest_code(101, 101001, seen); c >= 0)
            codes.push_back(c);
        return !codes.empty() && codes.back() >= target && codes.back() < last;
    })) << slurp(root_ / "sim.log");
    // The file opens again at its start and moves on to the asked time when
    // the server has accepted it: the first picture there is the one recorded
    // at 08:00:01, and of the second before it at most the few pictures that
    // came before the seek was carried out.
    EXPECT_EQ(codes.back(), target);
    std::set<int> before(codes.begin(), codes.end() - 1);
    EXPECT_LE(before.size(), 3u) << ::testing::PrintToString(codes);
}

TEST_F(HubviewRecordings, PauseHoldsThePictureAndNextAndPreviousSwitchFiles)
{
    open_camera(101);
    play_row(0);
    TLiveCell *cell = window_->grid()->cell(0);
    ASSERT_TRUE(spin_until([&] { return cell->has_picture(); })) << slurp(root_ / "sim.log");

    bar()->pause_button()->click();
    EXPECT_TRUE(bar()->paused());
    // Pictures already on their way may still come; then none.
    spin_until([] { return false; }, 400);
    TYuvFrame held;
    session_->pictures().take(TPictureStore::stream_key(101, 101001), held);
    spin_until([] { return false; }, 500);
    TYuvFrame later = held;
    EXPECT_FALSE(session_->pictures().take(TPictureStore::stream_key(101, 101001), later));
    bar()->pause_button()->click();
    EXPECT_FALSE(bar()->paused());

    // The next file takes over the same cell, with pictures from 08:00:03 on.
    bar()->next_button()->click();
    ASSERT_TRUE(spin_until([&] { return cell->file_id() == 101002; })) << slurp(root_ / "sim.log");
    EXPECT_EQ(bar()->file_id(), 101002);
    TYuvFrame seen;
    int code = -1;
    ASSERT_TRUE(spin_until([&] {
        code = std::max(code, newest_code(101, 101002, seen));
        return code >= 0;
    })) << slurp(root_ / "sim.log");
    EXPECT_GE(code, kTenthsAt8 + 30);
    // Before the first file there is none: the stream ends and the bar says so.
    bar()->previous_button()->click();
    ASSERT_TRUE(spin_until([&] { return cell->file_id() == 101001; }));
    bar()->previous_button()->click();
    ASSERT_TRUE(spin_until([&] { return bar()->state_text() == QStringLiteral("end"); })) << slurp(root_ / "sim.log");
}

TEST_F(HubviewRecordings, DownloadsEndByteIdenticalWithTheirRowAtHundredPercent)
{
    open_camera(101);
    const fs::path served = served_files('1')[1];
    const std::string source = slurp(served);
    ASSERT_GT(source.size(), 0u);
    // Outside the served folder: the simulator would serve what lands there.
    const fs::path out = suite_dir("hubview-downloads");
    fs::remove_all(out);
    fs::create_directories(out);
    // An older, longer file of the same name is replaced, not overwritten in part.
    std::ofstream(out / served.filename(), std::ios::binary) << std::string(source.size() * 2, 'o');
    panel()->set_folder(QString::fromStdString(out.string()));
    panel()->select_row(1);
    click(QStringLiteral("Download"));
    ASSERT_EQ(view()->downloads().rows().size(), 1) << panel()->message().toStdString();
    // The same file again before the first has ended is refused.
    click(QStringLiteral("Download"));
    EXPECT_EQ(view()->downloads().rows().size(), 1);
    EXPECT_TRUE(panel()->message().contains(QStringLiteral("already"))) << panel()->message().toStdString();
    TDownloadsPanel *dl = view()->downloads_panel();
    ASSERT_TRUE(spin_until([&] { return dl->progress(0)->value() == 100; })) << slurp(root_ / "sim.log");
    EXPECT_EQ(dl->table()->item(0, TDownloadsPanel::kTarget)->text().toStdString(), (out / served.filename()).string());
    EXPECT_TRUE(spin_until([&] { return slurp(out / served.filename()) == source; }));
    // The status bar names the file, with its folder to open.
    EXPECT_EQ(window_->file_notice()->path().toStdString(), (out / served.filename()).string());
    EXPECT_EQ(window_->file_notice()->folder().toStdString(), out.string());

    // By the server's name, into another folder.
    const fs::path named = out / "named";
    panel()->set_folder(QString::fromStdString(named.string()));
    click(QStringLiteral("Download by name"));
    ASSERT_EQ(view()->downloads().rows().size(), 2) << panel()->message().toStdString();
    ASSERT_TRUE(spin_until([&] { return dl->progress(1)->value() == 100; })) << slurp(root_ / "sim.log");
    EXPECT_TRUE(spin_until([&] { return slurp(named / served.filename()) == source; }));
    EXPECT_EQ(dl->table()->item(1, TDownloadsPanel::kSpeed)->text(), QStringLiteral("done"));
    EXPECT_EQ(window_->file_notice()->path().toStdString(), (named / served.filename()).string());
    EXPECT_TRUE(save_shot(*window_, "hubview-downloads"));
    fs::remove_all(out);
}

TEST_F(HubviewRecordings, ADownloadThatCannotBeWrittenShowsWhyInItsRow)
{
    open_camera(101);
    const fs::path served = served_files('1')[1];
    const std::string source = slurp(served);
    constexpr size_t kRoom = 2000;
    ASSERT_GT(source.size(), 2 * kRoom);
    const fs::path out = suite_dir("hubview-full");
    fs::remove_all(out);
    fs::create_directories(out);
    const fs::path saved = out / served.filename();
    panel()->set_folder(QString::fromStdString(out.string()));
    panel()->select_row(1);
    const QList<THubDownload> &rows = view()->downloads().rows();
    {
        filetest::FileSizeLimit full(kRoom); // the disk is full after 2,000 bytes
        ASSERT_TRUE(full.ok());
        click(QStringLiteral("Download"));
        ASSERT_EQ(rows.size(), 1) << panel()->message().toStdString();
        ASSERT_TRUE(spin_until([&] { return !rows[0].error.isEmpty(); })) << slurp(root_ / "sim.log");
    }
    TDownloadsPanel *dl = view()->downloads_panel();
    const QString shown = dl->table()->item(0, TDownloadsPanel::kSpeed)->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("failed: cannot write ") + QString::fromStdString(saved.string())))
        << shown.toStdString();
    EXPECT_LT(dl->progress(0)->value(), 100);
    EXPECT_EQ(slurp(saved), source.substr(0, kRoom)); // what fitted is kept
    // A failed download is over: the same file can be asked for again.
    click(QStringLiteral("Download"));
    ASSERT_EQ(rows.size(), 2) << panel()->message().toStdString();
    ASSERT_TRUE(spin_until([&] { return dl->progress(1)->value() == 100; })) << slurp(root_ / "sim.log");
    EXPECT_TRUE(spin_until([&] { return slurp(saved) == source; }));
    fs::remove_all(out);
}

TEST_F(HubviewRecordings, UnwritableFolderIsRefusedAndNothingStarts)
{
    open_camera(101);
    const size_t log_before = slurp(root_ / "sim.log").size();
    // A folder under a regular file can never be made, whoever runs the test.
    const fs::path blocker = root_ / "a-file";
    std::ofstream(blocker) << "x";
    const fs::path folder = blocker / "sub";
    panel()->set_folder(QString::fromStdString(folder.string()));
    panel()->select_row(0);
    for (const QString &button : {QStringLiteral("Download"), QStringLiteral("Download by name")}) {
        SCOPED_TRACE(button.toStdString());
        panel()->show_message(QString());
        click(button);
        EXPECT_TRUE(panel()->message().contains(QString::fromStdString(folder.string())))
            << panel()->message().toStdString();
        EXPECT_TRUE(view()->downloads().rows().isEmpty());
        EXPECT_EQ(view()->downloads_panel()->table()->rowCount(), 0);
    }
    // Nothing reached the media server.
    spin_until([] { return false; }, 300);
    EXPECT_EQ(slurp(root_ / "sim.log").find("dl=1", log_before), std::string::npos);
    // The folder corrected in its box: the refusal's text goes.
    QLineEdit *box = nullptr;
    for (QLineEdit *e : panel()->findChildren<QLineEdit *>())
        if (e->text() == QString::fromStdString(folder.string()))
            box = e;
    ASSERT_NE(box, nullptr);
    ASSERT_FALSE(panel()->message().isEmpty());
    const fs::path good = suite_dir("hubview-good");
    box->setText(QString::fromStdString(good.string()));
    emit box->editingFinished();
    EXPECT_EQ(panel()->message(), QString());
    fs::remove_all(good);
    // A missing folder that can be made is fine.
    const fs::path fresh = suite_dir("hubview-fresh");
    EXPECT_TRUE(hub_folder_problem(QString::fromStdString((fresh / "dir").string())).isEmpty());
    EXPECT_TRUE(fs::is_directory(fresh / "dir"));
    fs::remove_all(fresh);
}

} // namespace

namespace {

TEST_F(HubviewRecordings, TimelineHoldsTheServedFilesAndAClickPlaysFromThere)
{
    open_camera(101);
    TTimelineWidget *lane = view()->timeline();
    TDayTimeline &t = lane->model();
    const std::vector<fs::path> served = served_files('1');
    ASSERT_EQ(t.bars().size(), served.size());
    for (size_t i = 0; i < served.size(); ++i) {
        // dvrgen names the file by its start: 110601-HHMMSS-...
        const std::string n = served[i].filename().string();
        const int from = std::stoi(n.substr(7, 2)) * 3600 + std::stoi(n.substr(9, 2)) * 60 + std::stoi(n.substr(11, 2));
        EXPECT_EQ(t.bars()[int(i)].from, from) << n;
        EXPECT_EQ(t.bars()[int(i)].file_id, panel()->rows()[int(i)].file_id);
    }
    ASSERT_EQ(t.gaps().size(), 1u);
    EXPECT_EQ(t.gaps()[0].to - t.gaps()[0].from, 1);

    // A minute around the files, then a click one second into the second file.
    t.zoom(TDayTimeline::kMinSpan / double(TDayTimeline::kDay), t.bars()[0].from);
    lane->resize(600, 56);
    const TTimelineBar second = t.bars()[1];
    const double x = t.x_of(second.from + 1, lane->width()) + 2;
    const QPoint at(int(x), 30);
    QMouseEvent press(QEvent::MouseButtonPress, at, lane->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(lane, &press);
    TLiveCell *cell = window_->grid()->cell(0);
    ASSERT_EQ(cell->file_id(), second.file_id);
    TYuvFrame seen;
    int code = -1;
    // The file opened and moved to the second clicked (a picture from its
    // start may come before the move), and its pictures come from there.
    const std::string seek = "file_id=" + std::to_string(second.file_id) + ",pos=1,";
    ASSERT_TRUE(spin_until([&] { return slurp(root_ / "sim.log").find(seek) != std::string::npos; }))
        << slurp(root_ / "sim.log");
    ASSERT_TRUE(spin_until([&] {
        if (const int c = newest_code(101, second.file_id, seen); c >= 0)
            code = c;
        return code >= (second.from + 1) * 10;
    })) << slurp(root_ / "sim.log");
    EXPECT_TRUE(save_shot(*window_, "hubview-timeline"));
    EXPECT_TRUE(save_shot(*lane, "hubview-timeline-lane"));
}

} // namespace
