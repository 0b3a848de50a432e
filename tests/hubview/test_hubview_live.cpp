// Live cells that outlast trouble: a lost server whose cells come back with
// pictures after the core has reconnected, and cameras that go silent and
// show video loss until their pictures come again.
#include "hubview_fixture.h"
#include "live_grid.h"

#include <QLabel>

#include <vector>

namespace {

using namespace hubtest;

template <class F>
bool spin_until(F done, int wait_ms = kWaitMs)
{
    return hubtest::spin_until(done, wait_ms);
}

// The "video loss" label of a cell, when it is shown.
bool shows_loss_label(TLiveCell *cell)
{
    for (QLabel *l : cell->findChildren<QLabel *>())
        if (l->isVisible() && l->text() == TLiveCell::tr("video loss"))
            return true;
    return false;
}

using HubviewLive = HubviewTest;

// The core waits about 20 s after a loss before it connects again, so this
// test takes some 25 s.
TEST_F(HubviewLive, LostServerKeepsTheCellsAndReopensThemAfterTheReconnection)
{
    window_->grid()->set_video_loss(1000);
    ASSERT_TRUE(log_in());
    window_->show_live(101);
    window_->show_live(203);
    TLiveCell *cells[] = {window_->grid()->cell(0), window_->grid()->cell(1)};
    for (TLiveCell *c : cells)
        ASSERT_TRUE(spin_until([&] { return c->pictures_painted() > 2; })) << slurp(root_ / "sim.log");

    const int port = sim_.port();
    sim_.Stop(SIGKILL);
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kDisconnected; }));
    // The cells keep their cameras and, once silent, say so.
    for (TLiveCell *c : cells)
        ASSERT_TRUE(spin_until([&] { return c->video_lost(); }));
    EXPECT_EQ(cells[0]->cam_id(), 101);
    EXPECT_EQ(cells[1]->cam_id(), 203);

    const size_t restarted_at = slurp(root_ / "sim.log").size();
    ASSERT_TRUE(start_sim(port));
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kLoggedIn; }, 40000))
        << slurp(root_ / "sim.log");
    EXPECT_EQ(window_->state_text(), hub_state_text(THubSession::State::kLoggedIn));
    for (TLiveCell *c : cells) {
        const quint64 before = c->pictures_painted();
        EXPECT_TRUE(spin_until([&] { return c->pictures_painted() > before + 2; })) << slurp(root_ / "sim.log");
        EXPECT_FALSE(c->video_lost());
    }
    // The core re-opened each camera once; the window asked for none again
    // (a second request would close the re-opened stream and its recording).
    const std::string after = slurp(root_ / "sim.log").substr(restarted_at);
    for (const char *request : {"getsms c=101,", "getsms c=203,"}) {
        size_t n = 0;
        for (size_t at = after.find(request); at != std::string::npos; at = after.find(request, at + 1))
            ++n;
        EXPECT_EQ(n, 1u) << request << "\n" << after;
    }
}

class HubviewSilent : public HubviewTest {
protected:
    std::vector<std::string> sim_options() const override { return {"--silent-camera", "102"}; }
};

// Camera 102 answers the live request and never sends a picture.
TEST_F(HubviewSilent, SilentCameraShowsVideoLossBesideALiveOne)
{
    window_->grid()->set_video_loss(500);
    ASSERT_TRUE(log_in());
    window_->show_live(101);
    window_->show_live(102);
    TLiveCell *live = window_->grid()->cell(0), *silent = window_->grid()->cell(1);
    ASSERT_TRUE(spin_until([&] { return silent->video_lost(); })) << slurp(root_ / "sim.log");
    EXPECT_TRUE(shows_loss_label(silent));
    EXPECT_FALSE(silent->has_picture());
    ASSERT_TRUE(spin_until([&] { return live->pictures_painted() > 2; }));
    EXPECT_FALSE(live->video_lost());
    EXPECT_FALSE(shows_loss_label(live));
    EXPECT_TRUE(save_shot(*window_, "hubview-video-loss"));
}

// A picture of `side` x `side` in one grey.
struct GreyPicture {
    explicit GreyPicture(int side) : y(size_t(side) * side, 128), uv(size_t(side / 2) * (side / 2), 128)
    {
        p.y = y.data();
        p.u = p.v = uv.data();
        p.width = p.height = p.y_stride = side;
        p.uv_stride = side / 2;
    }
    std::vector<uint8_t> y, uv;
    TFramePicture p{};
};

// The loss time on a clock of the test: silent from the opening, cleared by
// a picture, silent again, and nothing lost once the cell is emptied.
TEST(HubviewVideoLoss, FollowsTheClockAndThePictures)
{
    ensure_application();
    qint64 now = 1000;
    TPictureStore store;
    TLiveGrid grid(store);
    grid.resize(400, 300);
    grid.set_video_loss(3000, [&] { return now; });
    grid.set_cell_count(1);
    TLiveCell *cell = grid.cell(0);
    grid.show_camera(0, 7, QStringLiteral("seven"));
    store.open(7);
    const GreyPicture grey(16);

    struct Step {
        qint64 advance_ms;
        bool picture;
        bool lost;
    };
    const Step steps[] = {{0, false, false}, {2999, false, false}, {1, false, true}, {5000, false, true},
                          {0, true, false},  {2999, false, false}, {1, false, true}, {10, true, false}};
    for (const Step &s : steps) {
        now += s.advance_ms;
        if (s.picture)
            store.put(7, grey.p);
        cell->refresh(store);
        EXPECT_EQ(cell->video_lost(), s.lost) << "at " << now;
    }
    now += 3000;
    cell->refresh(store);
    ASSERT_TRUE(cell->video_lost());
    // The drawn loss picture: its dark ground, not the black of an empty cell
    // nor the grey picture.
    const QImage shot = cell->grab().toImage();
    EXPECT_EQ(shot.pixelColor(5, shot.height() - 5), QColor(24, 24, 32));
    grid.show_camera(0, 0, QString());
    now += 10000;
    cell->refresh(store);
    EXPECT_FALSE(cell->video_lost());
}

} // namespace
