// The live view's test fixture: an offscreen QApplication, mediasim as a
// child on a set made by dvrgen, and a window with its own session and
// settings file, made anew for every test.
#pragma once

#include "hubview_window.h"
#include "sim_fixture.h"
#include "spin_until.h"

#include <QApplication>
#include <QSettings>
#include <QTreeWidget>

#include <memory>
#include <string>
#include <vector>

namespace hubtest {

using namespace simtest;

// The process's application on the offscreen platform, made once.
inline void ensure_application()
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "test_hubview";
    static char *argv[] = {name, nullptr};
    if (!qApp)
        new QApplication(argc, argv);
}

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
        ensure_application();
        root_ = make_recordings(suite_dir("hubview"));
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }

    void SetUp() override
    {
        ASSERT_TRUE(start_sim(0));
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
    // Options of the simulator besides the set, the user and the port.
    virtual std::vector<std::string> sim_options() const { return {}; }
    // Starts the simulator on `port` (0: the system chooses); a stopped
    // simulator can start again on its old port at once.
    ::testing::AssertionResult start_sim(int port)
    {
        std::vector<std::string> args{"--root", root_.string(), "--user", "demo:demo", "--port", std::to_string(port)};
        for (const std::string &o : sim_options())
            args.push_back(o);
        return sim_.Start(args, root_ / "sim.log");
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
    // The tree's item of a camera, or nullptr.
    QTreeWidgetItem *tree_item(int cam_id) const
    {
        QTreeWidget *t = window_->tree();
        for (int g = 0; g < t->topLevelItemCount(); ++g)
            for (int c = 0; c < t->topLevelItem(g)->childCount(); ++c)
                if (t->topLevelItem(g)->child(c)->data(0, Qt::UserRole + 1).toInt() == cam_id)
                    return t->topLevelItem(g)->child(c);
        return nullptr;
    }
    // Logs in through the window and waits for the camera tree.
    ::testing::AssertionResult log_in()
    {
        if (!window_->login(server(), "demo", "demo"))
            return ::testing::AssertionFailure() << session_->error().toStdString();
        if (!spin_until([&] { return tree_cameras().size() == 3; }, kWaitMs))
            return ::testing::AssertionFailure() << "no camera tree; log:\n" << slurp(root_ / "sim.log");
        return ::testing::AssertionSuccess();
    }
    // Saves a picture of `w` as NAME.png in the test folder (and in
    // $HUBVIEW_SHOTS when set); the path goes to stdout.
    static bool save_shot(QWidget &w, const std::string &name)
    {
        const fs::path shots = fs::path(DVR_TEST_TMP) / "hubview";
        fs::create_directories(shots);
        const fs::path file = shots / (name + ".png");
        const QImage image = w.grab().toImage();
        if (!image.save(QString::fromStdString(file.string())))
            return false;
        std::printf("screenshot: %s\n", file.c_str());
        if (const char *dir = std::getenv("HUBVIEW_SHOTS"); dir && *dir) {
            std::error_code ec;
            fs::create_directories(dir, ec);
            fs::copy_file(file, fs::path(dir) / file.filename(), fs::copy_options::overwrite_existing, ec);
            return !ec;
        }
        return true;
    }

    static inline fs::path root_;
    SimProcess sim_;
    std::unique_ptr<QSettings> settings_;
    std::unique_ptr<THubSession> session_;
    std::unique_ptr<THubviewWindow> window_;
};

} // namespace hubtest
