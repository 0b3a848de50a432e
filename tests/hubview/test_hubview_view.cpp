// The view that lasts: the cell count, the cameras of the cells and the
// window's geometry come back at the next log-in to the same server, after
// the program was closed and started again; another server has its own.
#include "hubview_fixture.h"
#include "live_grid.h"
#include "view_state.h"

#include <QComboBox>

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
