/*
 * Builds captions, five read-only fields and seven lamps on a given panel and fills them from
 * texts of keys and values. show_header() sets the first two fields; show_track() sets the other
 * three and the lamps, for one channel. Both overwrite only what a text brings, so the panel keeps
 * the last known values. The widgets are children of the panel, which deletes them, so this object
 * must not be used after the panel is gone.
 */
#include "telemetry_panel.h"

#include "paramstr.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>

#include <cstdlib>

namespace telemetry {

// `chinese` overrides `mph`. The conversion cuts the fraction off: 60 km/h is 37.27 mph and shows
// as 37.
QString speed_text(int kmh, bool chinese, bool mph)
{
    if (chinese || !mph)
        return QString::asprintf("%i  KM/H", kmh);
    return QString::asprintf("%i  MPH", int(kmh * 0.62111801242236021076));
}

// A negative value keeps its minus sign beside the letter: -0.5 gives "-0.500000", a tab and W.
QString longitude_text(double longitude)
{
    return QString::asprintf("%.6f", longitude) + (longitude > 0 ? QStringLiteral("\tE") : QStringLiteral("\tW"));
}

QString latitude_text(double latitude)
{
    return QString::asprintf("%.6f", latitude) + (latitude > 0 ? QStringLiteral("\tN") : QStringLiteral("\tS"));
}

QString field_text(const QString &text)
{
    QString shown = text;
    return shown.replace(QLatin1Char('\t'), QStringLiteral("  "));
}

QColor lamp_colour(int lamp)
{
    // green, purple, blue, yellow, red, fuchsia, teal
    static const QRgb colours[7] = {0x008000, 0x800080, 0x0000ff, 0xffff00, 0xff0000, 0xff00ff, 0x008080};
    // Lamp 1 uses index 0; a number outside 1..7 gets the idle colour. QColor ignores the alpha of
    // a QRgb, so these values without one still come out opaque.
    return lamp >= 1 && lamp <= 7 ? QColor(colours[lamp - 1]) : idle_colour();
}

} // namespace telemetry

namespace {

// A sensor lamp: lit by a track record, back to white only by a click.
class TLamp : public QFrame {
public:
    explicit TLamp(QWidget *parent) : QFrame(parent) { set(telemetry::idle_colour()); }
    void set(const QColor &c)
    {
        // The colour is also kept as a property, because lamp_shown() reads it from there rather
        // than from the style sheet.
        setProperty("lampColour", c);
        setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid gray;").arg(c.name()));
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            set(telemetry::idle_colour());
        QFrame::mousePressEvent(e);
    }
};

} // namespace

TTelemetryPanel::TTelemetryPanel(QWidget *panel)
{
    constexpr int kRow = 28, kTop = 8, kCaption = 80;
    const char *edit_names[5] = {"RzEdit1", "RzEdit2", "RzEdit3", "RzEdit4", "RzEdit5"};
    for (int i = 0; i < 6; ++i) {
        auto *caption = new QLabel(panel);
        caption->setGeometry(6, kTop + i * kRow, kCaption, 22);
        captions_[size_t(i)] = caption;
        // The sixth caption belongs to the row of lamps made below; edits_ has just five places.
        if (i == 5)
            break;
        auto *edit = new QLineEdit(panel);
        edit->setObjectName(QString::fromLatin1(edit_names[i]));
        edit->setReadOnly(true);
        // Without focus a click on a field doesn't take the keyboard away from the widget that has
        // it.
        edit->setFocusPolicy(Qt::NoFocus);
        edit->setGeometry(6 + kCaption, kTop + i * kRow, 204 - kCaption, 22);
        edits_[size_t(i)] = edit;
    }
    for (int i = 0; i < 7; ++i) {
        auto *lamp = new TLamp(panel);
        lamp->setObjectName(QStringLiteral("Panel%1").arg(i + 1));
        // The lamps stand 18 pixels apart from x = 86; the last ends at 86 + 108 + 15 = 209,
        // inside the fields' right edge of 210.
        lamp->setGeometry(6 + kCaption + i * 18, kTop + 5 * kRow + 3, 15, 15);
        lamp->setToolTip(QStringLiteral("w%1").arg(i + 1));
        lamps_[size_t(i)] = lamp;
    }
    set_captions(false);
}

void TTelemetryPanel::set_captions(bool)
{
    // The captions are the same in both languages.
    const char *texts[6] = {"VEHICLE", "DRIVER", "SPEED", "LONGITUDE", "LATITUDE", "SENSOR"};
    for (int i = 0; i < 6; ++i)
        captions_[size_t(i)]->setText(QString::fromLatin1(texts[i]));
}

QColor TTelemetryPanel::lamp_shown(const QFrame *lamp) { return lamp->property("lampColour").value<QColor>(); }

void TTelemetryPanel::show_header(const QByteArray &text)
{
    char value[512];
    if (param_get_text(text.constData(), "num", ',', value, sizeof value))
        edits_[0]->setText(QString::fromUtf8(value));
    if (param_get_text(text.constData(), "name", ',', value, sizeof value))
        edits_[1]->setText(QString::fromUtf8(value));
}

void TTelemetryPanel::show_track(const QByteArray &record, int track_id, bool chinese)
{
    const char *text = record.constData();
    if (param_get_int(text, "ch") != track_id)
        return;
    const int speed = param_get_int(text, "speed");
    const double longitude = param_get_double(text, "longitude");
    const double latitude = param_get_double(text, "latitude");
    for (int i = 0; i < 7; ++i) {
        const QByteArray key = "w" + QByteArray::number(i + 1);
        // The cast holds because the constructor puts nothing but TLamp objects into lamps_. A
        // zero value doesn't switch a lamp off.
        if (param_get_int(text, key.constData()) != 0)
            static_cast<TLamp *>(lamps_[size_t(i)])->set(telemetry::lamp_colour(i + 1));
    }
    auto put = [](QLineEdit *edit, const QString &t) {
        edit->setText(telemetry::field_text(t));
        edit->setProperty("rawText", t); // the text with its tab
        // Back to the start, so a text longer than the field shows its beginning.
        edit->setCursorPosition(0);
    };
    // Zero counts as "no value" here and for the position: a record with speed 0 after one with 60
    // leaves the 60 standing.
    if (speed != 0)
        put(edits_[2], telemetry::speed_text(speed, chinese, english_mph_));
    if (longitude != 0)
        put(edits_[3], telemetry::longitude_text(longitude));
    if (latitude != 0)
        put(edits_[4], telemetry::latitude_text(latitude));
}
