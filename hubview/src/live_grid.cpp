/*
 * Shows camera pictures in a square grid of cells and reports which streams are no longer shown. A
 * wake from the picture store is queued to the window thread, where pictures_came() refreshes at
 * once or lets pace_ hold the refresh back; refresh() then has each cell take and scale its own
 * picture. A second, slower timer runs the same refresh, so a silent camera is noticed although no
 * wake comes. Streams are not closed here: release() emits a signal once no cell shows the camera
 * or file, so a cell must be changed or removed before it is called.
 */
#include "live_grid.h"

#include "cached_paint.h"

#include <QCoreApplication>
#include <QKeyEvent>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGridLayout>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include <cmath>

namespace {
// Pictures are taken when the store says one came, at most once in this
// time: a picture after a pause is drawn at once, and the grid paints at
// most 50 times a second however many cells show something (twice the
// cameras' usual 25 per second, so no picture is replaced before it was
// drawn).
constexpr int kRefreshMs = 20;
// While some cell shows something, a silent camera is looked for this often.
constexpr int kLossCheckMs = 200;
} // namespace

TLiveCell::TLiveCell(int index, QWidget *parent)
    : QWidget(parent), index_(index), title_(new TOverlayLabel(this)), no_video_(new TOverlayLabel(tr("no video"), this)),
      loss_label_(new TOverlayLabel(tr("video loss"), this)),
      reconnect_label_(new TOverlayLabel(tr("reconnecting"), this)), close_(new TOverlayButton(this))
{
    reconnect_label_->setStyleSheet(QStringLiteral("color: rgb(240,200,80); background: rgba(0,0,0,140);"));
    reconnect_label_->setAlignment(Qt::AlignCenter);
    reconnect_label_->hide();
    setMinimumSize(80, 60);
    // Qt no longer clears the background with this set, so paintEvent() has to fill every pixel of
    // the cell itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    title_->setStyleSheet(QStringLiteral("color: white; background: rgba(0,0,0,120);"));
    no_video_->setStyleSheet(QStringLiteral("color: gray;"));
    no_video_->setAlignment(Qt::AlignCenter);
    loss_label_->setStyleSheet(QStringLiteral("color: rgb(230,120,120); background: transparent;"));
    loss_label_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    loss_label_->hide();
    close_->setText(QStringLiteral("×"));
    close_->setToolTip(tr("Close"));
    connect(close_, &QToolButton::clicked, this, [this] { emit close_clicked(index_); });
    // Runs the same reset as emptying a cell later, which hides the title, the close button and
    // "no video".
    set_camera(0, QString());
}

// Drops everything that belonged to the previous stream, so neither its picture nor its loss,
// recording or reconnecting mark shows under the new title. The caller has to release the previous
// stream itself.
void TLiveCell::set_camera(int cam_id, const QString &title, int file_id)
{
    cam_id_ = cam_id;
    recording_ = false;
    file_id_ = cam_id ? file_id : 0;
    frame_ = TYuvFrame{};
    image_ = QImage();
    image_serial_ = 0;
    // Only live video can be lost: a recorded file pauses and ends.
    if (cam_id && !file_id_)
        loss_.start();
    else
        loss_.stop();
    lost_ = false;
    loss_label_->hide();
    reconnecting_ = false;
    reconnect_label_->hide();
    title_text_ = title;
    place_title();
    title_->setVisible(cam_id != 0);
    close_->setVisible(cam_id != 0);
    no_video_->setVisible(cam_id != 0);
    update();
}

void TLiveCell::set_recording(bool on)
{
    recording_ = on;
    update();
}

QString TLiveCell::camera_mime_type() { return QStringLiteral("application/x-hubview-camera"); }

void TLiveCell::set_selected(bool on)
{
    selected_ = on;
    update();
}

void TLiveCell::set_video_loss(int timeout_ms, TVideoLossWatch::Clock clock)
{
    loss_.set_timeout_ms(timeout_ms);
    loss_.set_clock(std::move(clock));
    if (cam_id_ && !file_id_)
        loss_.start();
}

// Runs for new pictures and for the periodic loss check alike. The new picture is reported to
// loss_ before lost() is asked, so a camera that comes back leaves the loss display in the same
// call.
bool TLiveCell::refresh(TPictureStore &store)
{
    const bool taken = cam_id_ && store.take(TPictureStore::stream_key(cam_id_, file_id_), frame_);
    if (taken) {
        // A resize takes the same picture again: that is no sign of life.
        if (frame_.serial != image_serial_)
            loss_.picture();
        image_serial_ = frame_.serial;
        image_ = scaler_.convert(frame_, cell_picture_size(QSize(frame_.width, frame_.height), size()));
        update();
    }
    set_lost(loss_.lost());
    // Uses the lost_ just updated above: a camera that goes silent before its first picture shows
    // video loss, not both texts.
    no_video_->setVisible(cam_id_ && image_.isNull() && !lost_);
    return taken;
}

void TLiveCell::set_lost(bool on)
{
    // refresh() calls this each time, so without this return every loss check would repaint the
    // cell.
    if (on == lost_)
        return;
    lost_ = on;
    loss_label_->setVisible(on && !reconnecting_);
    update();
}

void TLiveCell::set_reconnecting(bool on)
{
    // The last picture stays under the mark; the server's loss, not the
    // camera's, is what the cell says.
    reconnecting_ = on && cam_id_ != 0;
    reconnect_label_->setVisible(reconnecting_);
    reconnect_label_->raise();
    loss_label_->setVisible(lost_ && !reconnecting_);
    update();
}

void TLiveCell::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (lost_) {
        p.fillRect(rect(), Qt::black);
        // The loss picture takes precedence over image_, which is kept but not drawn until a
        // picture ends the loss.
        draw_video_loss(p, rect());
    } else if (!image_.isNull()) {
        // The size refresh() scales to; until the next picture after a
        // resize, the last one is stretched to it. Black only around it.
        const QSize s = cell_picture_size(QSize(frame_.width, frame_.height), size());
        // Centres the picture: one of 400x225 in a cell of 400x300 starts at x 0, y 37, which
        // leaves bars of 37 and 38 lines to fill.
        const QRect at(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
        for (const QRect &r : QRegion(rect()).subtracted(at))
            p.fillRect(r, Qt::black);
        if (s == image_.size())
            p.drawImage(at.topLeft(), image_);
        else
            p.drawImage(at, image_);
        // Counts a picture once, however often the cell is repainted for a selection or a mark.
        if (image_serial_ != painted_serial_) {
            painted_serial_ = image_serial_;
            ++painted_;
        }
    } else {
        p.fillRect(rect(), Qt::black);
    }
    // The frame as four filled lines: a stroked rectangle costs the painter
    // several times more on every picture.
    const QColor frame = selected_ ? QColor(Qt::yellow) : QColor(Qt::darkGray);
    const int w = width(), h = height();
    p.fillRect(QRect(0, 0, w, 1), frame);
    p.fillRect(QRect(0, h - 1, w, 1), frame);
    p.fillRect(QRect(0, 1, 1, h - 2), frame);
    p.fillRect(QRect(w - 1, 1, 1, h - 2), frame);
    if (recording_) {
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::red);
        p.drawEllipse(QRect(6, height() - 18, 12, 12));
    }
}

void TLiveCell::mousePressEvent(QMouseEvent *e)
{
    emit clicked(index_);
    QWidget::mousePressEvent(e);
}

void TLiveCell::mouseDoubleClickEvent(QMouseEvent *e)
{
    // Qt delivers the first press of a double click as an ordinary press, so clicked has already
    // selected this cell.
    emit double_clicked(index_);
    QWidget::mouseDoubleClickEvent(e);
}

void TLiveCell::dragEnterEvent(QDragEnterEvent *e)
{
    // Only the type is checked here; the id is read at the drop. A drag not accepted here brings
    // no dropEvent().
    if (e->mimeData()->hasFormat(camera_mime_type()))
        e->acceptProposedAction();
}

void TLiveCell::dropEvent(QDropEvent *e)
{
    bool ok = false;
    // The text "12" gives camera 12; "abc", "0" and "-3" are ignored, as 0 stands for an empty
    // cell.
    const int cam = QString::fromLatin1(e->mimeData()->data(camera_mime_type())).toInt(&ok);
    if (!ok || cam <= 0)
        return;
    e->acceptProposedAction();
    emit camera_dropped(index_, cam);
}

void TLiveCell::place_title()
{
    // Shortened with "…" so that it never runs under the close button.
    const int room = std::max(0, width() - close_->sizeHint().width() - 8);
    title_->setText(title_->fontMetrics().elidedText(title_text_, Qt::ElideRight, room));
    title_->setToolTip(title_text_);
    title_->adjustSize();
    title_->move(2, 2);
}

void TLiveCell::resizeEvent(QResizeEvent *)
{
    no_video_->setGeometry(rect());
    // The text is aligned to the bottom, so ending the label an eighth higher lifts it: by 30
    // pixels in a cell 240 high.
    loss_label_->setGeometry(rect().adjusted(0, 0, 0, -height() / 8));
    reconnect_label_->setGeometry(QRect(0, height() / 2 - 12, width(), 24));
    close_->move(width() - close_->sizeHint().width() - 2, 2);
    place_title();
    // The next picture is converted at the new size.
    frame_.serial = 0;
}

TLiveGrid::TLiveGrid(TPictureStore &store, QWidget *parent)
    : QWidget(parent), store_(store), layout_(new QGridLayout(this))
{
    setFocusPolicy(Qt::ClickFocus);
    layout_->setSpacing(2);
    layout_->setContentsMargins(0, 0, 0, 0);
    // Creates the first four cells, so cells_ is never empty afterwards and selected_ always has a
    // cell to refer to.
    set_cell_count(4);
    connect(&timer_, &QTimer::timeout, this, &TLiveGrid::refresh);
    timer_.setInterval(kLossCheckMs);
    pace_.setSingleShot(true);
    pace_.setTimerType(Qt::PreciseTimer);
    connect(&pace_, &QTimer::timeout, this, &TLiveGrid::refresh);
    // Has to run before the first wake, because pictures_came() reads the elapsed time.
    since_refresh_.start();
    // The decode threads wake the window thread through the application
    // object, which outlives every grid; a grid gone by then is skipped.
    store_.set_wake([grid = QPointer<TLiveGrid>(this)] {
        // Only posts a call, so a decode thread neither waits for the window nor touches a widget;
        // the grid pointer is tested on the window thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [grid] {
                if (grid)
                    grid->pictures_came();
            },
            Qt::QueuedConnection);
    });
}

void TLiveGrid::pictures_came()
{
    ++wakes_;
    // A refresh is already due and will take this picture too, so wakes in the meantime merge into
    // it.
    if (pace_.isActive())
        return;
    const qint64 waited = since_refresh_.elapsed();
    // With 12 ms gone since the last refresh the next one waits 8 ms; after 20 ms or more it runs
    // now.
    if (waited >= kRefreshMs)
        refresh();
    else
        pace_.start(int(kRefreshMs - waited));
}

void TLiveGrid::keep_refreshing()
{
    const bool shown = std::any_of(cells_.cbegin(), cells_.cend(), [](const TLiveCell *c) { return c->cam_id() != 0; });
    // A running timer is left alone, since starting it again would put off the next loss check.
    if (shown && !timer_.isActive())
        timer_.start();
    else if (!shown)
        timer_.stop();
}

void TLiveGrid::set_cell_count(int count)
{
    // Rounds to the nearest square: 9 gives side 3, 5 becomes 4 cells, 7 becomes 9, and 0 becomes
    // 1.
    const int side = std::max(1, int(std::lround(std::sqrt(double(count)))));
    count = side * side;
    while (cells_.size() > count) {
        // The cell leaves cells_ before release() searches it, otherwise it would count as still
        // showing its camera. A camera that also has a remaining cell stays open.
        TLiveCell *c = cells_.takeLast();
        release(c->cam_id(), c->file_id());
        delete c;
    }
    while (cells_.size() < count) {
        auto *c = new TLiveCell(int(cells_.size()), this);
        connect(c, &TLiveCell::close_clicked, this, &TLiveGrid::close_cell);
        connect(c, &TLiveCell::clicked, this, [this](int i) {
            select(i);
            // The keys act on the grid once a cell was chosen.
            setFocus(Qt::MouseFocusReason);
        });
        // Cells made later need the timeout and clock that the grid was given earlier.
        c->set_video_loss(loss_timeout_ms_, loss_clock_);
        connect(c, &TLiveCell::double_clicked, this, &TLiveGrid::cell_double_clicked);
        connect(c, &TLiveCell::camera_dropped, this, &TLiveGrid::camera_dropped);
        cells_.append(c);
    }
    // Existing cells move as well when the side changes: cell 2 is at row 1, column 0 in a grid of
    // 4, but at row 0, column 2 in a grid of 9.
    for (int i = 0; i < count; ++i) {
        layout_->removeWidget(cells_[i]);
        layout_->addWidget(cells_[i], i / side, i % side);
    }
    // Falls back to the first cell when the selected one was removed. selection_changed is emitted
    // in either case.
    select(selected_ < count ? selected_ : 0);
    keep_refreshing();
}

int TLiveGrid::place_for_camera() const
{
    if (!cells_[selected_]->cam_id())
        return selected_;
    for (int i = 0; i < cells_.size(); ++i)
        if (!cells_[i]->cam_id())
            return i;
    return selected_;
}

void TLiveGrid::show_camera(int index, int cam_id, const QString &title)
{
    // An index outside the grid yields null here and is ignored.
    TLiveCell *c = cells_.value(index);
    if (!c)
        return;
    const int old = c->cam_id();
    const int old_file = c->file_id();
    c->set_camera(cam_id, title);
    // Released after the change, so showing the same camera again finds it in this very cell and
    // does not close its stream.
    release(old, old_file);
    keep_refreshing();
}

void TLiveGrid::release(int cam_id, int file_id)
{
    // A camera or file shown in another cell keeps its stream; a camera's
    // live stream and its played files are separate streams.
    if (!cam_id)
        return;
    for (const TLiveCell *c : std::as_const(cells_))
        if (c->cam_id() == cam_id && c->file_id() == file_id)
            return;
    if (file_id)
        emit file_closed(cam_id, file_id);
    else
        emit camera_closed(cam_id);
}

void TLiveGrid::set_video_loss(int timeout_ms, TVideoLossWatch::Clock clock)
{
    loss_timeout_ms_ = timeout_ms;
    loss_clock_ = std::move(clock);
    for (TLiveCell *c : cells_)
        c->set_video_loss(timeout_ms, loss_clock_);
}

void TLiveGrid::show_file(int index, int cam_id, int file_id, const QString &title)
{
    // Empties the cell first, unlike show_camera(): playing the same file again therefore emits
    // file_closed for it, unless another cell plays it too.
    show_camera(index, 0, QString());
    if (TLiveCell *c = cells_.value(index))
        c->set_camera(cam_id, title, file_id);
    keep_refreshing();
}

void TLiveGrid::switch_file(int cam_id, int file_id, int new_file_id, const QString &title)
{
    // Moves every cell that plays the file and emits no file_closed for the old one.
    for (TLiveCell *c : cells_)
        if (c->cam_id() == cam_id && c->file_id() == file_id)
            c->set_camera(cam_id, title, new_file_id);
}

void TLiveGrid::close_cell(int index) { show_camera(index, 0, QString()); }

void TLiveGrid::select(int index)
{
    selected_ = index;
    for (int i = 0; i < cells_.size(); ++i)
        cells_[i]->set_selected(i == index);
    emit selection_changed(index);
}

void TLiveGrid::refresh()
{
    // The loss timer may get here while a held-back refresh is pending; this one does its work.
    pace_.stop();
    since_refresh_.restart();
    // Pictures put from now on wake again.
    store_.woken();
    for (TLiveCell *c : cells_)
        c->refresh(store_);
}

void TLiveGrid::set_reconnecting(bool on)
{
    for (TLiveCell *c : std::as_const(cells_))
        c->set_reconnecting(on);
}

int TLiveGrid::free_cell() const
{
    if (cells_.isEmpty())
        return -1;
    if (!cells_[selected_]->cam_id())
        return selected_;
    for (int i = 0; i < cells_.size(); ++i)
        if (!cells_[i]->cam_id())
            return i;
    return -1;
}

void TLiveGrid::move_selection(int dx, int dy)
{
    const int side = std::max(1, int(std::lround(std::sqrt(double(cells_.size())))));
    // Stops at the edges without wrapping. In a grid of 9, cell 5 is row 1, column 2: down selects
    // 8, right stays at 5.
    const int row = std::clamp(selected_ / side + dy, 0, side - 1);
    const int col = std::clamp(selected_ % side + dx, 0, side - 1);
    select(row * side + col);
}

void TLiveGrid::close_selected() { close_cell(selected_); }

void TLiveGrid::keyPressEvent(QKeyEvent *e)
{
    switch (e->key()) {
    case Qt::Key_Delete:
        close_selected();
        break;
    case Qt::Key_Left:
        move_selection(-1, 0);
        break;
    case Qt::Key_Right:
        move_selection(1, 0);
        break;
    case Qt::Key_Up:
        move_selection(0, -1);
        break;
    case Qt::Key_Down:
        move_selection(0, 1);
        break;
    default:
        // The base class ignores the key, which lets it travel on to the parent widget.
        QWidget::keyPressEvent(e);
        return;
    }
    e->accept();
}
