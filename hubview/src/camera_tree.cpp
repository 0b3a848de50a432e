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

void TCameraTree::set_filter(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == filter_)
        return;
    filter_ = trimmed;
    apply_filter();
}

void TCameraTree::apply_filter()
{
    // One layout pass for the whole list, however long.
    setUpdatesEnabled(false);
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = topLevelItem(g);
        const bool group_matches = filter_.isEmpty() || group->text(0).contains(filter_, Qt::CaseInsensitive);
        bool any = false;
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem *item = group->child(c);
            const bool shown = group_matches || item->text(0).contains(filter_, Qt::CaseInsensitive) ||
                               QString::number(item->data(0, cam_role_).toInt()).contains(filter_);
            // Only a change touches the item: a list of thousands refilters at once.
            if (item->isHidden() == shown)
                item->setHidden(!shown);
            any = any || shown;
        }
        // A group without cameras (the empty direct branch) stays while nothing is filtered.
        const bool keep = filter_.isEmpty() || any;
        if (group->isHidden() == keep)
            group->setHidden(!keep);
    }
    setUpdatesEnabled(true);
}

int TCameraTree::visible_cameras() const
{
    int n = 0;
    for (int g = 0; g < topLevelItemCount(); ++g) {
        const QTreeWidgetItem *group = topLevelItem(g);
        if (group->isHidden())
            continue;
        for (int c = 0; c < group->childCount(); ++c)
            n += !group->child(c)->isHidden();
    }
    return n;
}

QStringList TCameraTree::mimeTypes() const { return {TLiveCell::camera_mime_type()}; }

// When several items are selected, only the first one's camera is carried.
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
