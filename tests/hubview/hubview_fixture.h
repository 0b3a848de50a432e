// The live view's test fixture: offscreen Qt, a recording set made by
// dvrgen, mediasim started as a child for each test, and a window on a fresh
// session and settings file.
#pragma once

#include "hubview_window.h"
#include "sim_fixture.h"
#include "spin_until.h"

#include <QApplication>
#include <QSettings>
#include <QTreeWidget>

#include <cstdlib>
#include <memory>

namespace hubtest {

namespace fs = std::filesystem;

// Runs the event loop until `done` holds, at most the simulator tests' wait.
template <class F>
bool spin_wait(F done, int wait_ms = simtest::kWaitMs)
{
    return spin_until(done, wait_ms);
}

class HubviewFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        static int argc = 1;
        static char name[] = "test_hubview";
        static char *argv[] = {name, nullptr};
        if (!qApp)
            new QApplication(argc, argv);
        root_ = simtest::make_recordings(simtest::suite_dir("hubview"));
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    // The simulator's command line; tests that need more of it add to it.
    virtual std::vector<std::string> sim_args() const
    {
        return {"--root", root_.string(), "--user", "demo:demo", "--port", "0"};
    }
    void SetUp() override
    {
        ASSERT_TRUE(sim_.Start(sim_args(), root_ / "sim.log"));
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
    // A PNG of `w` kept after the run in the tests' folder (and in
    // $HUBVIEW_SHOTS when set); its path.
    static fs::path save_shot(QWidget &w, const std::string &name)
    {
        const fs::path shots = fs::path(DVR_TEST_TMP) / "hubview";
        fs::create_directories(shots);
        const fs::path file = shots / (name + ".png");
        EXPECT_TRUE(w.grab().save(QString::fromStdString(file.string())));
        if (const char *extra = std::getenv("HUBVIEW_SHOTS"); extra && *extra) {
            std::error_code ec;
            fs::copy_file(file, fs::path(extra) / file.filename(), fs::copy_options::overwrite_existing, ec);
        }
        ::testing::Test::RecordProperty(name, file.string());
        return file;
    }

    static inline fs::path root_;
    simtest::SimProcess sim_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<THubSession> session_;
    std::unique_ptr<THubviewWindow> window_;
};

} // namespace hubtest
