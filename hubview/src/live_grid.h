// The grid of live pictures: 1, 4, 9 or 16 cells, each showing one camera's
// pictures from the session's store, or "no video" while none have come, or
// the video-loss picture when its camera has gone silent.
#pragma once

#include "picture_store.h"
#include "video_loss.h"
#include "yuv_image.h"

#include <QElapsedTimer>
#include <QImage>
#include <QList>
#include <QTimer>
#include <QWidget>

class QGridLayout;
class QLabel;
class QToolButton;

// One cell. The grid feeds it pictures; the close button asks the grid.
class TLiveCell : public QWidget {
    Q_OBJECT
public:
    explicit TLiveCell(int index, QWidget *parent = nullptr);
    int cam_id() const { return cam_id_; }
    // The recorded file the cell plays; 0 for live video.
    int file_id() const { return file_id_; }
    // 0 empties the cell; a file id above 0 shows that recorded file.
    void set_camera(int cam_id, const QString &title, int file_id = 0);
    void set_selected(bool on);
    // Pulls the newest picture of the cell's camera; true when it changed.
    bool refresh(TPictureStore &store);
    bool has_picture() const { return !image_.isNull(); }
    // Whether the camera has sent nothing for the video-loss time.
    bool video_lost() const { return lost_; }
    void set_video_loss(int timeout_ms, TVideoLossWatch::Clock clock);
    // Paintings of the cell that showed a picture not shown before.
    quint64 pictures_painted() const { return painted_; }
    // Scaling contexts the cell built: one more only when a size changed.
    quint64 scaling_contexts_built() const { return scaler_.contexts_built(); }
    // A copy of the picture as shown (scaled to the cell), null while there
    // is none: the cell's own image is overwritten by the next picture.
    QImage shown_image() const { return image_.copy(); }
    // "reconnecting" over the last picture while the server is lost.
    void set_reconnecting(bool on);
    bool reconnecting() const { return reconnecting_; }
    // A red mark while the cell's camera is being recorded.
    void set_recording(bool on);
    bool recording() const { return recording_; }

    // The drag-and-drop type of a camera: its id as decimal text.
    static QString camera_mime_type();
    // The progress through its file of the picture shown (0..100).
    int percent() const { return frame_.percent; }

signals:
    void close_clicked(int index);
    void clicked(int index);
    void double_clicked(int index);
    void camera_dropped(int index, int cam_id);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;
    void dragEnterEvent(QDragEnterEvent *) override;
    void dropEvent(QDropEvent *) override;

private:
    void set_lost(bool on);
    void place_title();

    int index_;
    int cam_id_ = 0;
    int file_id_ = 0;
    bool selected_ = false;
    bool recording_ = false;
    TYuvFrame frame_;
    TYuvScaler scaler_;
    QImage image_;
    quint64 image_serial_ = 0;   // the store's serial of the picture in image_
    quint64 painted_serial_ = 0; // ... and of the one painted last
    quint64 painted_ = 0;
    TVideoLossWatch loss_;
    bool lost_ = false;
    QString title_text_; // the whole title; the label may show it shortened
    QLabel *title_;
    QLabel *no_video_;
    QLabel *loss_label_;
    QLabel *reconnect_label_;
    bool reconnecting_ = false;
    QToolButton *close_;
};

class TLiveGrid : public QWidget {
    Q_OBJECT
public:
    // Whether the grid watches its cells (some cell shows a camera or file):
    // it looks for silent cameras every so often; pictures come when the
    // store wakes it.
    bool refreshing() const { return timer_.isActive(); }
    // Times the store's wake reached the grid.
    quint64 wakes() const { return wakes_; }
    // Takes the store's wake (set before pictures arrive): the store's
    // pictures are taken on the window thread when they come.
    explicit TLiveGrid(TPictureStore &store, QWidget *parent = nullptr);
    // 1, 4, 9 or 16 cells; cameras of cells that go away are closed.
    void set_cell_count(int count);
    int cell_count() const { return int(cells_.size()); }
    TLiveCell *cell(int index) const { return cells_.value(index); }
    // The selected cell when it is free, else the first free one, else the
    // selected one (its camera is replaced); -1 never.
    int place_for_camera() const;
    // The selected cell when it is free, else the first free one; -1 when all are taken.
    int free_cell() const;
    // Arrows move the selection (dx, dy cells), Delete closes the selected cell.
    void move_selection(int dx, int dy);
    void close_selected();
    void show_camera(int index, int cam_id, const QString &title);
    // A camera silent for `timeout_ms` shows video loss; `clock` (empty:
    // the system's) lets tests set the time.
    void set_video_loss(int timeout_ms, TVideoLossWatch::Clock clock = {});
    int selected() const { return selected_; }
    TLiveCell *selected_cell() const { return cells_.value(selected_); }
    // A recorded file of a camera in the cell; the cell's live camera or
    // file is closed as when it is replaced.
    void show_file(int index, int cam_id, int file_id, const QString &title);
    // The cell playing (cam_id, file_id) goes on with another file.
    void switch_file(int cam_id, int file_id, int new_file_id, const QString &title);
    // Every cell that shows something says "reconnecting", or stops saying it.
    void set_reconnecting(bool on);

signals:
    // The cell's camera should be closed at the server.
    void camera_closed(int cam_id);
    void selection_changed(int index);
    // A cell was double-clicked (the window toggles full screen).
    void cell_double_clicked(int index);
    // A camera was dropped on the cell `index`.
    void camera_dropped(int index, int cam_id);
    // The cell's recorded file should be closed at the server.
    void file_closed(int cam_id, int file_id);

protected:
    void keyPressEvent(QKeyEvent *e) override;

private:
    // Closes the stream of (cam_id, file_id) unless a cell still shows it.
    void release(int cam_id, int file_id);
    void close_cell(int index);
    void select(int index);
    void refresh();
    // The store has a new picture: refresh now, or once the least time
    // between two refreshes has passed.
    void pictures_came();
    // The loss timer runs while some cell shows a camera or file: an empty
    // grid does not wake the window thread.
    void keep_refreshing();

    TPictureStore &store_;
    QGridLayout *layout_;
    QList<TLiveCell *> cells_;
    int selected_ = 0;
    int loss_timeout_ms_ = TVideoLossWatch::kDefaultTimeoutMs;
    TVideoLossWatch::Clock loss_clock_;
    QTimer timer_;         // looks for silent cameras
    QTimer pace_;          // a refresh held back to keep the least time between two
    QElapsedTimer since_refresh_;
    quint64 wakes_ = 0;
};
