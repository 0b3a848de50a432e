// The screenshots of the README, made offscreen against the simulator with
// real pictures: the day timeline of a camera, the 36-cell grid opened from
// two groups, and the cells saying "reconnecting" while the server is down.
// They go into $HUBVIEW_SHOTS, by default the source tree's docs/screenshots:
//   build/tests/hubview_shots
// Not a test of the suite (it makes a set of 36 cameras and writes into the
// source tree); each scene still checks that it shows what it should.
#include "hubview_fixture.h"
#include "live_grid.h"
#include "recordings_panel.h"
#include "recordings_view.h"
#include "timeline_widget.h"

#include <QComboBox>
#include <QDockWidget>

#include <cstdlib>
#include <csignal>

namespace {

using namespace hubtest;

constexpr int kCameras = 36;
constexpr int kTimelineFiles = 8;

class HubviewShots : public HubviewTest {
protected:
    static void SetUpTestSuite()
    {
        ensure_application();
        if (!std::getenv("HUBVIEW_SHOTS"))
            ::setenv("HUBVIEW_SHOTS", DVR_SOURCE_DIR "/docs/screenshots", 1);
        root_ = suite_dir("hubview_shots");
        fs::remove_all(root_);
        const auto gen = [&](std::vector<std::string> args) {
            std::vector<std::string> words{DVRGEN_BIN, "--quiet", "--size", "176x144", "--fps-char", "a",
                                           "--audio", "none"};
            words.insert(words.end(), args.begin(), args.end());
            const RunResult r = run_program(words, root_ / ".dvrgen.err");
            ASSERT_EQ(r.exit_code, 0) << r.err;
        };
        // Two buses of 18 channels; the first channel of the first recorded
        // a minute every five minutes, the others a few seconds.
        gen({"--out", (root_ / "bus1").string(), "--channel-list", "1", "--files", std::to_string(kTimelineFiles),
             "--length", "60", "--gap", "240", "--start", "081500"});
        gen({"--out", (root_ / "bus1").string(), "--channel-list", "2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18",
             "--length", "4", "--start", "081500"});
        gen({"--out", (root_ / "bus2").string(), "--channels", "18", "--length", "4", "--date", "110602"});
    }

    ::testing::AssertionResult log_in_all()
    {
        if (!window_->login(server(), "demo", "demo"))
            return ::testing::AssertionFailure() << session_->error().toStdString();
        if (!spin_until([&] { return tree_cameras().size() == kCameras; }))
            return ::testing::AssertionFailure() << "no camera tree; log:\n" << slurp(root_ / "sim.log");
        return ::testing::AssertionSuccess();
    }
    void set_cells(int n)
    {
        auto *box = window_->findChild<QComboBox *>(QStringLiteral("layout"));
        ASSERT_NE(box, nullptr);
        box->setCurrentIndex(box->findData(n));
    }
    // The grid alone beside the tree: the panels of the recordings closed.
    void close_panels()
    {
        for (QDockWidget *d : window_->findChildren<QDockWidget *>())
            d->hide();
    }
    // Every cell of the grid that shows a camera has a picture.
    bool pictures_in_all(int cells) const
    {
        for (int i = 0; i < cells; ++i)
            if (!window_->grid()->cell(i)->has_picture())
                return false;
        return true;
    }
};

TEST_F(HubviewShots, DayTimeline)
{
    ASSERT_TRUE(log_in_all());
    window_->resize(1280, 760);
    TRecordingsView *view = window_->recordings();
    window_->tree()->setCurrentItem(tree_item(101));
    ASSERT_TRUE(spin_until([&] { return view->recordings()->rows().size() == kTimelineFiles; }));
    TTimelineWidget *lane = view->timeline();
    TDayTimeline &day = lane->model();
    ASSERT_EQ(day.bars().size(), size_t(kTimelineFiles));
    ASSERT_EQ(day.gaps().size(), size_t(kTimelineFiles - 1));
    // The morning's files and their gaps in view, as the wheel zooms.
    const int from = day.bars().first().from, to = day.bars().last().to;
    // The wheel's zoom keeps the moment `around` where it is on the lane:
    // this one puts five minutes before the first file at the left.
    const int span = to - from + 600;
    const int around = int((from - 300) / (1.0 - double(span) / TDayTimeline::kDay));
    day.zoom(double(span) / TDayTimeline::kDay, around);
    ASSERT_NEAR(day.view_from(), from - 300, 2);
    lane->update();
    // The third file played from its middle, as a click on the lane does.
    const TTimelineBar third = day.bars()[2];
    view->play_at(third.cam_id, third.file_id, 30);
    window_->show_live(102);
    ASSERT_TRUE(spin_until([&] { return pictures_in_all(2); })) << slurp(root_ / "sim.log");
    spin_until([] { return false; }, 300);
    EXPECT_TRUE(save_shot(*window_, "hubview-timeline"));
    // The lane alone, wide: the same rows and view.
    TTimelineWidget wide;
    wide.set_rows(view->recordings()->rows());
    wide.model().zoom(double(span) / TDayTimeline::kDay, around);
    wide.resize(900, 60);
    EXPECT_EQ(wide.model().bars().size(), size_t(kTimelineFiles));
    EXPECT_TRUE(save_shot(wide, "hubview-timeline-lane"));
}

TEST_F(HubviewShots, ThirtySixCells)
{
    ASSERT_TRUE(log_in_all());
    window_->resize(1100, 700);
    close_panels();
    set_cells(36);
    ASSERT_EQ(window_->grid()->cell_count(), 36);
    QTreeWidget *tree = window_->tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        emit tree->itemDoubleClicked(tree->topLevelItem(g), 0);
    ASSERT_TRUE(spin_until([&] { return pictures_in_all(kCameras); }, 2 * kWaitMs)) << slurp(root_ / "sim.log");
    spin_until([] { return false; }, 300);
    EXPECT_TRUE(save_shot(*window_, "hubview-grid-36"));
}

TEST_F(HubviewShots, Reconnecting)
{
    ASSERT_TRUE(log_in_all());
    window_->resize(1024, 640);
    close_panels();
    for (int cam : {101, 102, 201, 202})
        window_->show_live(cam);
    ASSERT_TRUE(spin_until([&] { return pictures_in_all(4); })) << slurp(root_ / "sim.log");
    sim_.Stop(SIGKILL);
    ASSERT_TRUE(spin_until([&] { return window_->grid()->cell(0)->reconnecting(); }));
    spin_until([] { return false; }, 300);
    EXPECT_TRUE(save_shot(*window_, "hubview-reconnecting"));
}

} // namespace
