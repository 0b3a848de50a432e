// The stored direct cameras as their own branch of the camera tree, with
// adding, editing and deleting through the tree's context menu. Opening one
// (double-click) goes the way of every camera: the session opens it directly.
#pragma once

#include "hub_session.h"

#include <QObject>
#include <QPointer>

class QTreeWidget;
class QTreeWidgetItem;
class TStoredCameraDialog;

class TStoredBranch : public QObject {
    Q_OBJECT
public:
    // Where tree items keep their camera id, as the window's own items do.
    TStoredBranch(THubSession &session, QTreeWidget &tree, int cam_role, QObject *parent = nullptr);

    // Puts the branch back after the tree was cleared, with the session's list.
    void rebuild();
    QTreeWidgetItem *branch() const;

    // Opens the dialog (non-modal) for a new camera, or for a stored one
    // (title kept, address, user and password asked again); it stores on OK.
    TStoredCameraDialog *add_camera();
    TStoredCameraDialog *edit_camera(int cam_id);
    void delete_camera(int cam_id);

private:
    TStoredCameraDialog *open_dialog(const THubStoredCamera &camera);
    void context_menu(const QPoint &pos);

    THubSession &session_;
    QTreeWidget &tree_;
    int cam_role_;
    QPointer<TStoredCameraDialog> dialog_;
};
