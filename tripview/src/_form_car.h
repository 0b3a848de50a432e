// TForm_car, the main window: record tree, player control, telemetry panel,
// transport bar and the column of buttons. It only wires its controls to the
// player (TPlayerManager) and shows what the player tells it.
#pragma once

#include "coverage_timeline.h"
#include "record_tree.h"

#include <QList>
#include <QPointer>
#include <QRect>
#include <QTimer>
#include <QWidget>

class QLabel;
class QSlider;
class QSplitter;
class QVBoxLayout;
class QToolButton;
class QTreeWidget;
class QTreeWidgetItem;
class TPlayerManager;
class TSeekBar;
class TSightboxForm;
class TTelemetryPanel;
class TForm_clip;
class TForm_export;
class TForm_setup;

class TForm_car : public QWidget {
    Q_OBJECT
public:
    // `control` becomes SightboxForm1, a child of this window.
    explicit TForm_car(TSightboxForm *control, QWidget *parent = nullptr);

    void set_player(TPlayerManager *player) { player_ = player; }
    // Texts and pictures of the language ("lang" of playset.ini).
    void set_language(bool chinese);
    TSightboxForm *control() const { return control_; }
    bool full_screen() const { return full_screen_; }
    TTelemetryPanel *telemetry() const { return telemetry_; }
    TForm_clip *clip_form() const { return clip_form_; }
    TForm_setup *setup_form() const { return setup_form_; }
    // The place directly under the seek bar, as wide as the transport bar and
    // empty unless filled: `widget` (owned by the window from then on)
    // replaces what stood there; nullptr empties it.
    void set_timeline_widget(QWidget *widget);
    QVBoxLayout *timeline_slot() const { return timeline_slot_; }
    TCoverageTimeline *coverage_timeline() const { return coverage_.data(); }
    TForm_export *export_form() const { return export_form_; }
    // The window's place and its splitters as text for the settings file,
    // and back (empty texts leave the first layout).
    QByteArray window_geometry() const;
    QByteArray splitter_state() const;
    void restore_layout(const QByteArray &geometry, const QByteArray &splitters);

signals:
    // The window is closing (before the player shuts down): time to save its layout.
    void closing();

public slots:
    void toggle_full_screen();
    // Slots for the player's signals.
    void player_folderListed(const QString &root, const QList<TRecordEntry> &records);
    void player_playPictureChanged(int picture);
    void player_speedTextChanged(const QString &text);
    void player_seekBarChanged(int value);
    void player_clockChanged(const QString &clock, const QString &from, const QString &to);
    void player_hourWindowPictureChanged(int picture);
    void player_soundChanged(int picture, int volume_bar);
    void player_clipLabelChanged(const QString &text);
    void player_telemetryCleared();
    void player_headerReported(const QByteArray &text);
    void player_trackReported(const QByteArray &text);
    void player_clipMessage(const QString &text);
    void player_openMessage(const QString &text);
    void player_clockNote(const QString &text);
    void player_clipProgressChanged(const QString &text);
    void player_snapshotSaved(const QString &text);
    void player_clipRunningChanged(bool running);
    void player_onScreenNote(const QString &text);
    // F1: the keys in a box.
    void show_keys();

protected:
    void closeEvent(QCloseEvent *e) override;
    void dragEnterEvent(QDragEnterEvent *e) override;
    void dropEvent(QDropEvent *e) override;

private slots:
    void RzTreeView1_itemDoubleClicked(QTreeWidgetItem *item, int column);
    void RzToolButton10_clicked();
    void RzToolButton11_clicked();
    void RzToolButton13_clicked();
    void RzToolButton1_clicked();
    void RzToolButton2_clicked();
    void RzToolButton3_clicked();
    void RzToolButton4_clicked();
    void RzToolButton7_clicked();
    void RzToolButton15_clicked();
    void RzToolButton17_clicked();
    void RzToolButton20_clicked();
    void RzToolButton22_clicked();
    void RzToolButton21_clicked();
    void RzToolButton25_clicked();
    void RzToolButton23_clicked();
    void RzToolButton24_clicked();
    void RzTrackBar1_valueChanged(int value);
    void RzProgressBar_all_pressed(int x);
    void RzProgressBar_all_moved(int x);
    void RzProgressBar_all_released(int x);
    void RzProgressBar_all_left();
    void RzProgressBar_all_hovered(int x);
    void SightboxForm1_clicked();
    void SightboxForm1_doubleClicked();
    // Side column: map window and clips (form_car_side.cpp).
    void RzToolButton14_clicked();
    void RzToolButton12_clicked();
    void RzToolButton19_clicked();
    void RzToolButton5_clicked();
    void RzToolButton6_clicked();
    void RzToolButton8_clicked();
    void RzToolButton16_clicked();

private:
    // The first sizes of the columns and rows (those of the fixed window it was).
    static constexpr int kTreeWidth = 216, kControlWidth = 568, kSideWidth = 110;
    static constexpr int kTreeHeight = 300, kPanelHeight = 196;

    QToolButton *tool_button(QWidget *parent, const char *name, QRect geometry);
    void build_tree_and_panels();
    void build_side_column();
    void build_transport_bar();
    // Rows and columns (form_car_layout.cpp).
    void build_layout();
    void wire_controls();
    void build_side_dialogs();
    // Keys, the line on the pictures, hover and drop (form_car_keys.cpp).
    void build_keys();

    // Null until set_player(), so code reached from a click checks it first.
    TPlayerManager *player_ = nullptr;
    TSightboxForm *control_;
    bool full_screen_ = false;

    QTreeWidget *tree_ = nullptr;
    QWidget *panel1_ = nullptr, *panel2_ = nullptr, *panel3_ = nullptr, *panel4_ = nullptr;
    QSplitter *splitter_main_ = nullptr; // tree column | pictures | side column
    QSplitter *splitter_left_ = nullptr; // tree over the telemetry panel
    QVBoxLayout *timeline_slot_ = nullptr;
    QPointer<TCoverageTimeline> coverage_; // null once another widget took its slot
    QRect normal_geometry_; // the window's place and the columns before full screen
    QByteArray normal_splitters_;
    TSeekBar *seek_bar_ = nullptr;
    QLabel *label1_ = nullptr, *label2_ = nullptr, *label3_ = nullptr;
    QLabel *label_speed_ = nullptr, *label_cut_ = nullptr;
    QLabel *image1_ = nullptr, *image2_ = nullptr;
    QSlider *volume_ = nullptr;
    QLabel *label_clip_progress_ = nullptr;
    TTelemetryPanel *telemetry_ = nullptr;
    TForm_clip *clip_form_ = nullptr;
    TForm_setup *setup_form_ = nullptr;
    TForm_export *export_form_ = nullptr; // "Export evidence…" (form_car_side.cpp)
    bool chinese_ = false;
    // A note in Label1 for a moment; the clock that came meanwhile follows it.
    QTimer note_timer_;
    QString clock_text_ = QStringLiteral("00:00:00");
    // The line on the pictures: what a key or a seek did, for a second.
    QLabel *osd_ = nullptr;
    QTimer osd_timer_;
};
