// The fixture of the live view's tests: the simulator started as a child on
// a set made by dvrgen, a session and the main window on Qt's offscreen
// platform, and a place for screenshots.
#pragma once

#include "hub_session.h"
#include "hubview_window.h"
#include "sim_fixture.h"
#include "spin_until.h"

#include <QApplication>
#include <QSettings>
#include <QTreeWidget>
#include <QWidget>

#include <cstdlib>
#include <memory>
#include <vector>

namespace hubtest {

using namespace simtest;

class HubviewTest : public ::testing::Test {
protected:
    // Runs the event loop until `done` holds or the simulator's usual wait ends.
    template <class F>
    static bool spin_until(F done, int wait_ms = kWaitMs)
    {
        return hubtest::spin_until(done, wait_ms);
    }

    static void SetUpTestSuite()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_hubview";
        static char *argv[] = {name, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        root_ = make_recordings(suite_dir("hubview"));
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    void SetUp() override
    {
        ASSERT_TRUE(sim_.Start({"--root", root_.string(), "--user", "demo:demo", "--port", "0"}, root_ / "sim.log"));
        settings_ = std::make_unique<QSettings>(QString::fromStdString((root_ / "hubview.ini").string()),
                                                QSettings::IniFormat);
        settings_->clear();
        session_ = std::make_unique<THubSession>(QStringLiteral(DVR_BIN_DIR "/libvidhub.so"));
        window_ = std::make_unique<THubviewWindow>(*session_, *settings_);
        window_->show();
    }
    void TearDown() override
    {
        window_.reset();
        session_.reset();
        sim_.Stop();
    }
    QString server() const { return QStringLiteral("127.0.0.1:%1").arg(sim_.port()); }
    // The camera ids in the tree, group by group.
    std::vector<int> tree_cameras() const
    {
        std::vector<int> ids;
        QTreeWidget *t = window_->tree();
        for (int g = 0; g < t->topLevelItemCount(); ++g)
            for (int c = 0; c < t->topLevelItem(g)->childCount(); ++c)
                ids.push_back(t->topLevelItem(g)->child(c)->data(0, Qt::UserRole + 1).toInt());
        return ids;
    }

    // Saves a picture of `w` as NAME.png in the test folder (kept after the
    // run) and in $HUBVIEW_SHOTS when set; the path saved to, empty on failure.
    static std::string save_shot(QWidget *w, const std::string &name)
    {
        const fs::path shots = fs::path(DVR_TEST_TMP) / "hubview";
        fs::create_directories(shots);
        const fs::path file = shots / (name + ".png");
        if (!w->grab().save(QString::fromStdString(file.string())))
            return {};
        if (const char *extra = std::getenv("HUBVIEW_SHOTS"); extra && *extra) {
            std::error_code ec;
            fs::create_directories(extra, ec);
            fs::copy_file(file, fs::path(extra) / file.filename(), fs::copy_options::overwrite_existing, ec);
        }
        ::testing::Test::RecordProperty(name, file.string());
        return file.string();
    }

    static inline fs::path root_;
    SimProcess sim_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<THubSession> session_;
    std::unique_ptr<THubviewWindow> window_;
};


} // namespace hubtest
