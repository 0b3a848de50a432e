// Playback that does what the bar shows, on a set of one 40-second file:
// 4× plays about four times as fast as 1× (measured on the pictures' time
// codes, the core asking the server for more as its decoder runs dry), a
// click on the slider's groove sends one seek to the time under it, hovering
// shows that time, and the rate measure that tells when the server cannot
// keep up.
#include "hubview_fixture.h"
#include "camera_bar.h"
#include "live_grid.h"
#include "playback_bar.h"
#include "playback_rate.h"
#include "recordings_panel.h"
#include "recordings_view.h"
#include "time_code.h"

#include <QComboBox>
#include <QMouseEvent>
#include <QPushButton>

#include <QTreeWidgetItem>

#include <algorithm>
#include <csignal>
#include <regex>

namespace {

using namespace simtest;

constexpr int kTenthsAt8 = 8 * 36000; // 08:00:00 in tenths of a second

class HubviewPlayback : public hubtest::HubviewTest {
protected:
    static void SetUpTestSuite()
    {
        hubtest::ensure_application();
        root_ = suite_dir("hubview-playback");
        fs::remove_all(root_);
        fs::create_directories(root_);
        const RunResult r = run_program({DVRGEN_BIN, "--quiet", "--size", "176x144", "--fps-char", "a", "--out",
                                         (root_ / "bus1").string(), "--date", "110601", "--channels", "1", "--files",
                                         "1", "--length", "40", "--audio", "none"},
                                        root_ / ".dvrgen.err");
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }

    TRecordingsView *view() const { return window_->recordings(); }
    TPlaybackBar *bar() const { return view()->bar(); }

    // Logs in, chooses camera 101, plays its file and waits for its first picture.
    void play_the_file()
    {
        ASSERT_TRUE(window_->login(server(), "demo", "demo")) << session_->error().toStdString();
        ASSERT_TRUE(spin_until([&] { return tree_item(101) != nullptr; })) << slurp(root_ / "sim.log");
        window_->tree()->setCurrentItem(tree_item(101));
        TRecordingsPanel *panel = view()->recordings();
        ASSERT_TRUE(spin_until([&] {
            return !panel->rows().isEmpty() && panel->rows()[0].in_list && panel->rows()[0].length > 0;
        })) << slurp(root_ / "sim.log");
        panel->select_row(0);
        for (QPushButton *b : panel->findChildren<QPushButton *>())
            if (b->text() == QStringLiteral("Play"))
                b->click();
        file_id_ = bar()->file_id();
        ASSERT_GT(file_id_, 0);
        ASSERT_TRUE(spin_until([&] { return newest_code() >= 0; })) << slurp(root_ / "sim.log");
    }
    // The time code (tenths of the day) of the newest picture, or the last seen.
    int newest_code()
    {
        if (session_->pictures().take(TPictureStore::stream_key(101, file_id_), seen_))
            code_ = dvrgen::read_time_code(reinterpret_cast<const uint8_t *>(seen_.planes.constData()), seen_.width,
                                           seen_.width, seen_.height);
        return code_;
    }
    // File seconds the pictures advanced per wall second over `ms`.
    double measured_rate(int ms)
    {
        QElapsedTimer t;
        const int from = newest_code();
        t.start();
        spin_until([&] {
            newest_code();
            return false;
        },
                   ms);
        return (newest_code() - from) / 10.0 / (t.elapsed() / 1000.0);
    }
    void choose_speed(const QString &text)
    {
        const int i = bar()->speed()->findText(text);
        ASSERT_GE(i, 0);
        bar()->speed()->setCurrentIndex(i);
        emit bar()->speed()->activated(i);
    }
    // The seeks of the log after `from`, in seconds.
    std::vector<int> seeks_after(size_t from) const
    {
        const std::string log = slurp(root_ / "sim.log").substr(from);
        std::vector<int> out;
        const std::regex re("sekp to (\\d+) s");
        for (auto it = std::sregex_iterator(log.begin(), log.end(), re); it != std::sregex_iterator(); ++it)
            out.push_back(std::stoi((*it)[1]));
        return out;
    }

    int file_id_ = 0;
    int code_ = -1;
    TYuvFrame seen_;
};

TEST_F(HubviewPlayback, FourTimesPlaysAboutFourTimesAsFastAsOnce)
{
    play_the_file();
    const double once = measured_rate(2000);
    choose_speed(QString::fromUtf8("4×"));
    // The server's pace doubles at each request of the core: let it get there.
    spin_until([] { return false; }, 1500);
    const double four = measured_rate(2500);
    EXPECT_GT(once, 0.6);
    EXPECT_LT(once, 1.5);
    EXPECT_GT(four, 2.0 * once) << "1x: " << once << ", 4x: " << four << "\n" << slurp(root_ / "sim.log");
    EXPECT_LT(four, 6.0);
    // The core asked the server for more, and the bar does not call it lagging.
    EXPECT_NE(slurp(root_ / "sim.log").find("speed 2x"), std::string::npos);
    EXPECT_FALSE(view()->rate().lagging()) << view()->rate().achieved();
}

TEST_F(HubviewPlayback, ClickOnTheGrooveSeeksOnceToTheTimeUnderIt)
{
    play_the_file();
    TSeekSlider *slider = bar()->slider();
    ASSERT_TRUE(slider->isEnabled());
    ASSERT_GT(slider->width(), 50);
    const int x = slider->width() * 3 / 4;
    const QPoint at(x, slider->height() / 2);

    // Hovering names the time under the pointer.
    QMouseEvent move(QEvent::MouseMove, at, slider->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(slider, &move);
    const int asked = slider->seconds_at(slider->value_at(x));
    EXPECT_NEAR(asked, 30, 2);
    EXPECT_EQ(slider->toolTip(), hub_clock_text(asked));

    const size_t before = slurp(root_ / "sim.log").size();
    QMouseEvent press(QEvent::MouseButtonPress, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, at, slider->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(slider, &press);
    QApplication::sendEvent(slider, &release);
    ASSERT_TRUE(spin_until([&] { return !seeks_after(before).empty(); })) << slurp(root_ / "sim.log");
    // The pictures come from there on; and no second seek followed.
    ASSERT_TRUE(spin_until([&] { return newest_code() >= kTenthsAt8 + 10 * asked; })) << slurp(root_ / "sim.log");
    EXPECT_EQ(seeks_after(before), std::vector<int>{asked});
}

// The core waits about 20 s after a loss before it connects again, so this
// test takes some 25 s. While the server is down the tree says nothing it
// does not know and the cells say "reconnecting" over their last picture;
// after the restart the played file goes on from where it was.
TEST_F(HubviewPlayback, ServerRestartShowsReconnectingThenThePlayedFileGoesOn)
{
    play_the_file();
    window_->show_live(101, 1);
    TLiveCell *played = window_->grid()->cell(0);
    TLiveCell *live = window_->grid()->cell(1);
    ASSERT_EQ(played->file_id(), file_id_);
    ASSERT_TRUE(spin_until([&] { return live->has_picture() && played->has_picture(); })) << slurp(root_ / "sim.log");
    // 20 s in, so that a start afresh would show.
    emit bar()->seek_requested(20);
    ASSERT_TRUE(spin_until([&] { return newest_code() >= kTenthsAt8 + 200; })) << slurp(root_ / "sim.log");

    const int port = sim_.port();
    sim_.Stop(SIGKILL);
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kDisconnected; }));
    const int lost_at = newest_code();
    EXPECT_EQ(tree_item(101)->text(1), QStringLiteral("unknown"));
    EXPECT_EQ(tree_item(101)->foreground(0).color(), QColor(Qt::gray));
    for (TLiveCell *c : {played, live}) {
        EXPECT_TRUE(c->reconnecting());
        EXPECT_TRUE(c->has_picture()); // the last picture stays under the mark
    }
    EXPECT_TRUE(save_shot(*window_, "hubview-reconnecting"));

    const size_t restarted_at = slurp(root_ / "sim.log").size();
    ASSERT_TRUE(start_sim(port));
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kLoggedIn; }, 40000))
        << slurp(root_ / "sim.log");
    EXPECT_FALSE(played->reconnecting());
    EXPECT_FALSE(live->reconnecting());
    ASSERT_TRUE(spin_until([&] { return tree_item(101) && tree_item(101)->text(1) == QStringLiteral("online"); }));
    // The file's pictures come again, from about where it was, not its start
    // (a picture or two from before the core's seek may slip through).
    const quint64 painted_before = played->pictures_painted();
    ASSERT_TRUE(spin_until([&] { return played->pictures_painted() > painted_before + 8; }))
        << slurp(root_ / "sim.log");
    EXPECT_GE(newest_code(), lost_at - 20) << "lost at " << lost_at << "\n" << slurp(root_ / "sim.log").substr(restarted_at);
    EXPECT_EQ(played->file_id(), file_id_);
    const quint64 painted = played->pictures_painted();
    EXPECT_TRUE(spin_until([&] { return played->pictures_painted() > painted + 2; }));
}

// Listening to a played recording asks the core for the file's sound: the
// server is not asked for the camera's live sound.
TEST_F(HubviewPlayback, ListeningToAPlayedFileTakesItsSound)
{
    play_the_file();
    TLiveCell *cell = window_->grid()->selected_cell();
    ASSERT_NE(cell, nullptr);
    ASSERT_EQ(cell->file_id(), file_id_);
    const size_t before = slurp(root_ / "sim.log").size();
    window_->camera_bar()->listen_action()->trigger();
    EXPECT_TRUE(window_->camera_bar()->listen_action()->isChecked());
    spin_until([] { return false; }, 500);
    window_->camera_bar()->listen_action()->trigger();
    spin_until([] { return false; }, 300);
    EXPECT_EQ(slurp(root_ / "sim.log").substr(before).find("ca i=101"), std::string::npos)
        << slurp(root_ / "sim.log").substr(before);
}

TEST(HubviewRate, LagsOnlyBelowHalfTheAskedSpeedOverAFullWindow)
{
    struct Case {
        int code;
        double per_second; // file seconds the samples advance per wall second
        qint64 span_ms;
        bool lagging;
    };
    const Case cases[] = {
        {4, 4.0, 5000, false}, {4, 1.0, 5000, true},  {4, 2.5, 5000, false}, {4, 1.0, 2000, false},
        {8, 3.0, 6000, true},  {1, 0.2, 6000, false}, {-4, 0.25, 6000, false},
    };
    for (const Case &c : cases) {
        TPlaybackRate rate;
        rate.restart(c.code);
        for (qint64 t = 0; t <= c.span_ms; t += 200)
            rate.sample(t, 10 + c.per_second * t / 1000.0);
        EXPECT_EQ(rate.lagging(), c.lagging) << c.code << " " << c.per_second << " " << c.span_ms;
        EXPECT_EQ(rate.text().isEmpty(), !c.lagging);
        if (c.span_ms >= TPlaybackRate::kWindowMs)
            EXPECT_NEAR(rate.achieved(), c.per_second, 0.05);
    }
    // A position that goes back starts the measure anew.
    TPlaybackRate rate;
    rate.restart(4);
    for (qint64 t = 0; t <= 5000; t += 200)
        rate.sample(t, 30 + t / 1000.0);
    EXPECT_TRUE(rate.lagging());
    rate.sample(5200, 2);
    EXPECT_FALSE(rate.lagging());
    EXPECT_LT(rate.achieved(), 0);
}

TEST(HubviewClock, Texts)
{
    EXPECT_EQ(hub_clock_text(0), QStringLiteral("0:00"));
    EXPECT_EQ(hub_clock_text(75), QStringLiteral("1:15"));
    EXPECT_EQ(hub_clock_text(3725), QStringLiteral("1:02:05"));
    EXPECT_EQ(hub_clock_text(-3), QStringLiteral("0:00"));
}

} // namespace
