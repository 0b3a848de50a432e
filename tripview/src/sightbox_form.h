// TSightboxForm, the player control: up to 16 pictures in layouts of 1, 4, 9
// or 16, each a pushed-frame local player of the media client core named by
// its stream id. The player talks to it only through controlex().
#pragma once

#include "picture_store.h"
#include "vidhub_core.h"
#include "yuv_image.h"

#include <QWidget>

#include <array>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class TSightboxForm : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMaxPictures = 16;

    // Codes of controlex().
    enum Code {
        kLayout1 = 21,
        kLayout4 = 22,
        kLayout9 = 23,
        kLayout16 = 24,
        kLayoutAuto = 25,
        kCloseAll = 61,
        kOpenPicture = 67, // c = picture 1..16 -> its stream id
        kFrame = 68,       // text = frame report of the recording library
        kSpeed = 71,       // b = stream id, c = speed code
        kFlush = 72,       // b = stream id; the stream then waits for a key frame
        kZoom = 90,        // the double-clicked picture fills the control, or back
        kSelected = 92,    // -> stream id of the selected picture, 0 when none
        kWriterOpen = 93,  // text = "saveto=...," request -> writer handle
        kWriterData = 94,  // text = clip-frame report
        kWriterClose = 95, // text = clip-end report
        kVolume = 96,      // c = volume 0..100
        kSnapshot = 99,    // text = path of the BMP file to write
    };

    // `core_path`: absolute path of libvidhub.so; empty or unloadable leaves
    // the control without a core (pictures show their numbers on black).
    explicit TSightboxForm(const QString &core_path, QWidget *parent = nullptr);
    ~TSightboxForm() override;

    // Codes 68, 93, 94 and 95 may be called from the recording library's
    // playback thread; every other code only from the window thread.
    int controlex(int code, int a, int b, int c, const QString &text, const QString &text2 = QString(),
                  const QString &text3 = QString());

    // Releases the core instance (at shutdown); later calls reach no core.
    void release();

    bool core_loaded() const { return core_.loaded(); }
    // Any thread: whether `id` names an open picture.
    bool has_stream(int id) const;
    // Window thread: the stamp (see frame_log.h) of the picture on screen for
    // stream `id`: the one drawn when its cell is shown, else the newest the
    // core handed out; 0 when none.
    qint64 shown_stamp(int id) const;
    // Window thread: the picture now drawn in cell `picture` (0-based).
    TYuvFrame shown_frame(int picture) const;
    // Pictures in the layout now in force (1, 4, 9 or 16).
    int layout_cells() const;
    int open_count() const;
    int selected_picture() const { return selected_; } // 0-based
    bool zoomed() const { return zoomed_; }
    // Pictures received from the core and pictures drawn, for measurements.
    quint64 pictures_in() const { return store_.pictures_in(); }
    quint64 pictures_drawn() const { return drawn_; }
    // Scaling contexts picture `picture`'s cell built: one more only when a size changed.
    quint64 scaling_contexts_built(int picture) const
    {
        return picture >= 0 && picture < kMaxPictures ? shown_[size_t(picture)].scaler.contexts_built() : 0;
    }

signals:
    void clicked();
    void doubleClicked();
    // The core handed out new pictures and the shown cells took them.
    void picturesShown();

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;

private:
    int open_picture(int k);
    void close_all();
    int frame(const QString &text);
    void remember_speed(int id, int speed);
    int snapshot(const QString &path);
    int stream_at(int picture) const;
    // Picture index under a point of the widget, -1 outside every cell.
    int picture_at(QPoint pos) const;
    // Cells shown now: picture index and rectangle.
    std::vector<std::pair<int, QRect>> cells() const;
    void on_wake();
    // The shown cells take their streams' newest pictures; what is painted
    // is exactly what was taken here.
    void take_pictures();

    TPictureStore store_;
    TVidhubCore core_;

    // -- Stream ids of the open pictures, protected by streams_lock_ (the
    //    playback thread reads them to route frame reports).
    mutable std::mutex streams_lock_;
    std::vector<int> stream_ids_;
    // Speed codes given before a stream's first frame: the core's player
    // starts its decoder on that frame and forgets an earlier speed, so the
    // speed is given again once the frame is in.
    std::vector<std::pair<int, int>> pending_speeds_; // stream id, speed
    // Streams flushed since their last key frame: the frames after a flush
    // lack the pictures they are predicted from, and would decode into
    // pictures of old and new content, so they are held back until the next
    // key frame (the last picture stays on screen meanwhile).
    std::set<int> awaiting_key_;

    // -- Window thread only.
    int next_stream_id_ = 1;
    int layout_ = 1; // 1, 4, 9, 16, or 0 for as many as are open
    int selected_ = 0;
    bool zoomed_ = false;
    // One per picture: each has its own scaler, whose context stays while
    // the cell's size and the picture's size do.
    struct Shown {
        TYuvFrame frame;
        QImage image; // the frame at the cell's size, made when first drawn
        TYuvScaler scaler;
    };
    std::array<Shown, kMaxPictures> shown_;
    quint64 drawn_ = 0;
};
