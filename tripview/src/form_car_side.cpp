// The main window's telemetry panel, map-window buttons, clip marks and the
// clip, evidence export and settings dialogs: wiring only, the work is the player's.
#include "_form_car.h"

#include "_form_clip.h"
#include "_form_export.h"
#include "_form_setup_car.h"
#include "player_manager.h"
#include "seek_bar.h"
#include "telemetry_panel.h"

#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

void TForm_car::build_side_dialogs()
{
    telemetry_ = new TTelemetryPanel(panel1_);
    clip_form_ = new TForm_clip(this);
    setup_form_ = new TForm_setup(this);
    auto button = [this](const char *name) { return findChild<QToolButton *>(QString::fromLatin1(name)); };
    connect(button("RzToolButton14"), &QToolButton::clicked, this, &TForm_car::RzToolButton14_clicked);
    connect(button("RzToolButton12"), &QToolButton::clicked, this, &TForm_car::RzToolButton12_clicked);
    connect(button("RzToolButton19"), &QToolButton::clicked, this, &TForm_car::RzToolButton19_clicked);
    connect(button("RzToolButton5"), &QToolButton::clicked, this, &TForm_car::RzToolButton5_clicked);
    connect(button("RzToolButton6"), &QToolButton::clicked, this, &TForm_car::RzToolButton6_clicked);
    connect(button("RzToolButton8"), &QToolButton::clicked, this, &TForm_car::RzToolButton8_clicked);
    connect(button("RzToolButton16"), &QToolButton::clicked, this, &TForm_car::RzToolButton16_clicked);
    connect(clip_form_, &TForm_clip::clipRequested, this, [this](int from, int to) {
        if (player_)
            player_->post_clip(from, to);
    });
    connect(clip_form_, &TForm_clip::exportRequested, this, [this](int from, int to) {
        if (!player_)
            return;
        const QString folder = player_->export_evidence(from, to);
        if (folder.isEmpty())
            return;
        if (!export_form_) // the player is set after the window is built
            export_form_ = new TForm_export(&player_->evidence(), this);
        export_form_->show_started(folder, chinese_);
    });
    connect(setup_form_, &TForm_setup::settingsConfirmed, this,
            [this](const QString &clip, const QString &snap, const QString &format) {
                if (player_)
                    player_->set_save_settings(clip, snap, format);
            });
}

// The warning needs both a player and a failed start; without a player the click is silent.
void TForm_car::RzToolButton14_clicked()
{
    if (player_ && !player_->start_map_window())
        QMessageBox::warning(this, QString(),
                             chinese_ ? QStringLiteral("无法启动地图窗口 (geoview)。")
                                      : QStringLiteral("The map window (geoview) could not be started."));
}

void TForm_car::RzToolButton12_clicked()
{
    if (player_)
        player_->map_command("setcarmove");
}
void TForm_car::RzToolButton19_clicked()
{
    if (player_)
        player_->map_command("setmapmove");
}
// The mark is kept in the player's state, not in the window. RzToolButton8_clicked() reads it back
// from there when it opens the clip dialog.
void TForm_car::RzToolButton5_clicked()
{
    if (player_)
        player_->mark_clip_start();
}
void TForm_car::RzToolButton6_clicked()
{
    if (player_)
        player_->mark_clip_end();
}

// Opens the dialog just while something is playing, with the marks as they stand at that moment;
// marks set later do not reach the pickers until it is opened again.
void TForm_car::RzToolButton8_clicked()
{
    if (player_ && player_->state().playing)
        clip_form_->open_with(player_->state().clip_start, player_->state().clip_end);
}

void TForm_car::RzToolButton16_clicked()
{
    if (!player_)
        return;
    setup_form_->set_speed_unit(telemetry_->english_mph());
    setup_form_->open_with(chinese_, player_->state().clip_folder, player_->state().snapshot_folder);
}

void TForm_car::player_headerReported(const QByteArray &text) { telemetry_->show_header(text); }

// A track record is shown together with the player's current track id and language, hence the need
// for a player.
void TForm_car::player_trackReported(const QByteArray &text)
{
    if (player_)
        telemetry_->show_track(text, player_->state().track_id, player_->state().chinese);
}

void TForm_car::player_clipMessage(const QString &text)
{
    // Not modal: playback reports keep flowing while the box is up.
    auto *box = new QMessageBox(QMessageBox::NoIcon, QString(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("clip_message"));
    // Each message makes a new box, so without this the closed ones would pile up as children of
    // the window until it is destroyed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TForm_car::player_clipProgressChanged(const QString &text) { label_clip_progress_->setText(text); }

// Beside the clip label, whole in the tooltip when the label is too short.
void TForm_car::player_snapshotSaved(const QString &text)
{
    label_clip_progress_->setText(text);
    label_clip_progress_->setToolTip(text);
}

// While a clip runs the speed buttons, play/pause and the seek bar rest:
// the clip must hold every frame of its range. Stop still cuts it short.
void TForm_car::player_clipRunningChanged(bool running)
{
    // Looked up by object name and used without a null check, so these three names must match
    // those given when the buttons were built.
    for (const char *name : {"RzToolButton1", "RzToolButton2", "RzToolButton4"})
        findChild<QToolButton *>(QString::fromLatin1(name))->setEnabled(!running);
    seek_bar_->setEnabled(!running);
}
