// The sound of a playing set through the real libraries, heard on SDL's disk
// driver: the selected channel's tone (dvrgen gives channel c 400 + 200 c Hz)
// at normal speed, and nothing once the speed is doubled.
#include "tripview_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

namespace {
constexpr int kRate = 8000; // the DVRs' ADPCM: 8 kHz mono, played as 16-bit samples

// Samples of the file from byte `from` on.
std::vector<int16_t> samples_of(const QString &path, qint64 from = 0)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly) || !f.seek(from & ~qint64(1)))
        return {};
    const QByteArray bytes = f.readAll();
    std::vector<int16_t> out(size_t(bytes.size()) / 2);
    std::memcpy(out.data(), bytes.constData(), out.size() * 2);
    return out;
}

// Power of the tone at hz in the samples (Goertzel).
double power_at(const std::vector<int16_t> &s, double hz)
{
    const double w = 2.0 * std::numbers::pi * hz / kRate, k = 2.0 * std::cos(w);
    double a = 0, b = 0;
    for (int16_t v : s) {
        const double c = v + k * a - b;
        b = a;
        a = c;
    }
    return a * a + b * b - k * a * b;
}

// The channel tone (400, 600, ... 1800 Hz) strongest in the samples.
int dominant_tone(const std::vector<int16_t> &s)
{
    int best = 0;
    double best_power = 0;
    for (int hz = 400; hz <= 1800; hz += 200) {
        const double p = power_at(s, hz);
        if (p > best_power) {
            best_power = p;
            best = hz;
        }
    }
    return best;
}

int peak(const std::vector<int16_t> &s)
{
    int m = 0;
    for (int16_t v : s)
        m = std::max(m, std::abs(int(v)));
    return m;
}
} // namespace

class TestSound : public QObject {
    Q_OBJECT
private slots:
    void selected_channel_is_heard_at_normal_speed_only();
};

void TestSound::selected_channel_is_heard_at_normal_speed_only()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("sound/set"), {"--size", "176x144", "--fps-char", "a", "--channels",
                                                                "2", "--audio", "1,2", "--length", "20"});
    QCOMPARE(files.size(), 2);
    TPlayerFixture fx("sound");
    const QString heard = fx.work + "/heard.raw";
    qputenv("SDL_AUDIODRIVER", "disk");
    qputenv("SDL_DISKAUDIOFILE", QFile::encodeName(heard));
    QVERIFY(fx.double_click_file(files[0])); // the first picture is selected: channel 1's tone

    QTest::qWait(1500);
    const std::vector<int16_t> normal = samples_of(heard);
    QVERIFY2(peak(normal) > 2000, "nothing was heard at normal speed");
    QCOMPARE(dominant_tone(normal), 400);

    fx.child<QToolButton>("RzToolButton4")->click(); // fast2X
    QVERIFY(fx.player->state().speed == 2);
    QTest::qWait(1500); // what was queued plays out
    const qint64 mark = QFileInfo(heard).size();
    QTest::qWait(700);
    const std::vector<int16_t> fast = samples_of(heard, mark);
    QVERIFY(fast.size() > size_t(kRate / 4)); // the device went on playing ...
    QCOMPARE(peak(fast), 0);                  // ... silence
    qunsetenv("SDL_DISKAUDIOFILE");
}

QTEST_MAIN(TestSound)
#include "test_sound.moc"
