// Screenshots of the main views for a look (and for the manual): the log-in
// dialog, the tree with the 4-cell grid showing live pictures, and the
// 16-cell grid. They go to the test folder and to $HUBVIEW_SHOTS when set.
#include "hubview_fixture.h"
#include "live_grid.h"
#include "login_dialog.h"

#include <QComboBox>

namespace {

using namespace hubtest;

using HubviewShots = HubviewTest;

TEST_F(HubviewShots, MainViews)
{
    window_->ask_login();
    TLoginDialog *dialog = window_->login_dialog();
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_TRUE(save_shot(*dialog, "hubview-login"));
    dialog->hide();

    ASSERT_TRUE(log_in());
    TLiveGrid *grid = window_->grid();
    ASSERT_EQ(grid->cell_count(), 4);
    for (int cam : tree_cameras())
        window_->show_live(cam);
    const auto all_moving = [&] {
        for (int i = 0; i < 3; ++i)
            if (grid->cell(i)->pictures_painted() < 2)
                return false;
        return true;
    };
    ASSERT_TRUE(hubtest::spin_until(all_moving, kWaitMs)) << slurp(root_ / "sim.log");
    EXPECT_TRUE(save_shot(*window_, "hubview-grid4"));

    // Chosen in the tool bar's layout box.
    auto *box = window_->findChild<QComboBox *>(QStringLiteral("layout"));
    ASSERT_NE(box, nullptr);
    box->setCurrentIndex(box->findData(16));
    ASSERT_EQ(grid->cell_count(), 16);
    window_->resize(1280, 860);
    // The cameras stay in their cells; the rest are empty.
    ASSERT_TRUE(hubtest::spin_until(all_moving, kWaitMs));
    const quint64 before = grid->cell(0)->pictures_painted();
    ASSERT_TRUE(hubtest::spin_until([&] { return grid->cell(0)->pictures_painted() > before; }, kWaitMs));
    EXPECT_EQ(grid->cell(3)->cam_id(), 0);
    EXPECT_TRUE(save_shot(*window_, "hubview-grid16"));
}

} // namespace
