// The live view against a server with 10,000 cameras and files whose times
// are not times: the whole list reaches the tree and its filter and
// selection work on it; a recorded file without a valid start or length is a
// row of the table with no place on the day's lane.
#include "camera_tree.h"
#include "many_cameras.h"
#include "hubview_fixture.h"
#include "live_grid.h"
#include "recordings_panel.h"
#include "recordings_view.h"
#include "timeline_widget.h"

#include <QLineEdit>
#include <QTableWidget>

#include <csignal>
#include <set>
#include <string>

namespace {

using namespace hubtest;

constexpr int kCameras = kManyCameras;
constexpr int kChannels = kManyChannels;
// Camera 101 has one more file at 25:00:00; the last set's only file is of
// 31 June.
constexpr int kOddDateCamera = kManyOddDateCamera;

class HubviewBadInput : public HubviewTest {
protected:
    static void SetUpTestSuite()
    {
        ensure_application();
        root_ = suite_dir("hubview_bad_input");
        make_many_cameras(root_);
    }

    ::testing::AssertionResult log_in_to_all()
    {
        if (!window_->login(server(), "demo", "demo"))
            return ::testing::AssertionFailure() << session_->error().toStdString();
        if (!spin_until([&] { return tree_cameras().size() == kCameras; }))
            return ::testing::AssertionFailure() << tree_cameras().size() << " cameras in the tree; log:\n"
                                                 << slurp(root_ / "sim.log").substr(0, 4000);
        return ::testing::AssertionSuccess();
    }
    TRecordingsPanel *panel() const { return window_->recordings()->recordings(); }
    // Chooses the camera in the tree and waits for both of its lists.
    ::testing::AssertionResult choose(int cam_id, int rows)
    {
        QTreeWidgetItem *item = tree_item(cam_id);
        if (!item)
            return ::testing::AssertionFailure() << "camera " << cam_id << " is not in the tree";
        window_->tree()->setCurrentItem(item);
        if (!spin_until([&] { return panel()->cam_id() == cam_id && panel()->rows().size() == rows; }))
            return ::testing::AssertionFailure() << panel()->rows().size() << " rows for camera " << cam_id;
        return ::testing::AssertionSuccess();
    }
};

TEST_F(HubviewBadInput, TenThousandCamerasReachTheTreeAndItsFilterAndSelectionWork)
{
    ASSERT_TRUE(log_in_to_all());
    ASSERT_EQ(session_->cameras().size(), kCameras);
    TCameraTree *tree = window_->tree();
    // Every camera once, in one group per folder (and the direct branch).
    const std::vector<int> ids = tree_cameras();
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), size_t(kCameras));
    EXPECT_EQ(tree->topLevelItemCount(), (kCameras - 1) / kChannels + 1 + 1);
    EXPECT_EQ(tree->visible_cameras(), kCameras);
    // The rows are items of the tree's model: no widget per camera.
    EXPECT_LT(tree->findChildren<QWidget *>().size(), 50);

    // A group's name keeps its 35 cameras; a camera name's part keeps one
    // channel of every folder; a camera id keeps that camera.
    struct Case {
        const char *text;
        int visible;
        int one_of_them;
    };
    for (const Case &c : {Case{"g007", kChannels, 801}, Case{"ch35", kCameras / kChannels, 135},
                          Case{"12335", 1, 12335}, Case{"no such camera", 0, 0}}) {
        window_->tree_filter()->setText(QString::fromLatin1(c.text));
        EXPECT_EQ(tree->visible_cameras(), c.visible) << c.text;
        if (c.one_of_them) {
            ASSERT_NE(tree_item(c.one_of_them), nullptr);
            EXPECT_FALSE(tree_item(c.one_of_them)->isHidden()) << c.text;
        }
    }
    EXPECT_TRUE(tree_item(101)->isHidden());
    window_->tree_filter()->clear();
    EXPECT_EQ(tree->visible_cameras(), kCameras);

    // A camera chosen deep in the filtered list is the recordings' camera,
    // and its double-click shows it live.
    window_->tree_filter()->setText(QStringLiteral("g285"));
    QTreeWidgetItem *item = tree_item(28610);
    ASSERT_NE(item, nullptr);
    ASSERT_FALSE(item->isHidden());
    tree->setCurrentItem(item);
    EXPECT_EQ(panel()->cam_id(), 28610);
    emit tree->itemDoubleClicked(item, 0);
    EXPECT_EQ(window_->grid()->cell(0)->cam_id(), 28610);
    // A new list (the next login) keeps the filter: the folder's 24 cameras
    // of 1 June and the one of 31 June.
    ASSERT_TRUE(log_in_to_all());
    EXPECT_EQ(tree->visible_cameras(), 25);

    // The server lost: every one of the cameras is unknown, none says online.
    sim_.Stop(SIGKILL);
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kDisconnected; }));
    int unknown = 0;
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        for (int c = 0; c < tree->topLevelItem(g)->childCount(); ++c)
            unknown += tree->topLevelItem(g)->child(c)->text(1) == QStringLiteral("unknown");
    EXPECT_EQ(unknown, kCameras);
}

TEST_F(HubviewBadInput, FilesWithoutAValidTimeAreRowsWithoutAPlaceOnTheTimeline)
{
    ASSERT_TRUE(log_in_to_all());
    TTimelineWidget *lane = window_->recordings()->timeline();

    // 08:00:00 has its bar; 25:00:00 is a row of the table only.
    ASSERT_TRUE(choose(101, 2));
    EXPECT_EQ(panel()->table()->rowCount(), 2);
    ASSERT_EQ(lane->model().bars().size(), 1);
    EXPECT_EQ(lane->model().bars()[0].file_id, panel()->rows()[0].file_id);
    EXPECT_EQ(lane->model().bars()[0].from, 8 * 3600);
    EXPECT_EQ(lane->model().unplaced(), QList<int>{panel()->rows()[1].file_id});
    EXPECT_EQ(panel()->table()->item(1, TRecordingsPanel::kStart)->text(), QStringLiteral("2011-06-01 25:00:00"));

    // 31 June: the row and no day at all.
    ASSERT_TRUE(choose(kOddDateCamera, 1));
    EXPECT_EQ(panel()->table()->rowCount(), 1);
    EXPECT_TRUE(lane->model().bars().isEmpty());
    EXPECT_EQ(lane->model().unplaced(), QList<int>{panel()->rows()[0].file_id});
    EXPECT_FALSE(lane->model().day().isValid());
    // The lane paints its empty day without a fault.
    lane->resize(600, 56);
    EXPECT_FALSE(lane->grab().isNull());
}

} // namespace
