// The player control on its own: stream ids, layouts, selection by click,
// zoom by double click, numbers on black before the first picture, frames
// of unknown streams, and pictures actually drawn from a playing set.
#include "tripview_fixture.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <array>

namespace {
// Share of pixels that are neither black nor the grey of the numbers.
double coloured_share(const QImage &image)
{
    int coloured = 0;
    for (int y = 0; y < image.height(); y += 2)
        for (int x = 0; x < image.width(); x += 2) {
            const QColor c = image.pixelColor(x, y);
            if (c.red() + c.green() + c.blue() > 60 && !(c.red() == c.green() && c.green() == c.blue()))
                ++coloured;
        }
    return coloured / double((image.height() / 2) * (image.width() / 2));
}

bool has_light_pixels(const QImage &image, QRect area)
{
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qGray(image.pixel(x, y)) > 100)
                return true;
    return false;
}
} // namespace

class TestSightbox : public QObject {
    Q_OBJECT
private slots:
    void stream_ids_are_distinct_and_stable();
    void layouts_and_selection();
    void zoom_toggles_on_the_double_clicked_picture();
    void numbers_on_black_without_frames();
    void frames_of_unknown_streams_are_dropped();
    void pictures_are_drawn_while_playing();
    void speed_given_before_the_first_frame_holds();
};

void TestSightbox::stream_ids_are_distinct_and_stable()
{
    TSightboxForm control(bin_dir() + "/libvidhub.so");
    QList<int> ids;
    for (int k = 1; k <= 16; ++k)
        ids << control.controlex(67, 0, 0, k, {});
    QCOMPARE(QSet<int>(ids.begin(), ids.end()).size(), 16);
    for (int id : ids)
        QVERIFY(id > 0);
    QCOMPARE(control.controlex(67, 0, 0, 3, {}), ids[2]); // asked again: the same
    QCOMPARE(control.controlex(67, 0, 0, 17, {}), 0);
    QCOMPARE(control.controlex(67, 0, 0, 0, {}), 0);
    QCOMPARE(control.controlex(92, 0, 0, 0, {}), ids[0]);
    control.controlex(61, 0, 0, 0, {});
    QCOMPARE(control.open_count(), 0);
    QCOMPARE(control.controlex(92, 0, 0, 0, {}), 0);
    // New pictures after closing get new ids, so late pictures of the old
    // streams cannot land in them.
    QVERIFY(!ids.contains(control.controlex(67, 0, 0, 1, {})));
}

void TestSightbox::layouts_and_selection()
{
    TSightboxForm control(QString{});
    control.resize(400, 400);
    QSignalSpy clicks(&control, &TSightboxForm::clicked);
    for (int k = 1; k <= 6; ++k)
        control.controlex(67, 0, 0, k, {});
    const struct {
        int code;
        int cells;
    } table[] = {{21, 1}, {22, 4}, {23, 9}, {24, 16}, {25, 9}};
    for (const auto &row : table) {
        control.controlex(row.code, 0, 0, 0, {});
        QCOMPARE(control.layout_cells(), row.cells);
    }
    control.controlex(22, 0, 0, 0, {});
    // Bottom right of four: picture 4.
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(300, 300));
    QCOMPARE(clicks.count(), 1);
    QCOMPARE(control.selected_picture(), 3);
    QCOMPARE(control.controlex(92, 0, 0, 0, {}), control.controlex(67, 0, 0, 4, {}));
    // A click on a cell without a picture selects nothing the player can use.
    control.controlex(23, 0, 0, 0, {});
    QTest::mouseClick(&control, Qt::LeftButton, {}, QPoint(350, 350));
    QCOMPARE(control.controlex(92, 0, 0, 0, {}), 0);
}

void TestSightbox::zoom_toggles_on_the_double_clicked_picture()
{
    TSightboxForm control(QString{});
    control.resize(400, 400);
    QSignalSpy doubles(&control, &TSightboxForm::doubleClicked);
    for (int k = 1; k <= 4; ++k)
        control.controlex(67, 0, 0, k, {});
    control.controlex(22, 0, 0, 0, {});
    QTest::mouseDClick(&control, Qt::LeftButton, {}, QPoint(300, 100));
    QCOMPARE(doubles.count(), 1);
    QCOMPARE(control.selected_picture(), 1);
    control.controlex(90, 0, 0, 0, {});
    QVERIFY(control.zoomed());
    control.controlex(90, 0, 0, 0, {});
    QVERIFY(!control.zoomed());
    control.controlex(90, 0, 0, 0, {});
    control.controlex(22, 0, 0, 0, {}); // a layout ends the zoom
    QVERIFY(!control.zoomed());
}

void TestSightbox::numbers_on_black_without_frames()
{
    TSightboxForm control(QString{});
    control.resize(400, 400);
    for (int k = 1; k <= 4; ++k)
        control.controlex(67, 0, 0, k, {});
    control.controlex(22, 0, 0, 0, {});
    const QImage image = control.grab().toImage();
    QCOMPARE(QColor(image.pixel(20, 20)), QColor(Qt::black));
    for (const QRect cell :
         {QRect(0, 0, 200, 200), QRect(200, 0, 200, 200), QRect(0, 200, 200, 200), QRect(200, 200, 200, 200)})
        QVERIFY(has_light_pixels(image, cell.adjusted(60, 60, -60, -60))); // the number
    QCOMPARE(coloured_share(image) < 0.01, true);
}

void TestSightbox::frames_of_unknown_streams_are_dropped()
{
    TSightboxForm control(bin_dir() + "/libvidhub.so");
    const int id = control.controlex(67, 0, 0, 1, {});
    char frame[8] = {0, 0, 0, 1, 0x02, char(0x80), 0, char(0xF0)};
    const QString text = QStringLiteral("media=%1,len=8,fr=25,file_id=%2,pos=200,encoder=0,").arg(quintptr(frame));
    // File id 0 (a channel without a picture) and foreign ids never reach the core.
    QCOMPARE(control.controlex(68, 0, 0, 0, text.arg(0)), 1);
    QCOMPARE(control.controlex(68, 0, 0, 0, text.arg(id + 100)), 1);
    QVERIFY(control.controlex(68, 0, 0, 0, text.arg(id)) <= 1);
}

void TestSightbox::pictures_are_drawn_while_playing()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("drawn/set"),
                                       {"--channels", "4", "--length", "20", "--size", "352x288", "--audio", "none"});
    TPlayerFixture fx("drawn");
    if (!fx.control->core_loaded())
        QSKIP("libvidhub.so has no core interface yet");
    QVERIFY(fx.double_click_file(files[0]));
    fx.child<QToolButton>("RzToolButton22")->click(); // four pictures
    QVERIFY(fx.wait_reports(2, 1));
    // Every quarter comes to show a picture, not just its number.
    const auto all_drawn = [&] {
        const QImage image = fx.control->grab().toImage();
        for (const QRect cell :
             {QRect(0, 0, 284, 248), QRect(284, 0, 284, 248), QRect(0, 248, 284, 248), QRect(284, 248, 284, 248)})
            if (coloured_share(image.copy(cell)) < 0.2)
                return false;
        return true;
    };
    QVERIFY(QTest::qWaitFor(all_drawn, 10000));
    // Each cell keeps its scaling context while the pictures keep coming.
    std::array<quint64, 4> built{};
    for (int p = 0; p < 4; ++p) {
        built[size_t(p)] = fx.control->scaling_contexts_built(p);
        QVERIFY(built[size_t(p)] >= 1);
    }
    const quint64 drawn = fx.control->pictures_drawn();
    QVERIFY(QTest::qWaitFor([&] { return fx.control->pictures_drawn() >= drawn + 40; }, 10000));
    for (int p = 0; p < 4; ++p)
        QCOMPARE(fx.control->scaling_contexts_built(p), built[size_t(p)]);
}

void TestSightbox::speed_given_before_the_first_frame_holds()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    // 30 key frames (one per recorded second) pushed at speed 32: the core's
    // player starts on the first of them, at one frame per second, so the
    // speed must be given again or it shows about one picture in all.
    const QStringList files = make_set(fresh_dir("early-speed/set"),
                                       {"--channels", "1", "--length", "30", "--size", "176x144", "--audio", "none"});
    TPlayerFixture fx("early-speed");
    if (!fx.control->core_loaded())
        QSKIP("libvidhub.so has no core interface yet");
    QVERIFY(fx.double_click_file(files[0]));
    for (int i = 0; i < 5; ++i)
        fx.child<QToolButton>("RzToolButton4")->click();
    QCOMPARE(fx.player->state().speed, 32);
    QTRY_VERIFY_WITH_TIMEOUT(!fx.player->state().playing, 20000); // report 33
    QTest::qWait(300);                                            // the last pictures still due
    QVERIFY2(fx.control->pictures_in() >= 8, qPrintable(QString::number(fx.control->pictures_in())));
}

QTEST_MAIN(TestSightbox)
#include "test_sightbox.moc"
