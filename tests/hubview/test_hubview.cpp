// The live view against the simulator: log in through the window, the camera
// tree of the set, a live cell whose pictures move, a refused login that
// keeps the dialog, and a lost server shown in the status bar. Screenshots of
// the main window go into the test's folder.
#include "hubview_fixture.h"
#include "hubview_window.h"
#include "live_grid.h"
#include "login_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QSettings>
#include <QTreeWidget>

#include <algorithm>
#include <memory>
#include <thread>

using namespace simtest;

namespace {

using Hubview = hubtest::HubviewTest;

TEST_F(Hubview, LogsInFillsTheTreeAndShowsMovingLivePictures)
{
    ASSERT_TRUE(window_->login(server(), "demo", "demo")) << session_->error().toStdString();
    ASSERT_TRUE(spin_until([&] { return tree_cameras().size() == 3; })) << slurp(root_ / "sim.log");
    EXPECT_EQ(window_->state_text(), hub_state_text(THubSession::State::kLoggedIn));
    EXPECT_EQ(tree_cameras(), (std::vector<int>{101, 102, 203}));

    window_->show_live(101);
    TLiveCell *cell = window_->grid()->cell(0);
    EXPECT_EQ(cell->cam_id(), 101);
    ASSERT_TRUE(spin_until([&] { return cell->has_picture(); })) << slurp(root_ / "sim.log");
    const QImage first = cell->grab().toImage();
    // dvrgen's pictures change from frame to frame (a running time code).
    ASSERT_TRUE(spin_until([&] { return cell->grab().toImage() != first; }));
    // The other cells got nothing and say so.
    EXPECT_FALSE(window_->grid()->cell(1)->has_picture());
    // Kept after the run for a look at the window.
    const fs::path shots = fs::path(DVR_TEST_TMP) / "hubview";
    fs::create_directories(shots);
    EXPECT_TRUE(window_->grab().save(QString::fromStdString((shots / "hubview-live.png").string())));

    // Closing the cell empties it...
    window_->grid()->show_camera(0, 0, QString());
    EXPECT_EQ(cell->cam_id(), 0);
    EXPECT_FALSE(cell->has_picture());
    // ...and its camera's last picture is gone, so opening it again starts afresh.
    TYuvFrame left;
    EXPECT_FALSE(session_->pictures().take(101, left));
}

TEST_F(Hubview, RefusedLoginKeepsTheDialogAndSaysSo)
{
    window_->ask_login();
    TLoginDialog *d = window_->login_dialog();
    ASSERT_NE(d, nullptr);
    auto edits = d->findChildren<QLineEdit *>();
    ASSERT_EQ(edits.size(), 3);
    edits[0]->setText(server());
    edits[1]->setText(QStringLiteral("demo"));
    edits[2]->setText(QStringLiteral("wrong"));
    d->accept();
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kRefused; }));
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(window_->state_text(), hub_state_text(THubSession::State::kRefused));
    // The address and user are kept, the password was not asked to be.
    EXPECT_EQ(settings_->value("login/server").toString(), server());
    EXPECT_EQ(settings_->value("login/user").toString(), QStringLiteral("demo"));
    EXPECT_FALSE(settings_->contains("login/password"));
}

TEST_F(Hubview, KeptPasswordMakesTheSettingsPrivate)
{
    window_->ask_login();
    TLoginDialog *d = window_->login_dialog();
    d->findChildren<QLineEdit *>()[2]->setText(QStringLiteral("demo"));
    d->findChild<QCheckBox *>()->setChecked(true);
    d->remember();
    EXPECT_EQ(settings_->value("login/password").toString(), QStringLiteral("demo"));
    EXPECT_EQ(fs::status(settings_->fileName().toStdString()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
    // Rewritten with another password, the file stays private.
    d->findChildren<QLineEdit *>()[2]->setText(QStringLiteral("other"));
    d->remember();
    EXPECT_NE(slurp(settings_->fileName().toStdString()).find("other"), std::string::npos);
    EXPECT_EQ(fs::status(settings_->fileName().toStdString()).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(Hubview, LostServerShowsDisconnected)
{
    ASSERT_TRUE(window_->login(server(), "demo", "demo"));
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kLoggedIn; }));
    sim_.Stop(SIGKILL);
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kDisconnected; }));
    EXPECT_EQ(window_->state_text(), hub_state_text(THubSession::State::kDisconnected));
}

TEST_F(Hubview, LoggingInAgainReplacesTheSession)
{
    ASSERT_TRUE(window_->login(server(), "demo", "wrong"));
    // The refusal of the first session is queued, not yet handled.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::vector<THubSession::State> seen;
    QObject listener;
    QObject::connect(session_.get(), &THubSession::state_changed, &listener,
                     [&](THubSession::State s) { seen.push_back(s); });
    ASSERT_TRUE(window_->login(server(), "demo", "demo"));
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kLoggedIn; }));
    // Nothing of the first, refused session turns up afterwards.
    spin_until([] { return false; }, 300);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), THubSession::State::kRefused), 0);
    EXPECT_EQ(session_->state(), THubSession::State::kLoggedIn);
}

// The grid's layouts, and which cell a new camera goes to.
TEST_F(Hubview, GridLayoutsAndPlacement)
{
    TLiveGrid *grid = window_->grid();
    for (int n : {1, 4, 9, 16}) {
        grid->set_cell_count(n);
        EXPECT_EQ(grid->cell_count(), n);
    }
    grid->set_cell_count(4);
    EXPECT_EQ(grid->place_for_camera(), 0);
    grid->show_camera(0, 101, "a");
    EXPECT_EQ(grid->place_for_camera(), 1);
    grid->show_camera(1, 102, "b");
    grid->show_camera(2, 103, "c");
    grid->show_camera(3, 104, "d");
    // All taken: the selected cell's camera is replaced.
    EXPECT_EQ(grid->place_for_camera(), 0);
    // Shrinking to one cell closes the cameras of the cells that go.
    std::vector<int> closed;
    QObject::connect(grid, &TLiveGrid::camera_closed, [&](int cam) { closed.push_back(cam); });
    grid->set_cell_count(1);
    EXPECT_EQ(closed, (std::vector<int>{104, 103, 102}));
    EXPECT_EQ(grid->cell(0)->cam_id(), 101);
    // A camera that a remaining cell still shows stays open.
    closed.clear();
    grid->set_cell_count(4);
    grid->show_camera(1, 105, "e");
    grid->show_camera(2, 101, "a");
    grid->set_cell_count(1);
    EXPECT_EQ(closed, (std::vector<int>{105}));
}

} // namespace
