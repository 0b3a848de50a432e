// The clock, the seek bar and the telemetry panel belong to the picture on
// screen, not to the library's reading position: through the whole player,
// the label and the panel are compared with the time code that dvrgen drew
// into the picture shown, at several speeds, after a layout change and
// after a seek.
#include "tripview_fixture.h"

#include "paramstr.h"
#include "seek_bar.h"
#include "telemetry_panel.h"
#include "time_code.h"

#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QTest>
#include <QToolButton>

namespace {

constexpr int kFps = 10;         // dvrgen's "a"
constexpr int kStart = 8 * 3600; // 08:00:00
constexpr int kSamples = 12;     // distinct pictures checked per phase

int label_seconds(const QString &text)
{
    const QStringList p = text.split(':');
    return p.size() == 3 ? p[0].toInt() * 3600 + p[1].toInt() * 60 + p[2].toInt() : -1;
}

class TSync {
public:
    explicit TSync(TPlayerFixture &fx) : fx_(fx) {}

    // Longitude of the track channel's key frame of every second read so
    // far: the library reports a step's track records, then report 2 with
    // the clock advanced past them.
    QMap<int, double> longitudes() const
    {
        QMap<int, double> out;
        const int track = fx_.player->state().track_id;
        double step_longitude = 0;
        for (const auto &r : fx_.log.reports()) {
            if (r.first == 21 && param_get_int(r.second.constData(), "ch") == track &&
                param_get_double(r.second.constData(), "longitude") != 0)
                step_longitude = param_get_double(r.second.constData(), "longitude");
            if (r.first == 2) {
                char time[32] = "";
                param_get_text(r.second.constData(), "time", ',', time, sizeof time);
                if (step_longitude != 0)
                    out[label_seconds(QString::fromLatin1(time)) - 1] = step_longitude;
                step_longitude = 0;
            }
        }
        return out;
    }

    // The time code of the picture shown on the selected channel, -1 when none.
    int shown_code(quint64 *serial = nullptr) const
    {
        const TYuvFrame f = fx_.control->shown_frame(fx_.control->selected_picture());
        if (serial)
            *serial = f.serial;
        return f.width == 0 ? -1
                            : dvrgen::read_time_code(reinterpret_cast<const uint8_t *>(f.planes.constData()), f.width,
                                                     f.width, f.height);
    }

    // Checks `kSamples` distinct pictures of the selected channel: the clock
    // and the bar show the picture's second, the panel its key frame's
    // position. `slack` is in tenths: how far a picture may lie outside the
    // second the clock shows. Returns the time code of the last picture.
    int check(const char *phase, int slack, int at_least = -1)
    {
        int last_code = -1, seen = 0;
        quint64 last_serial = 0;
        const bool ok = QTest::qWaitFor(
            [&] {
                quint64 serial = 0;
                const int code = shown_code(&serial);
                if (serial == last_serial)
                    return false;
                last_serial = serial;
                if (code < 0 || code < at_least * 10)
                    return false; // black (no file), or still the place before a seek
                verify(phase, slack, code);
                last_code = code;
                return ++seen >= kSamples;
            },
            30000);
        if (!ok)
            errors_ << QStringLiteral("%1: only %2 pictures").arg(phase).arg(seen);
        return last_code;
    }

    // The clock, the bar and the panel against the picture with `code`.
    void verify(const char *phase, int slack, int code)
    {
        const QString label = fx_.child<QLabel>("Label1")->text();
        const int shown = label_seconds(label);
        const bool clock_ok = code >= shown * 10 - slack && code < (shown + 1) * 10 + slack;
        if (!clock_ok)
            errors_
                << QStringLiteral("%1: picture %2.%3 s, clock %4").arg(phase).arg(code / 10).arg(code % 10).arg(label);
        if (std::abs(fx_.player->state().position - shown / 864.0) > 1e-9)
            errors_ << QStringLiteral("%1: position %2 for clock %3")
                           .arg(phase)
                           .arg(fx_.player->state().position)
                           .arg(label);
        // The panel: the position of the key frame of the picture's second
        // (the library may not have reported later seconds yet).
        const QMap<int, double> longitudes = this->longitudes();
        const int second = code / 10;
        if (code % 10 >= slack && longitudes.contains(second)) {
            const QString panel = fx_.child<QLineEdit>("RzEdit4")->property("rawText").toString();
            if (panel != telemetry::longitude_text(longitudes[second]))
                errors_ << QStringLiteral("%1: picture %2.%3 s, panel %4, key frame %5")
                               .arg(phase)
                               .arg(second)
                               .arg(code % 10)
                               .arg(panel)
                               .arg(telemetry::longitude_text(longitudes[second]));
        }
    }

    QStringList errors_;

private:
    TPlayerFixture &fx_;
};

} // namespace

class TestPictureSync : public QObject {
    Q_OBJECT
private slots:
    void clock_and_panel_follow_the_picture();
};

void TestPictureSync::clock_and_panel_follow_the_picture()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("sync/set"),
                                       {"--size", "176x144", "--fps-char", "a", "--audio", "none", "--channels", "2",
                                        "--length", "90", "--top-speed", "90"});
    QCOMPARE(files.size(), 2);
    TPlayerFixture fx("sync");
    TSync sync(fx);
    QVERIFY(fx.double_click_file(files[0]));
    auto click = [&](const char *button) { fx.child<QToolButton>(button)->click(); };

    // At speed 1 within a frame; faster and slower within a step (a second
    // of the recording); a change of speed or layout is right at once.
    sync.check("speed 1", 1);
    click("RzToolButton4");
    sync.check("speed 2", 1);
    click("RzToolButton22"); // four pictures
    sync.check("speed 2, four pictures", 1);
    click("RzToolButton4");
    sync.check("speed 4", 1);
    click("RzToolButton1");
    click("RzToolButton1");
    click("RzToolButton1");
    QCOMPARE(fx.child<QLabel>("Label_speed")->text(), QString("slow2X"));
    sync.check("speed -2", 1);
    click("RzToolButton4"); // back to normal speed
    QCOMPARE(fx.child<QLabel>("Label_speed")->text(), QString("1X"));
    sync.check("speed 1 again", 1);

    // Paused, the picture and the clock stand together, and a snapshot holds
    // that picture; resumed, they go on.
    click("RzToolButton2");
    QTest::qWait(300);
    const int paused_code = sync.shown_code();
    QVERIFY(paused_code >= 0);
    sync.verify("paused", 1, paused_code);
    click("RzToolButton7");
    const QImage shot(QString::fromUtf8(fx.log.of('C', 99).last().text));
    QVERIFY(!shot.isNull());
    std::vector<uint8_t> luma(size_t(shot.width() * shot.height()));
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            luma[size_t(y * shot.width() + x)] = uint8_t(16 + qGray(shot.pixel(x, y)) * 219 / 255);
    QCOMPARE(dvrgen::read_time_code(luma.data(), shot.width(), shot.width(), shot.height()), paused_code);
    click("RzToolButton2");
    sync.check("resumed", 1);

    // A click on the seek bar 70 s into the hour: the pictures and the clock
    // both move there.
    auto *bar = fx.child<TSeekBar>("RzProgressBar_all");
    const int x = 770 * 70 / 3600 + 1;
    QTest::mousePress(bar, Qt::LeftButton, {}, QPoint(x, 5));
    QTest::mouseRelease(bar, Qt::LeftButton, {}, QPoint(x, 5));
    const int target = kStart + x * 3600 / 770;
    const int after = sync.check("after a seek", 1, target - 1);
    QVERIFY2(sync.errors_.isEmpty(), qPrintable(sync.errors_.join('\n')));
    QVERIFY2(after >= (target - 1) * 10 && after < (target + 10) * 10, qPrintable(QString::number(after)));
    QVERIFY(fx.player->state().position >= (target - 1) / 864.0);
    fx.player->stop();
}

QTEST_MAIN(TestPictureSync)
#include "test_picture_sync.moc"
