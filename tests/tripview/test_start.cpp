// Start of the program: the window's size and controls, the language taken
// from "playset.ini", and the player state a fresh start begins with.
#include "tripview_fixture.h"

#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

namespace {
// The result comes back through QVERIFY, which records the failure and returns from this helper
// alone. The calling test carries on to its next line.
void write_ini(const QString &folder, const QByteArray &body)
{
    QFile f(folder + "/playset.ini");
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(body);
}
} // namespace

class TestStart : public QObject {
    Q_OBJECT
private slots:
    void window_and_controls();
    void language_from_playset_data();
    void language_from_playset();
};

// Checks a start with the fixture's default settings: first the names and sizes, then the idle
// state that the transport tests build on.
void TestStart::window_and_controls()
{
    TPlayerFixture fx("start-window");
    QCOMPARE(fx.form->objectName(), QString("Form_car"));
    QCOMPARE(QString(fx.form->metaObject()->className()), QString("TForm_car"));
    QCOMPARE(fx.form->windowTitle(), QString("Mobile DVR Player"));
    // The old window and the coverage timeline under its seek bar.
    QCOMPARE(fx.form->size(), QSize(894, 577 + fx.form->coverage_timeline()->height()));
    // It starts at the size of the fixed window it was and grows from there.
    QVERIFY(fx.form->maximumSize().width() > 1920 && fx.form->maximumSize().height() > 1080);
    QCOMPARE(fx.control->objectName(), QString("SightboxForm1"));
    QCOMPARE(fx.control->geometry(), QRect(216, 0, 568, 496));
    auto *bar = fx.child<QProgressBar>("RzProgressBar_all");
    // Width and maximum are both 770, so one step of the bar's value is one pixel. The seek tests
    // rely on this when they turn an x into a time.
    QCOMPARE(bar->width(), 770);
    QCOMPARE(bar->maximum(), 770);
    QCOMPARE(fx.child<QSlider>("RzTrackBar1")->value(), 10);
    for (const char *name : {"RzTreeView1", "RzPanel1", "RzPanel2", "RzPanel3", "RzPanel4", "Label1", "Label2",
                             "Label3", "Label_speed", "Label_cut", "Image1", "Image2"})
        QVERIFY2(fx.child<QWidget>(name), name);
    // The button numbers have gaps: 9 and 18 are not in the list.
    for (int n : {1, 2, 3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14, 15, 16, 17, 19, 20, 21, 22, 23, 24, 25})
        QVERIFY2(fx.child<QToolButton>(qPrintable(QStringLiteral("RzToolButton%1").arg(n))),
                 qPrintable(QString::number(n)));
    // With the hour window on and nothing opened, the labels cover the first hour of the day, so
    // the right end reads 00:59:59.
    QCOMPARE(fx.child<QLabel>("Label3")->text(), QString("00:59:59"));
    const TPlayerState &s = fx.player->state();
    QVERIFY(!s.playing && s.hour_window && s.sound_on && s.speed == 1);
    QCOMPARE(s.clip_format, QString("flv"));
    QCOMPARE(s.snapshot_folder, fx.work + "/save");
    // Transport buttons do nothing while idle.
    for (const char *name : {"RzToolButton1", "RzToolButton2", "RzToolButton4", "RzToolButton7"})
        fx.child<QToolButton>(name)->click();
    // The idle clicks must not reach the call log, and the faster and slower buttons must leave
    // the speed text at 1X.
    QVERIFY(fx.log.calls.isEmpty());
    QCOMPARE(fx.child<QLabel>("Label_speed")->text(), QString("1X"));
}

void TestStart::language_from_playset_data()
{
    // An empty array stands for a missing file. Both spellings of English and the missing file
    // must give false, so English is also the fallback.
    QTest::addColumn<QByteArray>("ini"); // empty: no file
    QTest::addColumn<bool>("chinese");
    QTest::newRow("chinese") << QByteArray("[system]\nlang=SimplifiedChinese\n") << true;
    QTest::newRow("English") << QByteArray("[system]\nlang=English\n") << false;
    QTest::newRow("english") << QByteArray("[system]\nlang=english\n") << false;
    QTest::newRow("no file") << QByteArray() << false;
}

void TestStart::language_from_playset()
{
    QFETCH(QByteArray, ini);
    QFETCH(bool, chinese);
    // The fixture's settings folder is made fresh; write the file first.
    const QString name = QStringLiteral("start-lang-%1").arg(QTest::currentDataTag());
    const QString work = fresh_dir(name + "-work");
    if (!ini.isEmpty())
        write_ini(work, ini);
    // The application is built by hand here, because the settings folder must already hold the ini
    // file when start() runs.
    TTripviewOptions o;
    o.program_folder = bin_dir();
    o.settings_folder = work;
    TTripviewApp app(o);
    app.start();
    // The state shows that the setting was read. The tool tip below shows that it also reached the
    // controls. The window title stays the same in both languages.
    QCOMPARE(app.player()->state().chinese, chinese);
    const QString tip = app.form()->findChild<QToolButton *>("RzToolButton3")->toolTip();
    QCOMPARE(tip, chinese ? QString("停止") : QString("Stop"));
    QCOMPARE(app.form()->windowTitle(), QString("Mobile DVR Player"));
    app.form()->close();
}

QTEST_MAIN(TestStart)
#include "test_start.moc"
