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
    // 0 empties the cell.
    void set_camera(int cam_id, const QString &title);
    void set_selected(bool on);
    // Pulls the newest picture of the cell's camera; true when it changed.
    bool refresh(TPictureStore &store);
    bool has_picture() const { return !image_.isNull(); }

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

signals:
    // The cell's camera should be closed at the server.
    void camera_closed(int cam_id);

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
