// The main window's keys, the line on the pictures, the seek bar's hover
// time, dropped folders and files and "Information": wiring only, every key
// is an action of the player.
#include "_form_car.h"

#include "player_manager.h"
#include "seek_bar.h"
#include "sightbox_form.h"
#include "texts.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLabel>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QShortcut>
#include <QToolTip>
#include <QVBoxLayout>

#include <functional>

namespace {
constexpr int kOnScreenMs = 1000; // how long the line on the pictures stays
} // namespace

// Needs control_ and seek_bar_ to exist, but not the player: the actions look at player_ when a
// key is pressed.
void TForm_car::build_keys()
{
    setAcceptDrops(true);
    osd_ = new QLabel(control_);
    osd_->setObjectName(QStringLiteral("osd_line"));
    osd_->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 160); padding: 3px 8px; "
                                       "font-weight: bold; }"));
    // Clicks on the line go through to the pictures under it.
    osd_->setAttribute(Qt::WA_TransparentForMouseEvents);
    osd_->hide();
    // Fires once per start; starting it again while it runs begins the full 1000 ms anew, so a
    // newer note is not hidden by the older one's time.
    osd_timer_.setSingleShot(true);
    osd_timer_.setInterval(kOnScreenMs);
    connect(&osd_timer_, &QTimer::timeout, osd_, &QWidget::hide);

    // Hovering the bar shows the time under the mouse.
    seek_bar_->setMouseTracking(true);
    connect(seek_bar_, &TSeekBar::moved, this, &TForm_car::RzProgressBar_all_hovered);

    // Turns a player method into a slot. player_ is read at the key press, not here, so a key
    // without a player does nothing and one set later is found.
    auto player = [this](void (TPlayerManager::*action)()) {
        return [this, action] {
            if (player_)
                (player_->*action)();
        };
    };
    auto layout = [this](int code) {
        return [this, code] {
            if (player_)
                player_->layout(code);
        };
    };
    // Signed seconds relative to the present place: -5 goes back, 60 goes forward.
    auto seek = [this](int seconds) {
        return [this, seconds] {
            if (player_)
                player_->seek_by(seconds);
        };
    };
    // std::function gives the lambdas, each of a type of its own, one type to share the table. The
    // table is local; connect() keeps a copy of each action.
    const struct {
        QKeySequence key;
        std::function<void()> action;
    } keys[] = {
        {QKeySequence(Qt::Key_Space), player(&TPlayerManager::play_pause)},
        {QKeySequence(Qt::Key_Left), seek(-5)},
        {QKeySequence(Qt::Key_Right), seek(5)},
        {QKeySequence(Qt::SHIFT | Qt::Key_Left), seek(-60)},
        {QKeySequence(Qt::SHIFT | Qt::Key_Right), seek(60)},
        {QKeySequence(Qt::Key_BracketLeft), player(&TPlayerManager::slower)},
        {QKeySequence(Qt::Key_BracketRight), player(&TPlayerManager::faster)},
        {QKeySequence(Qt::Key_Minus), player(&TPlayerManager::slower)}, // as VLC has them
        {QKeySequence(Qt::Key_Plus), player(&TPlayerManager::faster)},
        {QKeySequence(Qt::Key_Period), player(&TPlayerManager::step_forward)},
        {QKeySequence(Qt::Key_F), [this] { toggle_full_screen(); }},
        {QKeySequence(Qt::Key_F11), [this] { toggle_full_screen(); }},
        {QKeySequence(Qt::Key_Escape),
         [this] {
             // Escape only leaves full screen; without the test it would also enter it.
             if (full_screen_)
                 toggle_full_screen();
         }},
        {QKeySequence(Qt::Key_S), player(&TPlayerManager::snapshot)},
        {QKeySequence(Qt::Key_M), player(&TPlayerManager::toggle_sound)},
        {QKeySequence(Qt::CTRL | Qt::Key_O), [this] { RzToolButton10_clicked(); }},
        {QKeySequence(Qt::Key_1), layout(TSightboxForm::kLayout1)},
        {QKeySequence(Qt::Key_4), layout(TSightboxForm::kLayout4)},
        {QKeySequence(Qt::Key_9), layout(TSightboxForm::kLayout9)},
        {QKeySequence(Qt::Key_0), layout(TSightboxForm::kLayout16)},
        {QKeySequence(Qt::Key_F1), [this] { show_keys(); }},
    };
    for (const auto &k : keys) {
        auto *shortcut = new QShortcut(k.key, this);
        // A held key fires again and again, so holding Left keeps stepping back by 5 seconds.
        shortcut->setAutoRepeat(true);
        connect(shortcut, &QShortcut::activated, this, k.action);
    }
}

void TForm_car::show_keys()
{
    QString rows;
    // Each line is a key, a tab and its meaning. value() gives an empty text for a missing cell,
    // so a line without a tab still makes a row. The cells are escaped because the box reads them
    // as rich text.
    for (const QString &line : keys_help(chinese_).split('\n')) {
        const QStringList cells = line.split('\t');
        rows += QStringLiteral("<tr><td><b>%1</b></td><td>&nbsp;&nbsp;%2</td></tr>")
                    .arg(cells.value(0).toHtmlEscaped(), cells.value(1).toHtmlEscaped());
    }
    auto *box = new QMessageBox(QMessageBox::NoIcon, chinese_ ? QStringLiteral("按键") : QStringLiteral("Keys"),
                                QStringLiteral("<table>%1</table>").arg(rows), QMessageBox::Ok, this);
    box->setObjectName(QStringLiteral("keys_message"));
    box->setTextFormat(Qt::RichText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // open() returns at once, so the box lives on the heap and deletes itself when closed.
    box->open();
}

void TForm_car::player_onScreenNote(const QString &text)
{
    osd_->setText(text);
    // The label is in no layout, so it has to be fitted to each new text by hand.
    osd_->adjustSize();
    osd_->move(8, 8);
    // Keeps the line above its sibling widgets in control_, which could otherwise cover it.
    osd_->raise();
    osd_->show();
    osd_timer_.start();
}

void TForm_car::RzProgressBar_all_hovered(int x)
{
    if (!player_)
        return;
    // The bar's width goes along so that the column can be scaled to a time; an empty answer means
    // there is no time to show, and a tip still up is taken down.
    const QString time = player_->time_at(x, seek_bar_->width());
    // The bar's own tip is set too, so the one Qt shows after a rest of the mouse agrees with the
    // one shown here at once.
    seek_bar_->setToolTip(time);
    if (time.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(seek_bar_->mapToGlobal(QPoint(x, -28)), time, seek_bar_);
}

void TForm_car::RzToolButton13_clicked()
{
    if (!player_)
        return;
    // Qt::Window makes it a window of its own although it has a parent, which still deletes it if
    // it is open when the main window goes. Each click opens another one, with the text as it is
    // at that moment.
    auto *box = new QWidget(this, Qt::Window);
    box->setObjectName(QStringLiteral("info_window"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(texts(chinese_).info);
    auto *text = new QPlainTextEdit(player_->information(), box);
    text->setObjectName(QStringLiteral("info_text"));
    text->setReadOnly(true);
    // Unwrapped lines in a fixed-width font keep columns of text aligned.
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    auto *lay = new QVBoxLayout(box);
    lay->addWidget(text);
    box->resize(760, 420);
    box->show();
}

void TForm_car::RzToolButton10_clicked()
{
    if (!player_)
        return;
    // Not modal: playback goes on behind the chooser.
    auto *dialog = new QFileDialog(this, texts(chinese_).folder, player_->recpath());
    dialog->setObjectName(QStringLiteral("folder_dialog"));
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Emitted only when a folder is accepted, so closing the chooser changes nothing. player_ is
    // tested again because this runs long after the click.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &folder) {
        if (player_)
            player_->choose_folder(folder);
    });
    dialog->open();
}

void TForm_car::dragEnterEvent(QDragEnterEvent *e)
{
    // urls() is empty for a drag without links, so the size is tested before first(). One local
    // file or folder is taken; two files or a web link are not, and Qt then sends no drop for
    // them.
    const QList<QUrl> urls = e->mimeData()->urls();
    if (urls.size() == 1 && urls.first().isLocalFile())
        e->acceptProposedAction();
}

void TForm_car::dropEvent(QDropEvent *e)
{
    // Tested again, now with player_, which the drag's entry does not look at: a drop without a
    // player is left unaccepted.
    const QList<QUrl> urls = e->mimeData()->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile() || !player_)
        return;
    e->acceptProposedAction();
    player_->open_path(urls.first().toLocalFile());
}
