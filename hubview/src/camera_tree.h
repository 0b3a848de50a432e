// The camera tree: a tree widget whose camera items can be dragged onto a
// live cell (the drag carries the camera id in the cell's mime type), with a
// filter that shows only the cameras matching a text.
#pragma once

#include <QTreeWidget>

class TCameraTree : public QTreeWidget {
    Q_OBJECT
public:
    // `cam_role`: where the items keep their camera id (0 on groups).
    explicit TCameraTree(int cam_role, QWidget *parent = nullptr);

    // Shows only the cameras whose name, id or group name holds `text` (any
    // letter case) and the groups that keep one; an empty text shows all.
    // The filter stays for the items added later, once apply_filter runs.
    void set_filter(const QString &text);
    QString filter() const { return filter_; }
    // Hides and shows the items by the filter (after the tree was filled).
    void apply_filter();
    // The camera items the filter leaves visible.
    int visible_cameras() const;

protected:
    QStringList mimeTypes() const override;
    QMimeData *mimeData(const QList<QTreeWidgetItem *> &items) const override;

private:
    int cam_role_;
    QString filter_;
};
