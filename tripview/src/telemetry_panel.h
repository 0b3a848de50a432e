// The telemetry panel (RzPanel1): vehicle and driver from the file header,
// speed, position and the seven sensor lamps from the track records of the
// selected channel.
#pragma once

#include <QByteArray>
#include <QColor>
#include <QString>

#include <array>

class QFrame;
class QLineEdit;
class QWidget;

namespace telemetry {

// "37  MPH" (English, speed in km/h converted and truncated) or "60  KM/H"
// (Chinese, or English with `mph` false).
QString speed_text(int kmh, bool chinese, bool mph = true);
// "%.6f" then a tab and E/W (N/S): the hemisphere letter follows the sign.
QString longitude_text(double longitude);
QString latitude_text(double latitude);
// A one-line field cannot show a tab: it shows as two blanks.
QString field_text(const QString &text);
// Colour of lamp 1..7 when its line is active; white when idle.
QColor lamp_colour(int lamp);
inline QColor idle_colour() { return QColor(Qt::white); }

} // namespace telemetry

class TTelemetryPanel {
public:
    // Fills `panel` (RzPanel1) with captions, RzEdit1..RzEdit5 and Panel1..Panel7.
    explicit TTelemetryPanel(QWidget *panel);

    // Report 31: "num" and "name"; a missing key leaves its field.
    void show_header(const QByteArray &text);
    // Report 21: ignored unless "ch" is the track id; zero values keep the fields.
    void show_track(const QByteArray &text, int track_id, bool chinese);
    void set_captions(bool chinese);
    // The English panel's speed unit (setting "speedunit"): mph or km/h.
    void set_english_mph(bool mph) { english_mph_ = mph; }
    bool english_mph() const { return english_mph_; }

    QLineEdit *edit(int n) const { return edits_[size_t(n - 1)]; } // 1..5
    QFrame *lamp(int n) const { return lamps_[size_t(n - 1)]; }    // 1..7
    static QColor lamp_shown(const QFrame *lamp);

private:
    std::array<QLineEdit *, 5> edits_{};
    std::array<QFrame *, 7> lamps_{};
    std::array<class QLabel *, 6> captions_{};
    bool english_mph_ = true;
};
