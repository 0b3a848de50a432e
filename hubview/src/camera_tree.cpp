#include "camera_tree.h"

#include "live_grid.h"

#include <QMimeData>

TCameraTree::TCameraTree(int cam_role, QWidget *parent) : QTreeWidget(parent), cam_role_(cam_role)
{
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragOnly);
    // Items, not widgets, and rows of one height: a list of thousands of
    // cameras scrolls without measuring every row.
    setUniformRowHeights(true);
}

QStringList TCameraTree::mimeTypes() const { return {TLiveCell::camera_mime_type()}; }

QMimeData *TCameraTree::mimeData(const QList<QTreeWidgetItem *> &items) const
{
    // Groups carry no camera and start no drag.
    const int cam = items.isEmpty() ? 0 : items.first()->data(0, cam_role_).toInt();
    if (!cam)
        return nullptr;
    auto *data = new QMimeData;
    data->setData(TLiveCell::camera_mime_type(), QByteArray::number(cam));
    return data;
}
