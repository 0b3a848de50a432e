// Camera operations of the live view against the simulator: stored direct
// cameras in their own tree branch (add, edit, open, close, delete), the
// camera bar's controls, a snapshot to BMP and its upload, recording to FLV
// and AVI, listening, talking and the volume, full screen and a camera
// dropped on a cell. Screenshots of the views go into the tests' folder.
#include "camera_bar.h"
#include "camera_commands.h"
#include "file_size_limit.h"
#include "file_notice.h"
#include "hubview_fixture.h"
#include "live_grid.h"
#include "stored_branch.h"
#include "stored_camera_dialog.h"

#include <QFileInfo>
#include <QStatusBar>
#include <QAction>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QStatusBar>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QSlider>
#include <QSpinBox>

#include "vidhub.h"

#include <sstream>

#include <unistd.h>

using namespace simtest;

namespace {

// The core keeps stored direct cameras beside the program that loads it.
fs::path stored_camera_file()
{
    char exe[4096] = {};
    if (::readlink("/proc/self/exe", exe, sizeof exe - 1) <= 0)
        return {};
    return fs::path(exe).parent_path() / "p2p_cam_info.sav";
}

class HubviewCam : public hubtest::HubviewTest {
protected:
    std::vector<std::string> sim_options() const override
    {
        return {"--direct-port", "0",      "--direct-camera", "101",
                "--direct-user", "cam:pw", "--upload-dir",    (root_ / "uploads").string()};
    }
    static void SetUpTestSuite()
    {
        // Listening and talking open sound devices: SDL's silent driver.
        qputenv("SDL_AUDIODRIVER", "dummy");
        HubviewTest::SetUpTestSuite();
    }
    void SetUp() override
    {
        // The file is shared by every test program of the folder; ctest
        // gives it to one test at a time, and none leaves it behind.
        fs::remove(stored_camera_file());
        HubviewTest::SetUp();
        std::string line;
        ASSERT_TRUE(sim_.ReadLine(line));
        ASSERT_EQ(line.rfind("direct on 127.0.0.1:", 0), 0u) << line;
        direct_port_ = std::stoi(line.substr(line.rfind(':') + 1));
        work_ = root_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::create_directories(work_);
        settings_->setValue("camera/snapshots", QString::fromStdString((work_ / "snaps").string()));
        settings_->setValue("camera/recordings", QString::fromStdString((work_ / "recs").string()));
        bar()->set_clock([] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10)); });
    }
    void TearDown() override
    {
        HubviewTest::TearDown();
        fs::remove(stored_camera_file());
    }
    TCameraBar *bar() const { return window_->camera_bar(); }
    // Whether the direct camera has seen its client go.
    bool direct_link_ended() const
    {
        std::istringstream log(slurp(root_ / "sim.log"));
        for (std::string line; std::getline(log, line);)
            if (line.find(" direct ") != std::string::npos && (line.find("closed by the client") != std::string::npos ||
                                                               line.find("receive failed") != std::string::npos))
                return true;
        return false;
    }
    bool logged(const std::string &text) const { return slurp(root_ / "sim.log").find(text) != std::string::npos; }
    // Logs in and shows camera `cam` in cell 0 until its first picture.
    void ShowLive(int cam)
    {
        ASSERT_TRUE(window_->login(server(), "demo", "demo"));
        // The device list names the cell.
        ASSERT_TRUE(spin_until([&] { return tree_cameras().size() >= 3; }));
        window_->show_live(cam);
        ASSERT_TRUE(spin_until([&] { return window_->grid()->cell(0)->has_picture(); })) << slurp(root_ / "sim.log");
    }
    // The children of the direct-camera branch as "id:title".
    std::vector<std::string> branch() const
    {
        std::vector<std::string> out;
        QTreeWidgetItem *b = window_->stored_branch()->branch();
        for (int i = 0; b && i < b->childCount(); ++i)
            out.push_back(std::to_string(b->child(i)->data(0, Qt::UserRole + 1).toInt()) + ":" +
                          b->child(i)->text(0).toStdString());
        return out;
    }
    void Fill(TStoredCameraDialog &d, const QString &title)
    {
        d.address_edit()->setText(QStringLiteral("127.0.0.1"));
        d.port_edit()->setValue(direct_port_);
        d.user_edit()->setText(QStringLiteral("cam"));
        d.password_edit()->setText(QStringLiteral("pw"));
        d.title_edit()->setText(title);
    }

    int direct_port_ = 0;
    fs::path work_;
};

// The texts of the stored-camera command: fields the core cannot carry and
// ids outside the stored range send nothing.
TEST(HubviewCamTexts, StoredCameraText)
{
    struct Case {
        THubStoredCamera camera;
        std::string text;
    };
    const std::vector<Case> cases = {
        {{90000001, "Yard", "10.0.0.2:8000", "cam", "pw"},
         "cam_id=90000001,cam_title=Yard,cam_ip=10.0.0.2:8000,cam_user=cam,cam_pass=pw,"},
        {{90000001, "", "h:1", "", ""}, "cam_id=90000001,cam_title=,cam_ip=h:1,cam_user=,cam_pass=,"},
        {{90000001, "Yard", "h:1", "cam", "p,w"}, ""},
        {{90000001, "Ya=rd", "h:1", "cam", "pw"}, ""},
        {{90000001, "Yard", " ", "cam", "pw"}, ""},
        {{101, "Yard", "h:1", "cam", "pw"}, ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(hubcmd::store_text(c.camera).toStdString(), c.text) << c.text;
    EXPECT_EQ(hubcmd::next_stored_id({}), hubcmd::kFirstStoredId);
    THubCamera a, b;
    a.cam_id = 90000004;
    b.cam_id = 90000002;
    EXPECT_EQ(hubcmd::next_stored_id({a, b}), 90000005);
    EXPECT_EQ(hubcmd::record_text(5, QStringLiteral("/a b,c/x.flv")).toStdString(),
              "cam_id=5,file_id=0,saveto=%2fa+b%2cc%2fx.flv,enabled=1,");
    EXPECT_EQ(hubcmd::record_text(5, QString()).toStdString(), "cam_id=5,file_id=0,enabled=0,");
    EXPECT_EQ(hubcmd::media_file_name(QStringLiteral("bus 1/cam"), 101,
                                      QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9, 10)), QStringLiteral("bmp")),
              QStringLiteral("bus_1_cam_101_20240506-070809-010.bmp"));
}

TEST_F(HubviewCam, StoredCameraIsAddedOpenedEditedAndDeleted)
{
    ASSERT_TRUE(window_->login(server(), "demo", "demo"));
    ASSERT_TRUE(spin_until([&] { return tree_cameras().size() == 3; }));
    EXPECT_TRUE(branch().empty());

    TStoredCameraDialog *d = window_->stored_branch()->add_camera();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->password_edit()->echoMode(), QLineEdit::Password);
    Fill(*d, QStringLiteral("Ya,rd"));
    EXPECT_FALSE(d->can_accept()) << "a comma cannot be stored";
    d->title_edit()->setText(QStringLiteral("Yard"));
    ASSERT_TRUE(d->can_accept());
    d->accept();
    ASSERT_TRUE(spin_until([&] { return branch().size() == 1; }));
    EXPECT_EQ(branch(), (std::vector<std::string>{"90000000:Yard"}));
    EXPECT_EQ(slurp(stored_camera_file()).find("cam_pass=pw"), std::string::npos);
    // The server's cameras are where they were.
    EXPECT_EQ(tree_cameras(), (std::vector<int>{101, 102, 203, 90000000}));

    // Opened like a live camera: the direct camera serves camera 101's pictures.
    window_->show_live(90000000);
    TLiveCell *cell = window_->grid()->cell(0);
    ASSERT_TRUE(spin_until([&] { return cell->has_picture(); })) << slurp(root_ / "sim.log");
    EXPECT_TRUE(save_shot(*window_, "hubview-direct-cameras"));
    // A control goes to the camera itself.
    bar()->control_action(VIDHUB_CMD_CAM_SR_UP)->trigger();
    EXPECT_TRUE(spin_until([&] { return logged("camera text >>> sr c=90000000,i=1"); })) << slurp(root_ / "sim.log");
    window_->grid()->show_camera(0, 0, QString());
    // The core drops the link at once (the camera may still be sending).
    EXPECT_TRUE(spin_until([&] { return direct_link_ended(); })) << slurp(root_ / "sim.log");

    // Edited: same id, new title, the password asked again and never shown.
    d = window_->stored_branch()->edit_camera(90000000);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->title_edit()->text(), QStringLiteral("Yard"));
    EXPECT_TRUE(d->password_edit()->text().isEmpty());
    Fill(*d, QStringLiteral("Gate"));
    d->accept();
    ASSERT_TRUE(spin_until([&] { return branch() == std::vector<std::string>{"90000000:Gate"}; })) << branch().size();

    // A second camera takes the next id; deleting keeps the other.
    d = window_->stored_branch()->add_camera();
    Fill(*d, QStringLiteral("Yard"));
    d->accept();
    ASSERT_TRUE(spin_until([&] { return branch().size() == 2; }));
    EXPECT_EQ(branch(), (std::vector<std::string>{"90000000:Gate", "90000001:Yard"}));
    window_->stored_branch()->delete_camera(90000000);
    ASSERT_TRUE(spin_until([&] { return branch().size() == 1; }));
    EXPECT_EQ(branch(), (std::vector<std::string>{"90000001:Yard"}));
    window_->stored_branch()->delete_camera(90000001);
    ASSERT_TRUE(spin_until([&] { return branch().empty(); }));
    // Nothing in the simulator's log shows the camera password as the operator typed it.
    EXPECT_FALSE(logged("cam_pass=pw"));
}

TEST_F(HubviewCam, ControlsOfTheSelectedCameraReachTheServer)
{
    ShowLive(101);
    const std::vector<std::pair<int, std::string>> sent = {
        {VIDHUB_CMD_CAM_SR_UP, "sr c=101,i=1"},    {VIDHUB_CMD_CAM_SR_DOWN, "sr c=101,i=-1"},
        {VIDHUB_CMD_CAM_SU_UP, "su c=101,i=1"},    {VIDHUB_CMD_CAM_SU_DOWN, "su c=101,i=-1"},
        {VIDHUB_CMD_CAM_SF_UP, "sf c=101,i=1"},    {VIDHUB_CMD_CAM_SF_DOWN, "sf c=101,i=-1"},
        {VIDHUB_CMD_CAM_SCAN, "scan c=101,i=1"},   {VIDHUB_CMD_CAM_SL_UP, "sl c=101,f=1"},
        {VIDHUB_CMD_CAM_SL_DOWN, "sl c=101,f=-1"}, {VIDHUB_CMD_CAM_SA_UP, "sa c=101,f=1"},
        {VIDHUB_CMD_CAM_SA_DOWN, "sa c=101,f=-1"},
    };
    for (const auto &[code, line] : sent) {
        QAction *a = bar()->control_action(code);
        ASSERT_NE(a, nullptr) << code;
        a->trigger();
        EXPECT_TRUE(spin_until([&] { return logged(line); })) << line;
    }
    EXPECT_TRUE(save_shot(*window_, "hubview-camera-bar"));
    // An empty selected cell sends nothing.
    window_->grid()->cell(1)->setFocus();
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(window_->grid()->cell(1), &press);
    ASSERT_EQ(window_->grid()->selected(), 1);
    bar()->control_action(VIDHUB_CMD_CAM_SCAN)->trigger();
    spin_until([] { return false; }, 300);
    EXPECT_FALSE(logged("scan c=0"));
}

TEST_F(HubviewCam, SnapshotIsTheShownPictureAndItsUploadArrivesWhole)
{
    ShowLive(101);
    const QImage shown = window_->grid()->cell(0)->shown_image();
    const QString bmp = bar()->take_snapshot();
    ASSERT_FALSE(bmp.isEmpty());
    EXPECT_TRUE(bmp.startsWith(QString::fromStdString((work_ / "snaps").string())));
    EXPECT_TRUE(bmp.endsWith(QStringLiteral("_101_20240506-070809-010.bmp"))) << bmp.toStdString();
    const QImage saved(bmp, "BMP");
    ASSERT_FALSE(saved.isNull());
    EXPECT_EQ(saved.size(), shown.size());
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB888), shown.convertToFormat(QImage::Format_RGB888));

    // The upload goes as the JPEG the core writes beside the bitmap.
    bar()->set_clock([] { return QDateTime(QDate(2024, 5, 6), QTime(7, 8, 10)); });
    const QString uploaded_bmp = bar()->upload_snapshot();
    ASSERT_FALSE(uploaded_bmp.isEmpty());
    const fs::path jpg = fs::path(uploaded_bmp.toStdString()).replace_extension(".jpg");
    const fs::path arrived = root_ / "uploads" / jpg.filename();
    ASSERT_TRUE(spin_until([&] { return fs::exists(arrived); })) << slurp(root_ / "sim.log");
    EXPECT_GT(fs::file_size(jpg), 0u);
    EXPECT_EQ(slurp(arrived), slurp(jpg));
    EXPECT_TRUE(fs::exists(uploaded_bmp.toStdString())) << "the bitmap is kept";
}

// What ffprobe counts of a file's video frames (-1 when it cannot read it).
int probe_frames(const fs::path &file)
{
    const std::string cmd = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                            "stream=nb_read_frames -of csv=p=0 '" +
                            file.string() + "' 2>/dev/null";
    std::string out;
    if (FILE *f = ::popen(cmd.c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, f))
            out += buf;
        if (::pclose(f) != 0)
            return -1;
    }
    return out.empty() ? -1 : std::atoi(out.c_str());
}

TEST_F(HubviewCam, RecordingWritesAFileThatFfprobeReads)
{
    ShowLive(101);
    TLiveCell *cell = window_->grid()->cell(0);
    for (const char *format : {"flv", "avi"}) {
        SCOPED_TRACE(format);
        settings_->setValue("camera/record_format", QString::fromLatin1(format));
        const fs::path file = bar()->set_recording(true).toStdString();
        ASSERT_FALSE(file.empty());
        EXPECT_EQ(file.extension(), std::string(".") + format);
        EXPECT_TRUE(bar()->record_action()->isChecked());
        EXPECT_TRUE(cell->recording());
        cell->repaint();
        const QImage marked = cell->grab().toImage();
        EXPECT_EQ(QColor(marked.pixel(12, cell->height() - 12)), QColor(Qt::red));
        // The writer opens the file with the first picture after the switch.
        ASSERT_TRUE(spin_until([&] { return fs::exists(file); })) << file << "\n" << slurp(root_ / "sim.log");
        // Somewhat over a second of pictures: past the recording's next key frame.
        spin_until([] { return false; }, 1500);
        bar()->record_action()->trigger();
        EXPECT_FALSE(bar()->record_action()->isChecked());
        EXPECT_FALSE(cell->recording());
        EXPECT_GT(probe_frames(file), 0);
    }
}

TEST_F(HubviewCam, RecordingThatCannotWriteClearsItsMarkAndSaysWhy)
{
    ShowLive(101);
    TLiveCell *cell = window_->grid()->cell(0);
    QString file;
    {
        const filetest::FileSizeLimit full(2000);
        file = bar()->set_recording(true);
        ASSERT_FALSE(file.isEmpty());
        EXPECT_TRUE(cell->recording());
        ASSERT_TRUE(spin_until([&] { return !cell->recording(); })) << slurp(root_ / "sim.log");
    }
    EXPECT_FALSE(bar()->record_action()->isChecked());
    const QString message = window_->statusBar()->currentMessage();
    EXPECT_TRUE(message.contains(file + QStringLiteral(" could not be written (File too large)"))) << message.toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("camera 101"))) << message.toStdString();
}

TEST_F(HubviewCam, ListenTalkAndVolume)
{
    ShowLive(101);
    bar()->listen_action()->trigger();
    EXPECT_TRUE(bar()->listen_action()->isChecked());
    EXPECT_TRUE(spin_until([&] { return logged("ca i=101,m=1,c=101,"); })) << slurp(root_ / "sim.log");
    bar()->listen_action()->trigger();
    EXPECT_TRUE(spin_until([&] { return logged("ca i=101,m=-1,c=101,"); }));
    EXPECT_FALSE(bar()->listen_action()->isChecked());

    bar()->talk_action()->trigger();
    EXPECT_TRUE(bar()->talk_action()->isChecked());
    bar()->talk_action()->trigger();
    EXPECT_FALSE(bar()->talk_action()->isChecked());
    // The stream goes on after talking.
    TLiveCell *cell = window_->grid()->cell(0);
    const QImage before = cell->shown_image();
    EXPECT_TRUE(spin_until([&] { return cell->shown_image() != before; }));

    const int original = session_->volume();
    ASSERT_GE(original, 0);
    for (int v : {37, 0, 100}) {
        bar()->set_volume(v);
        EXPECT_EQ(session_->volume(), v);
        EXPECT_EQ(bar()->volume_slider()->value(), v);
    }
    // The slider moved by a key sets the volume too.
    bar()->volume_slider()->triggerAction(QAbstractSlider::SliderPageStepSub);
    EXPECT_EQ(session_->volume(), 100 - bar()->volume_slider()->pageStep());
    bar()->set_volume(original);
}

// Without a capture device talk stays off and the window says why; the
// snapshot and the recording are named in the status bar with their folder.
TEST_F(HubviewCam, TalkWithoutAMicrophoneSaysSoAndWrittenFilesAreNamed)
{
    ShowLive(101);
    bar()->set_capture_probe([](QString &why) {
        why = QStringLiteral("no such device");
        return false;
    });
    const size_t before = slurp(root_ / "sim.log").size();
    bar()->talk_action()->trigger();
    EXPECT_FALSE(bar()->talk_action()->isChecked());
    EXPECT_TRUE(window_->statusBar()->currentMessage().contains(QStringLiteral("no sound capture device")))
        << window_->statusBar()->currentMessage().toStdString();
    EXPECT_TRUE(window_->statusBar()->currentMessage().contains(QStringLiteral("no such device")));
    spin_until([] { return false; }, 200);
    EXPECT_EQ(slurp(root_ / "sim.log").find("talk", before), std::string::npos);

    const QString shot = bar()->take_snapshot();
    ASSERT_FALSE(shot.isEmpty());
    EXPECT_EQ(window_->file_notice()->path(), shot);
    EXPECT_EQ(window_->file_notice()->folder(), QFileInfo(shot).absolutePath());
    EXPECT_TRUE(window_->file_notice()->text().contains(shot));
    const QString rec = bar()->set_recording(true);
    ASSERT_FALSE(rec.isEmpty());
    EXPECT_EQ(window_->file_notice()->path(), rec);
    bar()->set_recording(false);
}

TEST_F(HubviewCam, FullScreenAndACameraDroppedOnACell)
{
    ASSERT_TRUE(window_->login(server(), "demo", "demo"));
    ASSERT_TRUE(spin_until([&] { return tree_cameras().size() == 3; }));
    TLiveGrid *grid = window_->grid();

    // The tree's drag carries the camera; a group carries none.
    QAbstractItemModel *model = window_->tree()->model();
    const QModelIndex group = model->index(0, 0);
    std::unique_ptr<QMimeData> none(model->mimeData({group}));
    EXPECT_TRUE(!none || !none->hasFormat(TLiveCell::camera_mime_type()));
    std::unique_ptr<QMimeData> drag(model->mimeData({model->index(1, 0, group)}));
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->data(TLiveCell::camera_mime_type()), QByteArray("102"));

    // Dropped on cell 2, it opens there and nowhere else.
    TLiveCell *target = grid->cell(2);
    const QPointF mid(target->width() / 2.0, target->height() / 2.0);
    // As a drag does it: the cell takes the entering drag, then the drop.
    QDragEnterEvent enter(mid.toPoint(), Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
    enter.ignore();
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(mid, Qt::CopyAction, drag.get(), Qt::LeftButton, Qt::NoModifier);
    drop.ignore();
    QApplication::sendEvent(target, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_EQ(target->cam_id(), 102);
    EXPECT_EQ(grid->cell(0)->cam_id(), 0);
    ASSERT_TRUE(spin_until([&] { return target->has_picture(); })) << slurp(root_ / "sim.log");

    // A double-click on a cell fills the screen with the grid; Esc leaves.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, mid, target->mapToGlobal(mid), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
    QApplication::sendEvent(target, &dbl);
    EXPECT_TRUE(window_->grid_full_screen());
    EXPECT_TRUE(window_->isFullScreen());
    EXPECT_FALSE(window_->tree()->isVisible());
    EXPECT_FALSE(bar()->isVisible());
    const auto recordings_dock = [&] { return window_->findChild<QDockWidget *>(QStringLiteral("recordings")); };
    ASSERT_NE(recordings_dock(), nullptr);
    EXPECT_FALSE(recordings_dock()->isVisible());
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window_.get(), &esc);
    EXPECT_FALSE(window_->grid_full_screen());
    EXPECT_FALSE(window_->isFullScreen());
    EXPECT_TRUE(window_->tree()->isVisible());
    EXPECT_TRUE(bar()->isVisible());
    EXPECT_TRUE(recordings_dock()->isVisible());
}

} // namespace
