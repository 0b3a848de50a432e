// The camera tree: a tree widget whose camera items can be dragged onto a
// live cell (the drag carries the camera id in the cell's mime type).
#pragma once

#include <QTreeWidget>

class TCameraTree : public QTreeWidget {
    Q_OBJECT
public:
    // `cam_role`: where the items keep their camera id (0 on groups).
    explicit TCameraTree(int cam_role, QWidget *parent = nullptr);

protected:
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;

private:
    int cam_role_;
};
