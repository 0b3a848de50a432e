// The grid of live pictures: 1, 4, 9 or 16 cells, each showing one camera's
// pictures from the session's store, or "no video" while none have come.
#pragma once

#include "picture_store.h"
#include "yuv_image.h"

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
    // The progress through its file of the picture shown (0..100).
    int percent() const { return frame_.percent; }

signals:
    void close_clicked(int index);
    void clicked(int index);

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    int index_;
    int cam_id_ = 0;
    int file_id_ = 0;
    bool selected_ = false;
    TYuvFrame frame_;
    TYuvScaler scaler_;
    QImage image_;
    QLabel *title_;
    QLabel *no_video_;
    QToolButton *close_;
};

class TLiveGrid : public QWidget {
    Q_OBJECT
public:
    explicit TLiveGrid(TPictureStore &store, QWidget *parent = nullptr);
    // 1, 4, 9 or 16 cells; cameras of cells that go away are closed.
    void set_cell_count(int count);
    int cell_count() const { return int(cells_.size()); }
    TLiveCell *cell(int index) const { return cells_.value(index); }
    // The selected cell when it is free, else the first free one, else the
    // selected one (its camera is replaced); -1 never.
    int place_for_camera() const;
    void show_camera(int index, int cam_id, const QString &title);
    // A recorded file of a camera in the cell; the cell's live camera or
    // file is closed as when it is replaced.
    void show_file(int index, int cam_id, int file_id, const QString &title);
    // The cell playing (cam_id, file_id) goes on with another file.
    void switch_file(int cam_id, int file_id, int new_file_id, const QString &title);
    int selected() const { return selected_; }

signals:
    // The cell's camera should be closed at the server.
    void camera_closed(int cam_id);
    // The cell's recorded file should be closed at the server.
    void file_closed(int cam_id, int file_id);
    void cell_selected(int index);

private:
    void close_cell(int index);
    void select(int index);
    void refresh();

    TPictureStore &store_;
    QGridLayout *layout_;
    QList<TLiveCell *> cells_;
    int selected_ = 0;
    QTimer timer_;
};
