// The view that lasts: the cell count, the cameras of the cells and the
// window's geometry come back at the next log-in to the same server, after
// the program was closed and started again; another server has its own.
#include "group_tour.h"
#include "hubview_fixture.h"
#include "live_grid.h"
#include "recordings_view.h"
#include "stored_branch.h"
#include "view_state.h"

#include <QAction>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QTreeWidget>

namespace {

using namespace simtest;

class HubviewView : public hubtest::HubviewTest {
protected:
    // The program closed and started again with the same settings file.
    void restart_program()
    {
        window_.reset();
        session_.reset();
        settings_->sync();
        settings_ = std::make_unique<QSettings>(QString::fromStdString((root_ / "hubview.ini").string()),
                                                QSettings::IniFormat);
        session_ = std::make_unique<THubSession>(QStringLiteral(DVR_BIN_DIR "/libvidhub.so"));
        window_ = std::make_unique<THubviewWindow>(*session_, *settings_);
        window_->show();
    }
    QComboBox *layout() const { return window_->findChild<QComboBox *>(QStringLiteral("layout")); }
};

TEST_F(HubviewView, LayoutCamerasAndGeometryComeBackAtTheNextLogin)
{
    ASSERT_TRUE(log_in());
    layout()->setCurrentIndex(layout()->findData(9));
    ASSERT_EQ(window_->grid()->cell_count(), 9);
    window_->show_live(101, 0);
    window_->show_live(203, 4);
    window_->resize(900, 700);
    QApplication::processEvents();
    const QSize size = window_->size();

    restart_program();
    EXPECT_EQ(window_->grid()->cell_count(), 4); // nothing before the login
    ASSERT_TRUE(log_in());
    ASSERT_TRUE(spin_until([&] { return window_->grid()->cell(4) && window_->grid()->cell(4)->cam_id() == 203; }))
        << slurp(settings_->fileName().toStdString());
    EXPECT_EQ(window_->grid()->cell_count(), 9);
    EXPECT_EQ(layout()->currentData().toInt(), 9);
    EXPECT_EQ(window_->grid()->cell(0)->cam_id(), 101);
    for (int i : {1, 2, 3, 5, 6, 7, 8})
        EXPECT_EQ(window_->grid()->cell(i)->cam_id(), 0) << i;
    EXPECT_EQ(window_->size(), size);
    // The restored cells play.
    EXPECT_TRUE(spin_until([&] { return window_->grid()->cell(4)->has_picture(); })) << slurp(root_ / "sim.log");

    // The same server under another address is another view: it starts plain.
    restart_program();
    ASSERT_TRUE(window_->login(QStringLiteral("localhost:%1").arg(sim_.port()), "demo", "demo"));
    ASSERT_TRUE(spin_until([&] { return tree_cameras().size() == 3; }));
    spin_until([] { return false; }, 200);
    EXPECT_EQ(window_->grid()->cell_count(), 4);
    EXPECT_EQ(window_->grid()->cell(0)->cam_id(), 0);
}

TEST(HubviewViewState, KeptPerServerAndCheckedOnReading)
{
    hubtest::ensure_application();
    const fs::path dir = fs::path(DVR_TEST_TMP) / "hubview";
    fs::create_directories(dir);
    QSettings settings(QString::fromStdString((dir / "view-state.ini").string()), QSettings::IniFormat);
    settings.clear();
    THubViewState st;
    EXPECT_FALSE(hub_load_view(settings, "10.0.0.1:6000", st));
    hub_save_view(settings, "10.0.0.1:6000", THubViewState{16, {5, 0, 7}, "g", "p"});
    hub_save_view(settings, "10.0.0.2:6000", THubViewState{1, {9}, {}, {}});
    ASSERT_TRUE(hub_load_view(settings, "10.0.0.1:6000", st));
    EXPECT_EQ(st.cells, 16);
    EXPECT_EQ(st.cameras, (QList<int>{5, 0, 7}));
    EXPECT_EQ(st.geometry, QByteArray("g"));
    ASSERT_TRUE(hub_load_view(settings, "10.0.0.2:6000", st));
    EXPECT_EQ(st.cells, 1);
    EXPECT_EQ(st.cameras, QList<int>{9});
    // A count the grid has not, ids that are not ids, more cameras than cells.
    settings.setValue(hub_view_group("h:1") + "/cells", 7);
    settings.setValue(hub_view_group("h:1") + "/cameras", "3,x,-2,4,5,6,7");
    ASSERT_TRUE(hub_load_view(settings, "h:1", st));
    EXPECT_EQ(st.cells, 4);
    EXPECT_EQ(st.cameras, (QList<int>{3, 0, 0, 4}));
}

} // namespace

namespace {

// Sends key `key` to the grid.
void press(QWidget *w, int key)
{
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST_F(HubviewView, ThirtySixCellsFromTwoGroupsKeysAndWhereARecordingGoes)
{
    ASSERT_TRUE(log_in());
    layout()->setCurrentIndex(layout()->findData(36));
    TLiveGrid *grid = window_->grid();
    ASSERT_EQ(grid->cell_count(), 36);
    // Both groups of the set, double-clicked one after the other.
    QTreeWidget *tree = window_->tree();
    for (int g = 0; g < tree->topLevelItemCount(); ++g)
        if (tree->topLevelItem(g) != window_->stored_branch()->branch())
            emit tree->itemDoubleClicked(tree->topLevelItem(g), 0);
    std::vector<int> shown;
    for (int i = 0; i < grid->cell_count(); ++i)
        shown.push_back(grid->cell(i)->cam_id());
    EXPECT_EQ(std::vector<int>(shown.begin(), shown.begin() + 4), (std::vector<int>{101, 102, 203, 0}));
    // A group opened again adds nothing: its cameras are shown.
    emit tree->itemDoubleClicked(tree->topLevelItem(0), 0);
    EXPECT_EQ(grid->cell(3)->cam_id(), 0);
    ASSERT_TRUE(spin_until([&] { return grid->cell(2)->has_picture(); })) << slurp(root_ / "sim.log");
    EXPECT_TRUE(save_shot(*window_, "hubview-grid-36"));

    // Arrows move the selection on the 6 by 6 grid, Delete closes the cell.
    press(grid, Qt::Key_Right);
    EXPECT_EQ(grid->selected(), 1);
    press(grid, Qt::Key_Down);
    EXPECT_EQ(grid->selected(), 7);
    press(grid, Qt::Key_Left);
    press(grid, Qt::Key_Left);
    press(grid, Qt::Key_Up);
    press(grid, Qt::Key_Up);
    EXPECT_EQ(grid->selected(), 0);
    press(grid, Qt::Key_Right);
    std::vector<int> closed;
    QObject::connect(grid, &TLiveGrid::camera_closed, [&](int cam) { closed.push_back(cam); });
    press(grid, Qt::Key_Delete);
    EXPECT_EQ(grid->cell(1)->cam_id(), 0);
    EXPECT_EQ(closed, std::vector<int>{102});

    // A recording goes to the selected cell when empty, else the first free one...
    window_->recordings()->play_at(101, 101001, 0);
    EXPECT_EQ(grid->cell(1)->file_id(), 101001);
    grid->move_selection(-1, 0);
    window_->recordings()->play_at(101, 101002, 0);
    EXPECT_EQ(grid->cell(3)->file_id(), 101002);
    EXPECT_EQ(grid->cell(0)->cam_id(), 101);
    // ...and with every cell taken, only when the operator says so.
    layout()->setCurrentIndex(layout()->findData(4));
    window_->show_live(102, 2);
    ASSERT_EQ(grid->free_cell(), -1);
    int asked = 0;
    bool answer = false;
    window_->recordings()->set_replace_question([&] {
        ++asked;
        return answer;
    });
    window_->recordings()->play_at(102, 102001, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(grid->cell(0)->cam_id(), 101);
    EXPECT_EQ(grid->cell(0)->file_id(), 0);
    answer = true;
    window_->recordings()->play_at(102, 102001, 0);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(grid->cell(0)->file_id(), 102001);
}

} // namespace

namespace {

// A 300-character camera name: shortened in the cell's title, whole in its tooltip.
TEST_F(HubviewView, LongCameraNameIsShortenedInTheTitleAndWholeInItsTooltip)
{
    const QString name = QString(300, QLatin1Char('n'));
    TLiveGrid *grid = window_->grid();
    grid->show_camera(0, 101, name);
    QLabel *title = nullptr;
    for (QLabel *l : grid->cell(0)->findChildren<QLabel *>())
        if (l->toolTip() == name)
            title = l;
    ASSERT_NE(title, nullptr);
    EXPECT_LT(title->text().size(), name.size());
    EXPECT_TRUE(title->text().endsWith(QChar(0x2026))) << title->text().toStdString();
    EXPECT_LE(title->width(), grid->cell(0)->width());
}

} // namespace

namespace {

// The tour shows the groups in turn from the grid's first cell.
TEST_F(HubviewView, TourGoesThroughTheGroupsInTurn)
{
    ASSERT_TRUE(log_in());
    settings_->setValue("grid/tour_seconds", 60); // the test steps it itself
    TLiveGrid *grid = window_->grid();
    const auto cells = [&] {
        std::vector<int> ids;
        for (int i = 0; i < grid->cell_count(); ++i)
            ids.push_back(grid->cell(i)->cam_id());
        return ids;
    };
    window_->tour_action()->setChecked(true);
    EXPECT_EQ(cells(), (std::vector<int>{101, 102, 0, 0}));
    window_->tour_step();
    EXPECT_EQ(cells(), (std::vector<int>{203, 0, 0, 0}));
    window_->tour_step();
    EXPECT_EQ(cells(), (std::vector<int>{101, 102, 0, 0}));
    window_->tour_action()->setChecked(false);
    EXPECT_TRUE(spin_until([&] { return grid->cell(1)->has_picture(); })) << slurp(root_ / "sim.log");

    struct Case {
        QVariant value;
        int seconds;
    };
    for (const Case &c : {Case{QVariant(), TGroupTour::kDefaultSeconds}, Case{30, 30}, Case{0, TGroupTour::kMinSeconds},
                          Case{"x", TGroupTour::kDefaultSeconds}}) {
        if (c.value.isValid())
            settings_->setValue("grid/tour_seconds", c.value);
        else
            settings_->remove("grid/tour_seconds");
        EXPECT_EQ(TGroupTour::seconds(*settings_), c.seconds) << c.value.toString().toStdString();
    }
}

} // namespace

namespace {

// The tour's timer shows the next group every grid/tour_seconds seconds:
// a tour second is made 2 ms long, so the timer itself runs the tour.
TEST_F(HubviewView, TourTimerShowsTheNextGroupEveryTourSeconds)
{
    ASSERT_TRUE(log_in());
    settings_->setValue("grid/tour_seconds", 3);
    window_->set_tour_second_ms(2);
    std::vector<QList<int>> shown;
    QObject::connect(window_.get(), &THubviewWindow::tour_showed,
                     [&](const QList<int> &cams) { shown.push_back(cams); });
    window_->tour_action()->setChecked(true);
    EXPECT_EQ(window_->tour_interval_ms(), 3 * 2);
    // The first group at once, then one group a period, the first after the last.
    ASSERT_TRUE(spin_until([&] { return shown.size() >= 5; }));
    window_->tour_action()->setChecked(false);
    EXPECT_EQ(window_->tour_interval_ms(), 0);
    const QList<int> bus1{101, 102}, bus2{203};
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(shown[i], i % 2 ? bus2 : bus1) << "step " << i;
    // A stopped tour shows nothing more; the grid keeps the last group.
    const size_t steps = shown.size();
    spin_until([] { return false; }, 50);
    EXPECT_EQ(shown.size(), steps);
    EXPECT_EQ(window_->grid()->cell(0)->cam_id(), shown.back().first());

    // Another period is taken at the next start.
    settings_->setValue("grid/tour_seconds", 7);
    window_->tour_action()->setChecked(true);
    EXPECT_EQ(window_->tour_interval_ms(), 7 * 2);
    window_->tour_action()->setChecked(false);
}

} // namespace
