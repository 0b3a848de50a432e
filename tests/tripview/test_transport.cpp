// Arithmetic of the transport bar: speed steps and texts, the seek bar's
// place for a position, and the seeks of clicks and drags.
#include "transport.h"

#include <QTest>

#include <cmath>

class TestTransport : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs a function ending in _data before the test of the same name, which is then
    // called once for each row.
    void speed_sequences_data();
    void speed_sequences();
    void speed_texts_data();
    void speed_texts();
    void bar_places_data();
    void bar_places();
    void click_seeks_data();
    void click_seeks();
    void drag_seeks_data();
    void drag_seeks();
    void seek_text_has_eighteen_decimals();
    void snapshot_names_differ_by_counter();
};

void TestTransport::speed_sequences_data()
{
    QTest::addColumn<int>("start");
    QTest::addColumn<bool>("faster");
    QTest::addColumn<QList<int>>("codes");
    // Faster doubles the code up to 32; the repeated last value shows that a further step changes
    // nothing.
    QTest::newRow("1 faster") << 1 << true << QList<int>{2, 4, 8, 16, 32, 32};
    // Code 0 behaves like normal speed, so its first step is 2 as well.
    QTest::newRow("0 faster") << 0 << true << QList<int>{2, 4};
    // Slower goes down one at a time and stops at -10, unlike the doubling on the fast side.
    QTest::newRow("1 slower") << 1 << false << QList<int>{-2, -3, -4, -5, -6, -7, -8, -9, -10, -10};
    // From -1 the next step is 2 and not 0 or 1, because -1 already stands for normal speed.
    QTest::newRow("-10 faster") << -10 << true << QList<int>{-9, -8, -7, -6, -5, -4, -3, -2, -1, 2};
    // On the way down 1 is followed by -2, again passing over 0 and -1.
    QTest::newRow("32 slower") << 32 << false << QList<int>{16, 8, 4, 2, 1, -2};
    QTest::newRow("2 slower") << 2 << false << QList<int>{1, -2};
    // A code that is not a power of two goes to the next one above it: 3 becomes 4, not 6.
    QTest::newRow("3 faster") << 3 << true << QList<int>{4, 8};
    QTest::newRow("-1 slower") << -1 << false << QList<int>{-2};
}

void TestTransport::speed_sequences()
{
    QFETCH(int, start);
    QFETCH(bool, faster);
    QFETCH(QList<int>, codes);
    int code = start;
    for (int expected : codes) {
        // Each result is the input of the next step, so a row checks a whole run of button
        // presses.
        code = faster ? transport::faster(code) : transport::slower(code);
        QCOMPARE(code, expected);
    }
}

void TestTransport::speed_texts_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("1") << 1 << "1X";
    // Codes 1, 0 and -1 share one text. For slow speeds the sign is replaced by the word, so -3
    // reads "slow3X".
    QTest::newRow("0") << 0 << "1X";
    QTest::newRow("-1") << -1 << "1X";
    QTest::newRow("2") << 2 << "fast2X";
    QTest::newRow("32") << 32 << "fast32X";
    QTest::newRow("-3") << -3 << "slow3X";
    QTest::newRow("-10") << -10 << "slow10X";
}

void TestTransport::speed_texts()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(transport::speed_text(code), text);
}

void TestTransport::bar_places_data()
{
    QTest::addColumn<double>("position");
    QTest::addColumn<bool>("hour");
    QTest::addColumn<int>("bar");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    // 39.0 % of the day is 09:21:36: 36 % into hour 9, 39 % of the day.
    QTest::newRow("hour 9") << 39.0 << true << 277 << "09:00:00"
                            << "09:59:59";
    QTest::newRow("day 39%") << 39.0 << false << 300 << "00:00:00"
                             << "23:59:59";
    QTest::newRow("start") << 0.0 << true << 0 << "00:00:00"
                           << "00:59:59";
    // 99.99 % of the day is 23.9976 hours, and 0.9976 of 770 pixels is 768.15, cut to 768.
    QTest::newRow("last hour") << 99.99 << true << 768 << "23:00:00"
                               << "23:59:59";
    // 0.9999 of 770 is 769.92. The fraction is dropped rather than rounded, so the bar stays one
    // below its maximum.
    QTest::newRow("day end") << 99.99 << false << 769 << "00:00:00"
                             << "23:59:59";
}

void TestTransport::bar_places()
{
    QFETCH(double, position);
    QFETCH(bool, hour);
    QFETCH(int, bar);
    QFETCH(QString, from);
    QFETCH(QString, to);
    const transport::BarPlace p = transport::bar_place(position, hour);
    QCOMPARE(p.bar, bar);
    QCOMPARE(p.from, from);
    QCOMPARE(p.to, to);
}

void TestTransport::click_seeks_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<bool>("hour");
    QTest::addColumn<double>("position");
    QTest::addColumn<double>("pos");
    // In the hour window the position just supplies the hour: 39.0 % is 9.36 hours, so hour 9. The
    // click supplies the rest, 385 of 770 being half, which gives 09:30:00 or about 39.58 % of the
    // day.
    QTest::newRow("middle of hour 9") << 385 << true << 39.0 << (9 + 0.5) * 100 / 24;
    // Over the whole day the position plays no part; half the width is 50 %.
    QTest::newRow("middle of the day") << 385 << false << 39.0 << 50.0;
    QTest::newRow("start of hour 0") << 0 << true << 1.0 << 0.0;
}

void TestTransport::click_seeks()
{
    QFETCH(int, x);
    QFETCH(bool, hour);
    QFETCH(double, position);
    QFETCH(double, pos);
    // QCOMPARE allows doubles a tiny relative difference, but against an expected 0.0 the result
    // must be exactly zero.
    QCOMPARE(transport::click_seek(x, 770, hour, position), pos);
}

void TestTransport::drag_seeks_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<bool>("hour");
    QTest::addColumn<double>("pos");
    QTest::addColumn<bool>("ends");
    // Leaving the bar jumps six minutes into the neighbour hour, with the
    // fraction in single precision.
    QTest::newRow("left end, hour 9") << 0 << true << (9 + double(-0.1f)) * 100 * (1.0 / 24) << true;
    // The right end lands at hour 10.1, which is 10:06:00. Either end of the hour window also ends
    // the drag.
    QTest::newRow("right end, hour 9") << 770 << true << (9 + double(1.1f)) * 100 * (1.0 / 24) << true;
    QTest::newRow("middle, hour 9") << 385 << true << (9 + 0.5) * 100 * (1.0 / 24) << false;
    QTest::newRow("middle, whole day") << 385 << false << 50.0 << false;
    // The whole day has no neighbour to jump to, so its left end is plain 0 and the drag goes on.
    QTest::newRow("left end, whole day") << 0 << false << 0.0 << false;
}

void TestTransport::drag_seeks()
{
    QFETCH(int, x);
    QFETCH(bool, hour);
    QFETCH(double, pos);
    QFETCH(bool, ends);
    // The position 39.0 places every row in hour 9.
    const transport::DragSeek s = transport::drag_seek(x, 770, hour, 39.0);
    QCOMPARE(s.pos, pos);
    QCOMPARE(s.drag_ends, ends);
    // The percentage is turned into minutes of the day: 8.9 hours are 534 minutes, or 8 * 60 + 54.
    if (x == 0 && hour) {
        // About 08:54:00 of the day.
        QVERIFY(std::fabs(s.pos * 24 * 60 / 100 - (8 * 60 + 54)) < 0.01);
    }
}

void TestTransport::seek_text_has_eighteen_decimals()
{
    QCOMPARE(transport::seek_text(50.0), QByteArray("pos=50.000000000000000000,"));
    // The text is compared byte for byte, so the last bits of the double count. A formula that is
    // equal on paper but rounds differently could give other final digits.
    QCOMPARE(transport::seek_text((9 + 0.5) * 100 / 24), QByteArray("pos=39.583333333333335702,"));
}

void TestTransport::snapshot_names_differ_by_counter()
{
    // Both names get the same time, so the counter alone has to tell them apart.
    const QDateTime when(QDate(2011, 6, 8), QTime(10, 22, 33));
    const QString a = transport::snapshot_path("/tmp/save", when, 1);
    const QString b = transport::snapshot_path("/tmp/save", when, 2);
    QVERIFY(a != b);
    QVERIFY(a.endsWith(" - 1.bmp"));
    QVERIFY(a.startsWith("/tmp/save/"));
    // The folder is cut off first, since its own slashes would fail the check on the name.
    const QString name = a.mid(QStringLiteral("/tmp/save/").size());
    QVERIFY(!name.contains('/') && !name.contains(':') && !name.contains('\\'));
    // The time is written with apostrophes, as Windows does not allow colons in file names.
    QVERIFY(name.contains("10'22'33"));
}

QTEST_MAIN(TestTransport)
#include "test_transport.moc"
