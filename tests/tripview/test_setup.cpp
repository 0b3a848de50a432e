// The settings dialog: captions in both languages, the folders it shows, the
// folder choosers, OK handing the folders to the clip writer request, and
// Cancel (of the dialog or of a chooser) changing nothing.
#include "tripview_fixture.h"

#include "_form_setup_car.h"
#include "paramstr.h"

#include <QComboBox>
#include <QDateTime>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {
// Tests the settings dialog, first alone and then opened from the window, and the request text
// built from the folders it hands over. The folders in force come from the player's state into the
// edits, a chooser changes only the edits, and OK copies them back while Cancel drops them.
// Choosers are replaced by lambdas, so no real folder dialog opens. Widgets are found by object
// name; a name that does not exist gives a null pointer, which the tests would use unchecked.
template <class T>
T *in(QWidget *w, const char *name)
{
    return w->findChild<T *>(QString::fromLatin1(name));
}

// The file a writer request names: its "saveto" field, URL-decoded.
QString saveto_path(const QString &request)
{
    const QByteArray text = request.toUtf8();
    char value[4096] = "", path[4096] = "";
    // The field is cut out while still encoded and decoded afterwards. The other way round, a
    // comma in the folder would come back and end the field too early.
    if (!param_get_text(text.constData(), "saveto", ',', value, sizeof value))
        return {};
    // Decoding never makes text longer, since three characters such as %2c become one, so a buffer
    // of the same size is enough.
    url_form_decode(value, path, sizeof path);
    return QString::fromUtf8(path);
}
} // namespace

class TestSetup : public QObject {
    Q_OBJECT
private slots:
    void captions_follow_the_language();
    void ok_changes_the_saveto_folder();
    void cancel_changes_nothing();
    void request_text_of_report_11();
};

void TestSetup::captions_follow_the_language()
{
    const struct {
        bool chinese;
        const char *b1, *b2, *b3, *b4, *title;
    } cases[] = {
        {false, "Clip File Save Dir", "Snap File Save Dir", "OK", "Cancel", "Setup"},
        {true, "选着剪辑保存路径", "选着截图保存路径", "确定", "取消", "设置"},
    };
    // One dialog serves both languages, so the second pass shows that captions are replaced on
    // each opening and not set just once.
    TForm_setup dialog;
    for (const auto &c : cases) {
        dialog.open_with(c.chinese, "/a", "/b");
        QCOMPARE(in<QPushButton>(&dialog, "Button1")->text(), QString::fromUtf8(c.b1));
        QCOMPARE(in<QPushButton>(&dialog, "Button2")->text(), QString::fromUtf8(c.b2));
        QCOMPARE(in<QPushButton>(&dialog, "Button3")->text(), QString::fromUtf8(c.b3));
        QCOMPARE(in<QPushButton>(&dialog, "Button4")->text(), QString::fromUtf8(c.b4));
        QCOMPARE(dialog.windowTitle(), QString::fromUtf8(c.title));
    }
    auto *formats = in<QComboBox>(&dialog, "ComboBox1");
    QVERIFY(!formats->isVisible());
    // The hidden box still has a current value, flv, one of its two entries.
    QCOMPARE(formats->currentText(), QString("flv"));
    QCOMPARE(formats->count(), 2);
    QCOMPARE(dialog.size(), QSize(621, 111));
}

void TestSetup::ok_changes_the_saveto_folder()
{
    TPlayerFixture fx("setup-ok", false);
    const QString start = fx.work + "/save";
    // Before any choice, clips go to the save folder under the work folder.
    QCOMPARE(fx.player->state().clip_folder, start);
    fx.child<QToolButton>("RzToolButton16")->click();
    TForm_setup *dialog = fx.form->setup_form();
    QVERIFY(dialog->isVisible());
    QCOMPARE(in<QLineEdit>(dialog, "Edit1")->text(), start);
    QCOMPARE(in<QLineEdit>(dialog, "Edit2")->text(), start);
    QStringList asked;
    // The answer depends on the order of the calls: the size is 1 after the first one is noted,
    // which gives /srv/clips, and any later call gives /srv/snaps. The list is held by reference
    // and must outlive the clicks.
    dialog->set_chooser([&](QWidget *, const QString &from) {
        asked << from;
        return asked.size() == 1 ? QStringLiteral("/srv/clips") : QStringLiteral("/srv/snaps");
    });
    in<QPushButton>(dialog, "Button1")->click();
    in<QPushButton>(dialog, "Button2")->click();
    QCOMPARE(in<QLineEdit>(dialog, "Edit1")->text(), QString("/srv/clips"));
    QCOMPARE(in<QLineEdit>(dialog, "Edit2")->text(), QString("/srv/snaps"));
    QCOMPARE(fx.player->state().clip_folder, start); // not before OK
    in<QPushButton>(dialog, "Button3")->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(fx.player->state().clip_folder, QString("/srv/clips"));
    QCOMPARE(fx.player->state().snapshot_folder, QString("/srv/snaps"));
    QCOMPARE(fx.player->state().clip_format, QString("flv"));
    // The current time makes the file name differ from run to run, so only the folder is checked
    // here.
    const QString request = clip_request_text(fx.player->state().clip_folder, fx.player->state().clip_format,
                                              QDateTime::currentDateTime(),
                                              "frame_rate=25,video_id=0,audio_id=71,num=1,");
    // The slash at the end keeps a folder such as /srv/clips2 from passing.
    QVERIFY(saveto_path(request).startsWith("/srv/clips/"));
}

void TestSetup::cancel_changes_nothing()
{
    TPlayerFixture fx("setup-cancel", false);
    const QString start = fx.work + "/save";
    fx.child<QToolButton>("RzToolButton16")->click();
    TForm_setup *dialog = fx.form->setup_form();
    // A cancelled chooser leaves the edit.
    dialog->set_chooser([](QWidget *, const QString &) { return QString(); });
    in<QPushButton>(dialog, "Button1")->click();
    QCOMPARE(in<QLineEdit>(dialog, "Edit1")->text(), start);
    // Cancel of the dialog drops a chosen folder.
    dialog->set_chooser([](QWidget *, const QString &) { return QStringLiteral("/srv/other"); });
    // Both folders are changed before Cancel, so each of the two checks below has something to
    // find if the choice leaked through.
    in<QPushButton>(dialog, "Button1")->click();
    in<QPushButton>(dialog, "Button2")->click();
    in<QPushButton>(dialog, "Button4")->click();
    QVERIFY(!dialog->isVisible());
    QCOMPARE(fx.player->state().clip_folder, start);
    QCOMPARE(fx.player->state().snapshot_folder, start);
    // Opening again shows the folders in force, not the dropped choice.
    fx.child<QToolButton>("RzToolButton16")->click();
    QCOMPARE(in<QLineEdit>(dialog, "Edit1")->text(), start);
}

void TestSetup::request_text_of_report_11()
{
    // A fixed time, so that the name can be checked for 10'22'33.
    const QDateTime when(QDate(2011, 6, 8), QTime(10, 22, 33));
    // The path travels URL-encoded, so a comma or a plus of the folder stays
    // inside the "saveto" field; the report follows it unchanged.
    const struct {
        // The number at the end of the file name comes from num in the report: num=12 gives
        // -12.flv.
        const char *folder, *report, *file_tail;
    } cases[] = {
        {"/home/op/save", "frame_rate=25,video_id=0,audio_id=71,num=1,", "-1.flv"},
        {"/home/op/save", "frame_rate=10,video_id=0,audio_id=71,num=12,", "-12.flv"},
        {"/home/op/a, b+c", "frame_rate=10,video_id=0,audio_id=71,num=2,", "-2.flv"},
    };
    for (const auto &c : cases) {
        const QString text = clip_request_text(c.folder, "flv", when, c.report);
        const QString path = saveto_path(text);
        const QString folder = QString::fromUtf8(c.folder) + '/';
        QVERIFY2(path.startsWith(folder) && path.endsWith(QString::fromLatin1(c.file_tail)), qPrintable(text));
        QVERIFY(path.contains("10'22'33"));
        // What remains after the folder must be a plain file name. For "/home/op/a, b+c/" the
        // first 16 characters are skipped.
        QVERIFY(!path.mid(folder.size()).contains('/'));
        // Everything after the first comma must equal the report, its last comma included. This
        // also shows that "saveto" comes first and holds no raw comma, since one from "a, b+c"
        // would move the cut into the path.
        QCOMPARE(text.section(',', 1), QString::fromLatin1(c.report));
    }
}

QTEST_MAIN(TestSetup)
#include "test_setup.moc"
