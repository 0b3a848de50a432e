// A picture of the window playing a four-channel set, written into the build
// folder as tripview-screenshot.png (under Xvfb when the build found it).
#include "tripview_fixture.h"

#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolButton>

class TestScreenshot : public QObject {
    Q_OBJECT
private slots:
    void window_playing_four_channels();
};

void TestScreenshot::window_playing_four_channels()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("screenshot/set"),
                                       {"--channels", "4", "--length", "30", "--size", "352x288"});
    QCOMPARE(files.size(), 4);
    TPlayerFixture fx("screenshot");
    QVERIFY(fx.double_click_file(files[0]));
    fx.child<QToolButton>("RzToolButton22")->click();
    QVERIFY(QTest::qWaitForWindowExposed(fx.form));
    QVERIFY(fx.wait_reports(2, 2));
    // Let the pictures and the bar settle.
    QTest::qWait(1500);
    QImage shot;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        shot = fx.form->screen()->grabWindow(fx.form->winId()).toImage();
    if (shot.isNull() || shot.size() != fx.form->size())
        shot = fx.form->grab().toImage();
    const QString path = QStringLiteral(DVR_BUILD_DIR "/tripview-screenshot.png");
    QVERIFY(shot.save(path));
    // The old window and the coverage timeline under its seek bar.
    QCOMPARE(shot.size(), QSize(894, 577 + fx.form->coverage_timeline()->height()));
    QVERIFY(fx.child<QLabel>("Label1")->text() != "00:00:00");
}

QTEST_MAIN(TestScreenshot)
#include "test_screenshot.moc"
