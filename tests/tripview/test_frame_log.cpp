// The frame log on its own: which second a shown picture belongs to, which
// track records its showing hands out, and what a seek leaves out.
#include "frame_log.h"

#include <QTest>

namespace {
QByteArray track(int ch, int n) { return "move ch=" + QByteArray::number(ch) + ",n=" + QByteArray::number(n) + ','; }
} // namespace

class TestFrameLog : public QObject {
    Q_OBJECT
private slots:
    void pictures_lie_in_the_second_before_the_step_clock();
    void passed_over_pictures_hand_out_their_records();
    void a_seek_leaves_out_the_old_place();
    void pending_records_wait_for_their_frame();
    void clock_texts();
};

void TestFrameLog::pictures_lie_in_the_second_before_the_step_clock()
{
    TFrameLog log;
    log.clear(8 * 3600);
    // Step 0 begins on a second: key frame first. Step 1 does not (as after
    // key-frame mode): two frames of 08:00:01, then the key frame of 08:00:02.
    const qint64 a0 = log.frame(1, true), a1 = log.frame(1, false);
    log.step_end(8 * 3600 + 1);
    const qint64 b0 = log.frame(1, false), b1 = log.frame(1, false), b2 = log.frame(1, true);
    const qint64 b3 = log.frame(1, false);
    log.step_end(8 * 3600 + 3);
    // A picture before its step's report 2: where the clock stands.
    const qint64 c0 = log.frame(1, true);

    const struct {
        qint64 stamp;
        const char *clock;
    } cases[] = {
        {a0, "08:00:00"}, {a1, "08:00:00"}, {b0, "08:00:01"}, {b1, "08:00:01"},
        {b2, "08:00:02"}, {b3, "08:00:02"}, {c0, "08:00:03"},
    };
    for (const auto &c : cases) {
        log.shown(1, c.stamp);
        TFrameLog::TPlace place;
        QVERIFY(log.shown_place(1, place));
        QCOMPARE(place.time_text, QString::fromLatin1(c.clock));
        QCOMPARE(place.position, TFrameLog::clock_seconds(c.clock) / 864.0);
    }
    // The seek target stands in for the clock until the step's report 2.
    log.seek(9 * 3600);
    const qint64 d0 = log.frame(1, true);
    log.shown(1, d0);
    TFrameLog::TPlace place;
    QVERIFY(log.shown_place(1, place));
    QCOMPARE(place.time_text, QString("09:00:00"));
    // Midnight: report 2 says 00:00:00 for the last second of the day.
    log.step_end(0);
    QVERIFY(log.shown_place(1, place));
    QCOMPARE(place.time_text, QString("23:59:59"));
    QVERIFY(!log.shown_place(2, place)); // nothing shown on channel 2
}

void TestFrameLog::passed_over_pictures_hand_out_their_records()
{
    TFrameLog log;
    log.clear(0);
    QList<qint64> stamps;
    for (int n = 0; n < 4; ++n) {
        log.track(1, track(1, n));
        stamps << log.frame(1, n == 0);
    }
    QCOMPARE(log.shown(1, stamps[0]), QList<QByteArray>{track(1, 0)});
    // The pictures of frames 1 and 2 were dropped: their records come with 3.
    QCOMPARE(log.shown(1, stamps[3]), (QList<QByteArray>{track(1, 1), track(1, 2), track(1, 3)}));
    QCOMPARE(log.shown(1, stamps[3]), QList<QByteArray>{}); // shown again: nothing new
    QCOMPARE(log.shown(1, 999), QList<QByteArray>{});       // unknown stamp
    QCOMPARE(log.shown(7, stamps[0]), QList<QByteArray>{}); // unknown channel
}

void TestFrameLog::a_seek_leaves_out_the_old_place()
{
    TFrameLog log;
    log.clear(0);
    QList<qint64> before, after;
    for (int n = 0; n < 3; ++n) {
        log.track(1, track(1, n));
        before << log.frame(1, false);
    }
    log.seek(-1);
    for (int n = 3; n < 5; ++n) {
        log.track(1, track(1, n));
        after << log.frame(1, false);
    }
    // A picture of the old place that still came: its stretch goes out.
    QCOMPARE(log.shown(1, before[1]), (QList<QByteArray>{track(1, 0), track(1, 1)}));
    // The first picture of the new place: frame 2 of the old place is left out.
    QCOMPARE(log.shown(1, after[0]), QList<QByteArray>{track(1, 3)});
}

void TestFrameLog::pending_records_wait_for_their_frame()
{
    TFrameLog log;
    log.clear(0);
    // Key-frame mode: the records of the skipped frames come before the key frame.
    log.track(1, track(1, 0));
    log.track(1, track(1, 1));
    log.track(2, track(2, 0));
    const qint64 k = log.frame(1, true);
    QCOMPARE(log.shown(1, k), (QList<QByteArray>{track(1, 0), track(1, 1)}));
    // Records read during a clip are dropped when it ends.
    log.track(2, track(2, 1));
    log.drop_pending_tracks();
    log.track(2, track(2, 2));
    QCOMPARE(log.shown(2, log.frame(2, false)), QList<QByteArray>{track(2, 2)});
}

void TestFrameLog::clock_texts()
{
    const struct {
        const char *text;
        int seconds;
    } cases[] = {
        {"08:00:00", 28800}, {"23:59:59", 86399}, {"00:00:00", 0}, {"8:0:5", 28805},
        {"08:60:00", -1},    {"08:00", -1},       {"", -1},        {"08:00:00x", -1},
    };
    for (const auto &c : cases)
        QCOMPARE(TFrameLog::clock_seconds(c.text), c.seconds);
    QCOMPARE(TFrameLog::clock_text(28805), QString("08:00:05"));
}

QTEST_MAIN(TestFrameLog)
#include "test_frame_log.moc"
