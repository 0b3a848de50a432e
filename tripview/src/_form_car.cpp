/*
 * Creates the window's widgets, forwards what the user does with them to the player, and writes
 * what the player reports back into them. The constructor builds the widgets, then connects them;
 * buttons are found again by object name with findChild, so each name has to match wherever it is
 * used. Handlers for user input test player_ first, as it stays null until set_player is called.
 * The player_ slots in turn set texts, icons and values. The language flag decides texts that are
 * made later, and clock_text_ with note_timer_ lets a short note share one label with the clock.
 */
#include "_form_car.h"

#include "image_list.h"
#include "player_manager.h"
#include "seek_bar.h"
#include "sightbox_form.h"
#include "texts.h"
#include "transport.h"

#include <QCloseEvent>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QSlider>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// The first size of the window; from then on the remembered one.
constexpr QSize kClient(894, 577);
// Side in pixels of a transport button; the side column adds to it, giving 40 by 36.
constexpr int kButton = 32;
constexpr int kNoteMs = 2500; // how long a note stands in place of the clock

// The parent owns the frame, so callers keep plain pointers and nothing here deletes it.
QFrame *panel(QWidget *parent, const char *name)
{
    auto *p = new QFrame(parent);
    p->setObjectName(QString::fromLatin1(name));
    p->setFrameShape(QFrame::StyledPanel);
    return p;
}

// Callers that pass an empty QRect() set a fixed size right afterwards; the rectangle matters for
// labels that stand at fixed places.
QLabel *label(QWidget *parent, const char *name, QRect geometry, const QString &text,
              Qt::Alignment align = Qt::AlignCenter)
{
    auto *l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setAlignment(align);
    return l;
}
} // namespace

// `control` must not be null, since build_tree_and_panels reparents it without a test. player_ is
// still null throughout construction.
TForm_car::TForm_car(TSightboxForm *control, QWidget *parent) : QWidget(parent), control_(control)
{
    setObjectName(QStringLiteral("Form_car"));
    setWindowTitle(window_title());
    // Tool tips show over this window also while another one has the focus.
    setAttribute(Qt::WA_AlwaysShowToolTips);
    // The three builders come before wire_controls, which connects tree_, seek_bar_ and volume_
    // directly and looks the buttons up by name; a widget created after it would stay unconnected.
    build_tree_and_panels();
    build_side_column();
    build_transport_bar();
    build_layout();
    wire_controls();
    build_side_dialogs();
    build_keys();
    resize(kClient);
    // The coverage timeline under the seek bar (coverage_timeline.h): a click
    // seeks. The window starts taller by its height, so the old places stay.
    coverage_ = new TCoverageTimeline(this);
    coverage_->setObjectName(QStringLiteral("CoverageTimeline"));
    set_timeline_widget(coverage_);
    // The lambda reads player_ at the time of the click, so a player set after construction is
    // used, and clicks before that do nothing.
    connect(coverage_, &TCoverageTimeline::seekRequested, this, [this](int second) {
        if (player_)
            player_->seek_second(second);
    });
    // QSize adds per component: the width stays 894 and only the height grows, from 577 by the
    // timeline's size hint.
    resize(kClient + QSize(0, coverage_->sizeHint().height()));
}

// `geometry` is relative to `parent`, which owns the button. findChild searches all levels below
// the window, so buttons nested in inner panels are found by this name too.
QToolButton *TForm_car::tool_button(QWidget *parent, const char *name, QRect geometry)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(geometry);
    b->setIconSize(QSize(24, 24));
    b->setAutoRaise(true);
    // Keys belong to the player (Space plays), not to the button last clicked.
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}

void TForm_car::build_tree_and_panels()
{
    tree_ = new QTreeWidget(this);
    tree_->setObjectName(QStringLiteral("RzTreeView1"));
    tree_->setHeaderHidden(true);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without sorting, the rows keep the order in which the player lists the records.
    tree_->setSortingEnabled(false);
    tree_->setMinimumSize(120, 80);

    // The telemetry panel's place (filled by the telemetry view, whose
    // fields stand at fixed places).
    panel1_ = panel(this, "RzPanel1");
    // A minimum, not a fixed size: the panel may grow, but below this size fields at fixed places
    // would be cut off.
    panel1_->setMinimumSize(kTreeWidth, kPanelHeight);

    // From here on the window owns the picture control and deletes it with its other children.
    control_->setParent(this);
    control_->setMinimumSize(160, 120);
}

void TForm_car::build_side_column()
{
    panel3_ = panel(this, "RzPanel3");
    panel3_->setFixedWidth(kSideWidth);
    // This gives 330. The last button row starts at 60 + 4 * 44 = 236 and ends at 272, while the
    // lower caption takes 285 to 325, so the two do not touch even at the least height.
    panel3_->setMinimumHeight(60 + 5 * 44 + 50); // the buttons and the lower caption
    image1_ = label(panel3_, "Image1", QRect(5, 5, 100, 40), QString());
    // The position given here does not last: the layout below places both captions, and only their
    // 100 by 40 size is kept.
    image2_ = label(panel3_, "Image2", QRect(5, 451, 100, 40), QString());
    // The captions keep to the top and the bottom of the column; the buttons
    // stand at their places below the upper one.
    auto *captions = new QVBoxLayout(panel3_);
    // Only the captions join this layout. The buttons are plain children of the panel, so the
    // layout neither moves them nor counts their height, which is why the panel needs its own
    // minimum.
    captions->setContentsMargins(5, 5, 5, 5);
    for (QLabel *caption : {image1_, image2_}) {
        caption->setFixedSize(100, 40);
        captions->addWidget(caption);
        if (caption == image1_)
            captions->addStretch(1);
    }
    struct Place {
        const char *name;
        int column, row;
        // The sign selects the picture set: zero and above is a side picture, below zero is a
        // transport picture with its number negated. A transport picture numbered 0 could not be
        // written this way, as it would be read as side picture 0.
        int picture;
    };
    static const Place places[] = {
        {"RzToolButton10", 0, 0, image_list::kSideFolder},    {"RzToolButton11", 1, 0, image_list::kSideDisk},
        {"RzToolButton14", 0, 1, image_list::kSideMapWindow}, {"RzToolButton13", 1, 1, image_list::kSideInfo},
        {"RzToolButton12", 0, 2, image_list::kSideCarMove},   {"RzToolButton19", 1, 2, image_list::kSideMapMove},
        {"RzToolButton5", 0, 3, -image_list::kClipStart},     {"RzToolButton6", 1, 3, -image_list::kClipEnd},
        {"RzToolButton8", 0, 4, -image_list::kClip},          {"RzToolButton16", 1, 4, -image_list::kSetup},
    };
    for (const Place &p : places) {
        // Cells are 48 by 44 and buttons 40 by 36, which leaves 8 pixels between them.
        // RzToolButton16 at column 1, row 4 lands at x = 62, y = 236 and ends at x = 102, inside
        // the column's width.
        QToolButton *b = tool_button(panel3_, p.name,
                                     QRect(14 + p.column * 48, 60 + p.row * 44, kButton + 8, kButton + 4));
        b->setIcon(p.picture >= 0 ? image_list::side(p.picture) : image_list::transport(-p.picture));
    }
}

// The clock labels and the seek bar get sizes but no places here, while the controls on the inner
// panel4_ stand at absolute places.
void TForm_car::build_transport_bar()
{
    // panel2_ is declared as a plain QWidget, so the frame shape is set through this QFrame
    // pointer first.
    QFrame *bar = panel(this, "RzPanel2");
    bar->setFrameShape(QFrame::NoFrame); // its rows reach the window's edges
    panel2_ = bar;
    label2_ = label(panel2_, "Label2", QRect(), QStringLiteral("00:00:00"));
    label2_->setFixedSize(58, 18);
    seek_bar_ = new TSeekBar(panel2_);
    seek_bar_->setObjectName(QStringLiteral("RzProgressBar_all"));
    seek_bar_->setFixedHeight(14);
    seek_bar_->setMinimumWidth(200);
    // The bar's value counts in steps of its letter width; drawn at any width.
    seek_bar_->setRange(0, transport::kBarMax);
    seek_bar_->setValue(0);
    label3_ = label(panel2_, "Label3", QRect(), QStringLiteral("00:59:59"));
    label3_->setFixedSize(58, 18);
    // Wide enough for a note about a seek onto unrecorded time.
    label1_ = label(panel2_, "Label1", QRect(), QStringLiteral("00:00:00"));
    label1_->setFixedSize(320, 16);

    panel4_ = panel(panel2_, "RzPanel4");
    // 3 pixels above, a 32-pixel button and 3 below.
    panel4_->setFixedHeight(38);
    // The rightmost label ends at 766 + 120 = 886, so at this width no control is cut off.
    panel4_->setMinimumWidth(kClient.width());
    struct Place {
        const char *name;
        int x;
        int picture;
    };
    // The gaps in x hold the other controls: the speed label takes 144 to 208, between buttons
    // ending at 140 and starting at 214, and the volume slider 288 to 378, between 284 and 384.
    // Moving a button means checking these too.
    static const Place places[] = {
        {"RzToolButton1", 6, image_list::kSlower},        {"RzToolButton2", 40, image_list::kPlay},
        {"RzToolButton3", 74, image_list::kStop},         {"RzToolButton4", 108, image_list::kFaster},
        {"RzToolButton7", 214, image_list::kSnapshot},    {"RzToolButton15", 252, image_list::kSoundOn},
        {"RzToolButton17", 384, image_list::kHourWindow}, {"RzToolButton20", 428, image_list::kLayout1},
        {"RzToolButton22", 462, image_list::kLayout4},    {"RzToolButton21", 496, image_list::kLayout9},
        {"RzToolButton25", 530, image_list::kLayout16},   {"RzToolButton23", 564, image_list::kLayoutAuto},
        {"RzToolButton24", 604, image_list::kFullScreen},
    };
    for (const Place &p : places)
        tool_button(panel4_, p.name, QRect(p.x, 3, kButton, kButton))->setIcon(image_list::transport(p.picture));
    label_speed_ = label(panel4_, "Label_speed", QRect(144, 3, 64, 32), QStringLiteral("1X"));
    volume_ = new QSlider(Qt::Horizontal, panel4_);
    volume_->setObjectName(QStringLiteral("RzTrackBar1"));
    volume_->setGeometry(288, 8, 90, 22);
    volume_->setRange(0, 10);
    // Set before wire_controls connects the slider, so this first value is not sent to the player
    // as a change by the user.
    volume_->setValue(10);
    // Without focus the slider cannot take the arrow keys away from the window.
    volume_->setFocusPolicy(Qt::NoFocus);
    label_cut_ = label(panel4_, "Label_cut", QRect(644, 3, 120, 32), QString(), Qt::AlignLeft | Qt::AlignVCenter);
    label_clip_progress_ = label(panel4_, "Label_clip_progress", QRect(766, 3, 120, 32), QString(),
                                 Qt::AlignLeft | Qt::AlignVCenter);
}

void TForm_car::wire_controls()
{
    note_timer_.setSingleShot(true);
    note_timer_.setInterval(kNoteMs);
    // The text is read when the timer fires, not when the note began, so the label returns to the
    // latest clock.
    connect(&note_timer_, &QTimer::timeout, this, [this] { label1_->setText(clock_text_); });
    // A name that matches no button yields null; connect then only prints a warning at run time
    // and the button stays dead, so check these strings when renaming.
    auto button = [this](const char *name) { return findChild<QToolButton *>(QString::fromLatin1(name)); };
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, &TForm_car::RzTreeView1_itemDoubleClicked);
    connect(button("RzToolButton10"), &QToolButton::clicked, this, &TForm_car::RzToolButton10_clicked);
    connect(button("RzToolButton11"), &QToolButton::clicked, this, &TForm_car::RzToolButton11_clicked);
    connect(button("RzToolButton13"), &QToolButton::clicked, this, &TForm_car::RzToolButton13_clicked);
    connect(button("RzToolButton1"), &QToolButton::clicked, this, &TForm_car::RzToolButton1_clicked);
    connect(button("RzToolButton2"), &QToolButton::clicked, this, &TForm_car::RzToolButton2_clicked);
    connect(button("RzToolButton3"), &QToolButton::clicked, this, &TForm_car::RzToolButton3_clicked);
    connect(button("RzToolButton4"), &QToolButton::clicked, this, &TForm_car::RzToolButton4_clicked);
    connect(button("RzToolButton7"), &QToolButton::clicked, this, &TForm_car::RzToolButton7_clicked);
    connect(button("RzToolButton15"), &QToolButton::clicked, this, &TForm_car::RzToolButton15_clicked);
    connect(button("RzToolButton17"), &QToolButton::clicked, this, &TForm_car::RzToolButton17_clicked);
    connect(button("RzToolButton20"), &QToolButton::clicked, this, &TForm_car::RzToolButton20_clicked);
    connect(button("RzToolButton22"), &QToolButton::clicked, this, &TForm_car::RzToolButton22_clicked);
    connect(button("RzToolButton21"), &QToolButton::clicked, this, &TForm_car::RzToolButton21_clicked);
    connect(button("RzToolButton25"), &QToolButton::clicked, this, &TForm_car::RzToolButton25_clicked);
    connect(button("RzToolButton23"), &QToolButton::clicked, this, &TForm_car::RzToolButton23_clicked);
    connect(button("RzToolButton24"), &QToolButton::clicked, this, &TForm_car::RzToolButton24_clicked);
    connect(volume_, &QSlider::valueChanged, this, &TForm_car::RzTrackBar1_valueChanged);
    connect(seek_bar_, &TSeekBar::pressed, this, &TForm_car::RzProgressBar_all_pressed);
    connect(seek_bar_, &TSeekBar::moved, this, &TForm_car::RzProgressBar_all_moved);
    connect(seek_bar_, &TSeekBar::released, this, &TForm_car::RzProgressBar_all_released);
    connect(seek_bar_, &TSeekBar::left, this, &TForm_car::RzProgressBar_all_left);
    connect(control_, &TSightboxForm::clicked, this, &TForm_car::SightboxForm1_clicked);
    connect(control_, &TSightboxForm::doubleClicked, this, &TForm_car::SightboxForm1_doubleClicked);
}

// The builders give the buttons no tips and the captions no pictures; this call supplies both. The
// flag is kept for texts made later, such as the mark on damaged records, so rows already in the
// tree keep their old wording until the next listing.
void TForm_car::set_language(bool chinese)
{
    chinese_ = chinese;
    const TTexts &t = texts(chinese);
    struct Tip {
        const char *name;
        const QString *text;
    };
    const Tip tips[] = {
        {"RzToolButton1", &t.slower},       {"RzToolButton2", &t.play_pause},  {"RzToolButton3", &t.stop},
        {"RzToolButton4", &t.faster},       {"RzToolButton7", &t.snapshot},    {"RzToolButton15", &t.sound},
        {"RzToolButton17", &t.hour_window}, {"RzToolButton20", &t.layout1},    {"RzToolButton22", &t.layout4},
        {"RzToolButton21", &t.layout9},     {"RzToolButton25", &t.layout16},   {"RzToolButton23", &t.layout_auto},
        {"RzToolButton24", &t.full_screen}, {"RzToolButton10", &t.folder},     {"RzToolButton11", &t.disk},
        {"RzToolButton13", &t.info},        {"RzToolButton14", &t.map_window}, {"RzToolButton12", &t.car_move},
        {"RzToolButton19", &t.map_move},    {"RzToolButton16", &t.setup},      {"RzToolButton5", &t.clip_start},
        {"RzToolButton6", &t.clip_end},     {"RzToolButton8", &t.clip},
    };
    // A name without a button is passed over, so the table may hold more entries than the window
    // has buttons.
    for (const Tip &tip : tips)
        if (auto *b = findChild<QToolButton *>(QString::fromLatin1(tip.name)))
            b->setToolTip(*tip.text);
    volume_->setToolTip(t.volume);
    // The caption is a picture made from the text at the label's size, so it has to be made anew
    // for each language, after build_side_column has fixed that size.
    image1_->setPixmap(image_list::caption(t.source_caption, image1_->size()));
    image2_->setPixmap(image_list::caption(t.gps_caption, image2_->size()));
}

// ---- controls -> player ------------------------------------------------------

void TForm_car::RzTreeView1_itemDoubleClicked(QTreeWidgetItem *item, int)
{
    // The record's name comes from the item's hidden data, not from its text, which may carry a
    // mark for damage. The folder row has no such data, so it passes an empty string.
    if (player_ && item)
        player_->open_record(item->data(0, Qt::UserRole).toString());
}

void TForm_car::RzToolButton11_clicked()
{
    // This box holds the handler until it is closed, unlike the one in player_openMessage. When
    // the player returns true, nothing is shown here.
    if (player_ && !player_->list_removable())
        QMessageBox::information(this, QString(), no_removable_disk(chinese_));
}

void TForm_car::RzToolButton1_clicked()
{
    // The handler does not touch the speed label; player_speedTextChanged does so when the player
    // reports the new text.
    if (player_)
        player_->slower();
}
void TForm_car::RzToolButton2_clicked()
{
    if (player_)
        player_->play_pause();
}
void TForm_car::RzToolButton3_clicked()
{
    if (player_)
        player_->stop();
}
void TForm_car::RzToolButton4_clicked()
{
    if (player_)
        player_->faster();
}
void TForm_car::RzToolButton7_clicked()
{
    if (player_)
        player_->snapshot();
}
void TForm_car::RzToolButton15_clicked()
{
    // The icon and the slider follow through player_soundChanged, not from here.
    if (player_)
        player_->toggle_sound();
}
void TForm_car::RzToolButton17_clicked()
{
    if (player_)
        player_->toggle_hour_window();
}
// Button numbers do not follow the order of the layouts: 20, 22, 21, 25 and 23 choose 1, 4, 9, 16
// and automatic.
void TForm_car::RzToolButton20_clicked()
{
    if (player_)
        player_->layout(TSightboxForm::kLayout1);
}
void TForm_car::RzToolButton22_clicked()
{
    if (player_)
        player_->layout(TSightboxForm::kLayout4);
}
void TForm_car::RzToolButton21_clicked()
{
    if (player_)
        player_->layout(TSightboxForm::kLayout9);
}
void TForm_car::RzToolButton25_clicked()
{
    if (player_)
        player_->layout(TSightboxForm::kLayout16);
}
void TForm_car::RzToolButton23_clicked()
{
    if (player_)
        player_->layout(TSightboxForm::kLayoutAuto);
}
// Full screen concerns the window alone, so this works without a player.
void TForm_car::RzToolButton24_clicked() { toggle_full_screen(); }
void TForm_car::RzTrackBar1_valueChanged(int value)
{
    if (player_)
        player_->volume_changed(value);
}
// The position is left out on purpose of the interface: seek_press takes none, and the release
// brings its own x, so a press without any movement still ends with a position.
void TForm_car::RzProgressBar_all_pressed(int)
{
    if (player_)
        player_->seek_press();
}
void TForm_car::RzProgressBar_all_moved(int x)
{
    // x is in pixels and means something only together with the bar's width, which changes with
    // the window; the current width is therefore sent with each event.
    if (player_)
        player_->seek_move(x, seek_bar_->width());
}
void TForm_car::RzProgressBar_all_released(int x)
{
    if (player_)
        player_->seek_release(x, seek_bar_->width());
}
void TForm_car::RzProgressBar_all_left()
{
    if (player_)
        player_->seek_leave();
}
void TForm_car::SightboxForm1_clicked()
{
    if (player_)
        player_->picture_clicked();
}
void TForm_car::SightboxForm1_doubleClicked()
{
    if (player_)
        player_->picture_double_clicked();
}

void TForm_car::closeEvent(QCloseEvent *e)
{
    if (full_screen_) // the place and columns kept are those of the window
        toggle_full_screen();
    // Directly connected slots finish inside this emit, so they see the window out of full screen
    // and the player not yet shut down.
    emit closing();
    if (player_)
        player_->shutdown();
    // The close is accepted in every case; nothing above can refuse it.
    e->accept();
}

// ---- player -> controls ------------------------------------------------------

void TForm_car::player_folderListed(const QString &root, const QList<TRecordEntry> &records)
{
    // This deletes the old items, so no item pointer may be kept from one listing to the next.
    tree_->clear();
    QTreeWidgetItem *parent = nullptr;
    // With an empty root there is no folder row and the records stand at the top level.
    if (!root.isEmpty()) {
        parent = new QTreeWidgetItem(tree_, QStringList(root));
    }
    for (const TRecordEntry &r : records) {
        const QString text = r.damaged
                                 ? r.label + (chinese_ ? QStringLiteral(" (已损坏)") : QStringLiteral(" (damaged)"))
                                 : r.label;
        auto *item = parent ? new QTreeWidgetItem(parent, QStringList(text))
                            : new QTreeWidgetItem(tree_, QStringList(text));
        // The plain name goes into hidden data for the double click to read, since the shown text
        // is a label and may have a mark added.
        item->setData(0, Qt::UserRole, r.name);
        // A damaged row is only coloured as disabled. Truly disabling the item would stop its
        // double click from being reported.
        if (r.damaged) {
            // A double click says why (the player refuses it with a message).
            item->setForeground(0, palette().brush(QPalette::Disabled, QPalette::Text));
            item->setToolTip(0, r.name);
        }
    }
    if (parent)
        parent->setExpanded(true);
}

void TForm_car::player_playPictureChanged(int picture)
{
    // `picture` is a number from the transport set. The button is used without a test, so its name
    // must stay the one given in build_transport_bar.
    findChild<QToolButton *>(QStringLiteral("RzToolButton2"))->setIcon(image_list::transport(picture));
}

void TForm_car::player_speedTextChanged(const QString &text) { label_speed_->setText(text); }

// The value is in steps from 0 to transport::kBarMax, whereas the way back to the player uses
// pixels and the bar's width.
void TForm_car::player_seekBarChanged(int value) { seek_bar_->setValue(value); }

void TForm_car::player_clockChanged(const QString &clock, const QString &from, const QString &to)
{
    // An empty clock leaves the shown time alone while the two end labels still change.
    if (!clock.isEmpty()) {
        // Stored even while a note is showing. If a clock comes 1000 ms into a note, the label
        // stays as it is and the timer shows the stored text at 2500 ms.
        clock_text_ = clock;
        if (!note_timer_.isActive())
            label1_->setText(clock);
    }
    label2_->setText(from);
    label3_->setText(to);
}

void TForm_car::player_clockNote(const QString &text)
{
    label1_->setText(text);
    // Starting a running timer restarts it: a second note 2000 ms after the first stays until 4500
    // ms, not 2500.
    note_timer_.start();
}

void TForm_car::player_openMessage(const QString &text)
{
    // Not modal, like the clip messages: the window goes on working.
    auto *box = new QMessageBox(QMessageBox::Warning, QString(), text, QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("open_message"));
    // open() returns at once, so the box has to outlive this call; with this attribute it deletes
    // itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void TForm_car::player_hourWindowPictureChanged(int picture)
{
    findChild<QToolButton *>(QStringLiteral("RzToolButton17"))->setIcon(image_list::transport(picture));
}

void TForm_car::player_soundChanged(int picture, int volume_bar)
{
    findChild<QToolButton *>(QStringLiteral("RzToolButton15"))->setIcon(image_list::transport(picture));
    // A negative volume_bar means that only the icon changes and the slider stays where it is.
    if (volume_bar >= 0) {
        // setValue emits valueChanged just as a drag does. Without the blocker, the player's own
        // report would go back to it through RzTrackBar1_valueChanged as if the user had moved the
        // slider.
        const QSignalBlocker block(volume_);
        volume_->setValue(volume_bar);
    }
}

void TForm_car::player_clipLabelChanged(const QString &text) { label_cut_->setText(text); }

void TForm_car::player_telemetryCleared()
{
    // The fields are found by type, so any line edit added below panel1_ is cleared as well,
    // without a list to maintain; other kinds of widget are left alone.
    for (QLineEdit *edit : panel1_->findChildren<QLineEdit *>())
        edit->clear();
}
