/*
 * Shows the session's stored cameras under one marked top item of a tree that other code fills
 * too. Adding and editing open a dialog, whose acceptance hands the entry to the session; deleting
 * goes there directly. None of these touches the tree: the session's stored_cameras_changed signal
 * leads to rebuild().
 */
#include "stored_branch.h"

#include "stored_camera_dialog.h"

#include <QMenu>
#include <QTreeWidget>

namespace {
// Marks the branch's top item among the tree's groups.
constexpr int kBranchRole = Qt::UserRole + 7;
} // namespace

TStoredBranch::TStoredBranch(THubSession &session, QTreeWidget &tree, int cam_role, QObject *parent)
    : QObject(parent), session_(session), tree_(tree), cam_role_(cam_role)
{
    tree_.setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&tree_, &QTreeWidget::customContextMenuRequested, this, &TStoredBranch::context_menu);
    connect(&session_, &THubSession::stored_cameras_changed, this, &TStoredBranch::rebuild);
    rebuild();
}

// Searched for on every call, because clearing the tree deletes the item and would leave a kept
// pointer dangling.
QTreeWidgetItem *TStoredBranch::branch() const
{
    for (int i = 0; i < tree_.topLevelItemCount(); ++i)
        if (tree_.topLevelItem(i)->data(0, kBranchRole).toBool())
            return tree_.topLevelItem(i);
    return nullptr;
}

void TStoredBranch::rebuild()
{
    // Deleting an item takes it and its children out of the tree; with no branch yet this deletes
    // null, which is harmless.
    delete branch();
    auto *top = new QTreeWidgetItem(&tree_, {tr("Direct cameras")});
    top->setData(0, kBranchRole, true);
    // Id 0 marks the heading as no camera, so the context menu offers it only adding.
    top->setData(0, cam_role_, 0);
    for (const THubCamera &c : session_.stored_cameras()) {
        auto *item = new QTreeWidgetItem(top, {c.name, tr("direct")});
        item->setData(0, cam_role_, c.cam_id);
        item->setToolTip(0, tr("camera %1").arg(c.cam_id));
    }
    top->setExpanded(true);
}

TStoredCameraDialog *TStoredBranch::add_camera()
{
    // Id 0 means there is none to give, and no dialog opens.
    const int id = hubcmd::next_stored_id(session_.stored_cameras());
    return id ? open_dialog(THubStoredCamera{id, {}, {}, {}, {}}) : nullptr;
}

TStoredCameraDialog *TStoredBranch::edit_camera(int cam_id)
{
    for (const THubCamera &c : session_.stored_cameras())
        if (c.cam_id == cam_id)
            return open_dialog(THubStoredCamera{cam_id, c.name, {}, {}, {}});
    return nullptr;
}

void TStoredBranch::delete_camera(int cam_id) { session_.delete_stored(cam_id); }

TStoredCameraDialog *TStoredBranch::open_dialog(const THubStoredCamera &camera)
{
    // One dialog at a time. The QPointer turns null when a closed dialog deletes itself, so this
    // never frees it twice.
    delete dialog_;
    dialog_ = new TStoredCameraDialog(camera, tree_.window());
    dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog_, &QDialog::accepted, this, [this, d = dialog_] { session_.store_camera(d->camera()); });
    dialog_->show();
    return dialog_;
}

void TStoredBranch::context_menu(const QPoint &pos)
{
    QTreeWidgetItem *item = tree_.itemAt(pos);
    if (!item || (item != branch() && item->parent() != branch()))
        return;
    // The actions capture the id and not the item, which a rebuild() would free.
    const int cam = item->data(0, cam_role_).toInt();
    QMenu menu;
    menu.addAction(tr("Add direct camera…"), this, [this] { add_camera(); });
    if (cam) {
        menu.addAction(tr("Edit…"), this, [this, cam] { edit_camera(cam); });
        menu.addAction(tr("Delete"), this, [this, cam] { delete_camera(cam); });
    }
    menu.exec(tree_.viewport()->mapToGlobal(pos));
}
