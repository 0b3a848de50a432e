/*
 * Shows up to 16 video pictures in a grid and carries the player's numbered commands to the media
 * core as parameter texts. A frame report enters through frame(), which drops it, holds it back or
 * hands it to the core; pictures come back through store_, whose wake call makes on_wake() take
 * them into shown_ and repaint. The stream ids, the pending speeds and the streams awaiting a key
 * frame are shared between threads under streams_lock_, while shown_, the layout and the selection
 * belong to the window thread. A picture has to be opened before its frames are accepted.
 */
#include "sightbox_form.h"

#include "media_report.h"
#include "param_text.h"
#include "paramstr.h"

#include <QDir>
#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace {
constexpr int kH264Encoder = 0; // "encoder" of a frame report
} // namespace

TSightboxForm::TSightboxForm(const QString &core_path, QWidget *parent) : QWidget(parent), core_(store_)
{
    setObjectName(QStringLiteral("SightboxForm1"));
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Queued, so on_wake() runs later in the window thread whichever thread gives the wake; with
    // `this` as context, Qt drops the call if the widget is gone by then.
    store_.set_wake([this] {
        QMetaObject::invokeMethod(
            this, [this] { on_wake(); }, Qt::QueuedConnection);
    });
    if (!core_path.isEmpty())
        core_.load(core_path);
}

// Members die in reverse order, so without this call streams_lock_ and shown_ would be gone before
// core_ is; here the core is released while all of them still exist.
TSightboxForm::~TSightboxForm() { release(); }

void TSightboxForm::release() { core_.release(); }

int TSightboxForm::controlex(int code, int, int b, int c, const QString &text, const QString &, const QString &)
{
    switch (code) {
    case kLayout1:
    case kLayout4:
    case kLayout9:
    case kLayout16:
    case kLayoutAuto: {
        // Indexed by the distance from kLayout1, so the five codes must stay consecutive and in
        // this order: kLayout9 (23) gives index 2 and 9 cells. The 0 of kLayoutAuto makes
        // layout_cells() go by the number of open pictures.
        static const int cells[] = {1, 4, 9, 16, 0};
        layout_ = cells[code - kLayout1];
        zoomed_ = false;
        // The new layout may show cells that took nothing while hidden, so they fetch their
        // pictures before the repaint.
        take_pictures();
        update();
        return 0;
    }
    case kCloseAll:
        close_all();
        return 0;
    case kOpenPicture:
        return open_picture(c);
    case kFrame:
        return frame(text);
    case kSpeed:
        // Both steps are needed: the core gets the speed now, and a stream still without its first
        // frame gets it once more from frame().
        remember_speed(b, c);
        return core_.conn(TVidhubCore::kSpeed, param_format("cam_id=-1,file_id=%d,speed=%d,", b, c));
    case kFlush: {
        const int r = core_.conn(TVidhubCore::kLocalControl, param_format("file_id=%d,op=seek,pos=0,", b));
        std::lock_guard<std::mutex> lock(streams_lock_);
        // Only an open stream is marked; the id of a closed one would stay in the set until the
        // next close_all().
        if (std::find(stream_ids_.begin(), stream_ids_.end(), b) != stream_ids_.end())
            awaiting_key_.insert(b);
        return r;
    }
    case kZoom:
        zoomed_ = !zoomed_;
        take_pictures();
        update();
        return 0;
    case kSelected:
        return stream_at(selected_);
    case kWriterOpen: // the player sends the path URL-encoded, so a comma in it stays inside
        return core_.conn(TVidhubCore::kWriterOpen, text.toUtf8(), VIDHUB_NO_RESULT);
    case kWriterData:
        return core_.conn(TVidhubCore::kWriterData, text.toUtf8());
    case kWriterClose:
        return core_.conn(TVidhubCore::kWriterClose, text.toUtf8());
    case kVolume:
        return core_.conn(TVidhubCore::kSetVolume, param_format("volume=%d,", std::clamp(c, 0, 100)));
    case kSnapshot:
        return snapshot(text);
    default:
        return 0;
    }
}

// Gives the stream id of picture k (1..16), opening all missing pictures up to it; 0 outside that
// range. With two open, k = 4 opens the third and fourth and returns the fourth's id, while k = 2
// just returns the existing id.
int TSightboxForm::open_picture(int k)
{
    if (k < 1 || k > kMaxPictures)
        return 0;
    {
        std::lock_guard<std::mutex> lock(streams_lock_);
        if (int(stream_ids_.size()) >= k)
            return stream_ids_[size_t(k - 1)];
    }
    // Pictures open in order; a gap gets its own ids too.
    int id = 0;
    // The store and the core's player are set up before the id enters stream_ids_, because from
    // that moment frame() lets the playback thread's reports for it through.
    while (open_count() < k) {
        id = next_stream_id_++;
        store_.open(id);
        core_.conn(TVidhubCore::kLocalControl, param_format("file_id=%d,op=stream_play,", id));
        std::lock_guard<std::mutex> lock(streams_lock_);
        stream_ids_.push_back(id);
        // The entry itself marks a stream that has had no frame yet; its 0 means that no speed
        // needs repeating.
        pending_speeds_.emplace_back(id, 0); // until its first frame
    }
    update();
    return id;
}

void TSightboxForm::close_all()
{
    std::vector<int> ids;
    {
        std::lock_guard<std::mutex> lock(streams_lock_);
        // The list is emptied first, so frame() refuses further reports before the store and the
        // players are closed. next_stream_id_ is not reset: a late report with an old id can't
        // match a picture opened afterwards.
        ids.swap(stream_ids_);
        pending_speeds_.clear();
        awaiting_key_.clear();
    }
    store_.close_all();
    for (int id : ids)
        core_.conn(TVidhubCore::kLocalControl, param_format("file_id=%d,op=stop,", id));
    for (Shown &s : shown_) {
        s.frame = TYuvFrame{};
        s.image = QImage();
    }
    selected_ = 0;
    zoomed_ = false;
    update();
}

// Returns 1 for a frame that is dropped or held back, otherwise the core's answer. The lock is
// held for the checks but not during the core calls, so the window thread needn't wait for a core
// call to read the list.
int TSightboxForm::frame(const QString &text)
{
    const QByteArray t = text.toUtf8();
    const int id = param_get_int(t.constData(), "file_id");
    {
        // Channels without a picture carry file id 0, which the core would
        // feed into its first player: such frames are dropped here.
        std::lock_guard<std::mutex> lock(streams_lock_);
        if (id < 1 || std::find(stream_ids_.begin(), stream_ids_.end(), id) == stream_ids_.end())
            return 1;
        // Only reports with encoder 0 are examined for key frames; those of other encoders go on
        // to the core even while their stream is marked.
        if (awaiting_key_.count(id) && param_get_int(t.constData(), "encoder") == kH264Encoder) {
            int len = 0;
            const uint8_t *bytes = media_report::frame_bytes(t.constData(), &len);
            // A key frame ends the wait and is passed on; a placeholder is passed on too but
            // leaves the stream waiting.
            if (media_report::h264_key_frame(bytes, size_t(len)))
                awaiting_key_.erase(id);
            else if (!media_report::placeholder(bytes, size_t(len)))
                return 1; // not taken
        }
    }
    const int r = core_.conn(TVidhubCore::kLocalFrame, t, 1);
    int speed = 0;
    {
        // The entry is removed with the first frame handed over, so the speed is repeated once at
        // most, and after that frame.
        std::lock_guard<std::mutex> lock(streams_lock_);
        for (auto it = pending_speeds_.begin(); it != pending_speeds_.end(); ++it)
            if (it->first == id) {
                speed = it->second;
                pending_speeds_.erase(it);
                break;
            }
    }
    if (speed != 0)
        core_.conn(TVidhubCore::kSpeed, param_format("cam_id=-1,file_id=%d,speed=%d,", id, speed));
    return r;
}

// Changes the speed only while the stream has an entry, that is, before its first frame. The last
// one wins: 2 and then 4 leaves 4 to be repeated.
void TSightboxForm::remember_speed(int id, int speed)
{
    std::lock_guard<std::mutex> lock(streams_lock_);
    for (auto &p : pending_speeds_)
        if (p.first == id) {
            p.second = speed;
            return;
        }
}

int TSightboxForm::snapshot(const QString &path)
{
    const int id = stream_at(selected_);
    if (id < 1 || path.isEmpty())
        return 0;
    // The picture on screen, whose time the clock shows.
    TYuvFrame f = shown_[size_t(selected_)].frame;
    // Width 0 means the cell has taken no frame yet; the store is asked then.
    if (f.width == 0 && !store_.take(id, f))
        return 0;
    // A separate scaler at the frame's own size saves the picture unscaled and leaves the context
    // of the cell's scaler as it was.
    TYuvScaler scaler;
    const QImage image = scaler.convert(f, QSize(f.width, f.height));
    QDir().mkpath(QFileInfo(path).absolutePath());
    return !image.isNull() && image.save(path, "BMP") ? 1 : 0;
}

bool TSightboxForm::has_stream(int id) const
{
    std::lock_guard<std::mutex> lock(streams_lock_);
    return id > 0 && std::find(stream_ids_.begin(), stream_ids_.end(), id) != stream_ids_.end();
}

qint64 TSightboxForm::shown_stamp(int id) const
{
    for (const auto &[picture, r] : cells())
        if (stream_at(picture) == id)
            return shown_[size_t(picture)].frame.stamp;
    // Hidden cells take no pictures, so the frame kept in shown_ may be old; the store knows the
    // newest stamp.
    return store_.newest_stamp(id);
}

TYuvFrame TSightboxForm::shown_frame(int picture) const
{
    return picture >= 0 && picture < kMaxPictures ? shown_[size_t(picture)].frame : TYuvFrame{};
}

int TSightboxForm::open_count() const
{
    std::lock_guard<std::mutex> lock(streams_lock_);
    return int(stream_ids_.size());
}

int TSightboxForm::stream_at(int picture) const
{
    std::lock_guard<std::mutex> lock(streams_lock_);
    return picture >= 0 && picture < int(stream_ids_.size()) ? stream_ids_[size_t(picture)] : 0;
}

// In automatic layout the smallest grid that holds all open pictures: none or one gives 1, five
// give 9, ten give 16.
int TSightboxForm::layout_cells() const
{
    if (layout_ > 0)
        return layout_;
    const int n = open_count();
    for (int cells : {1, 4, 9})
        if (n <= cells)
            return cells;
    return 16;
}

std::vector<std::pair<int, QRect>> TSightboxForm::cells() const
{
    if (zoomed_)
        return {{selected_, rect()}};
    const int n = layout_cells();
    const int side = int(std::lround(std::sqrt(double(n))));
    const int first = (selected_ / n) * n;
    std::vector<std::pair<int, QRect>> out;
    for (int i = 0; i < n; ++i) {
        const int col = i % side, row = i / side;
        // Each edge is computed from the full width, so cells meet without gaps and the remainder
        // is spread: 100 pixels in three columns give edges 0, 33, 66 and 100.
        const int x0 = width() * col / side, x1 = width() * (col + 1) / side;
        const int y0 = height() * row / side, y1 = height() * (row + 1) / side;
        out.emplace_back(first + i, QRect(x0, y0, x1 - x0, y1 - y0));
    }
    return out;
}

int TSightboxForm::picture_at(QPoint pos) const
{
    for (const auto &[picture, r] : cells())
        if (r.contains(pos))
            return picture;
    return -1;
}

void TSightboxForm::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // WA_OpaquePaintEvent keeps Qt from clearing the background, so every pixel has to be painted
    // here, the margins around pictures included.
    painter.fillRect(rect(), Qt::black);
    const auto shown = cells();
    QFont font = painter.font();
    font.setPixelSize(std::max(12, height() / (shown.size() > 1 ? 12 : 6)));
    painter.setFont(font);
    for (const auto &[picture, r] : shown) {
        const QRect inner = shown.size() > 1 ? r.adjusted(1, 1, -1, -1) : r;
        Shown &s = shown_[size_t(picture)];
        const int id = stream_at(picture);
        if (id > 0 && s.frame.width > 0) {
            // Scaling happens only if the wanted size differs from the cached image's;
            // take_pictures() empties that image for a new frame, which forces it as well.
            const QSize size = cell_picture_size(QSize(s.frame.width, s.frame.height), inner.size());
            if (s.image.size() != size)
                s.image = s.scaler.convert(s.frame, size);
            QRect target(QPoint(0, 0), size);
            target.moveCenter(inner.center());
            painter.drawImage(target.topLeft(), s.image);
        } else {
            painter.setPen(QColor(160, 160, 160));
            painter.drawText(inner, Qt::AlignCenter, QString::number(picture + 1));
        }
        if (shown.size() > 1 && picture == selected_) {
            painter.setPen(QPen(QColor(255, 80, 40), 1));
            // A one-pixel pen draws drawRect() one pixel beyond the width and height, hence the
            // -1; `inner` left this border free.
            painter.drawRect(r.adjusted(0, 0, -1, -1));
        }
    }
}

void TSightboxForm::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(e);
    const int picture = picture_at(e->position().toPoint());
    if (picture >= 0 && picture != selected_) {
        selected_ = picture;
        take_pictures();
        update();
    }
    emit clicked();
}

void TSightboxForm::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton)
        return QWidget::mouseDoubleClickEvent(e);
    // In a zoomed view the only cell is the selected picture itself.
    const int picture = picture_at(e->position().toPoint());
    // Selected before the signal goes out, so a kZoom sent in answer enlarges the picture under
    // the mouse. The zoom itself isn't changed here.
    if (picture >= 0)
        selected_ = picture;
    emit doubleClicked();
}

// Has to run whenever the set of visible cells changes, not just on a wake. A cell for which
// take() returns false keeps its frame and its scaled image.
void TSightboxForm::take_pictures()
{
    for (const auto &[picture, r] : cells()) {
        Shown &s = shown_[size_t(picture)];
        const int id = stream_at(picture);
        if (id > 0 && store_.take(id, s.frame)) {
            s.image = QImage();
            ++drawn_;
        }
    }
}

void TSightboxForm::on_wake()
{
    store_.woken();
    take_pictures();
    update();
    // Sent after the cells took their frames, so a receiver reading shown_stamp() gets the new
    // time, although update() has only scheduled the painting.
    emit picturesShown();
}
