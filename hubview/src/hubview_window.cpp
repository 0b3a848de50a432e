#include "hubview_window.h"

#include "camera_bar.h"
#include "camera_tree.h"
#include "file_notice.h"
#include "group_tour.h"
#include "hub_downloads.h"
#include "live_grid.h"
#include "login_dialog.h"
#include "login_status.h"
#include "recordings_view.h"
#include "stored_branch.h"
#include "view_state.h"

#include <QComboBox>
#include <QDockWidget>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace {
// Where a tree item keeps its camera id (0 on group items).
constexpr int kCamRole = Qt::UserRole + 1;
} // namespace

THubviewWindow::THubviewWindow(THubSession &session, QSettings &settings, QWidget *parent)
    : QMainWindow(parent), session_(session), settings_(settings), tree_(new TCameraTree(kCamRole, this)),
      filter_(new QLineEdit(this)), tree_panel_(new QWidget(this)),
      grid_(new TLiveGrid(session.pictures(), this)), layout_(new QComboBox(this)), state_(new QLabel(this)),
      tour_(std::make_unique<TGroupTour>())
{
    setWindowTitle(QStringLiteral("hubview"));
    tree_->setHeaderLabels({tr("Camera"), tr("State")});
    filter_->setObjectName(QStringLiteral("camera_filter"));
    filter_->setPlaceholderText(tr("Filter cameras"));
    filter_->setClearButtonEnabled(true);
    connect(filter_, &QLineEdit::textChanged, tree_, &TCameraTree::set_filter);
    auto *side = new QVBoxLayout(tree_panel_);
    side->setContentsMargins(0, 0, 0, 0);
    side->addWidget(filter_);
    side->addWidget(tree_);
    auto *split = new QSplitter(this);
    split->addWidget(tree_panel_);
    split->addWidget(grid_);
    split->setStretchFactor(1, 1);
    setCentralWidget(split);
    auto *bar = addToolBar(tr("View"));
    bar->setObjectName(QStringLiteral("view_bar")); // saveState keeps tool bars by name
    bar->addAction(tr("Log in…"), this, &THubviewWindow::ask_login);
    layout_->setObjectName(QStringLiteral("layout"));
    for (int n : kHubCellCounts)
        layout_->addItem(tr("%1 cells").arg(n), n);
    layout_->setCurrentIndex(1);
    bar->addWidget(layout_);
    connect(layout_, &QComboBox::currentIndexChanged, this, [this] {
        grid_->set_cell_count(layout_->currentData().toInt());
        save_view();
    });
    statusBar()->addWidget(state_);
    state_->setText(hub_state_text(session_.state()));
    resize(1024, 640);

    connect(&session_, &THubSession::state_changed, this, &THubviewWindow::on_state);
    login_status_ = new TLoginStatus(session_, this);
    connect(login_status_, &TLoginStatus::changed, this, [this](const QString &text) {
        if (dialog_)
            dialog_->show_error(text);
    });
    connect(&session_, &THubSession::cameras_changed, this, &THubviewWindow::fill_tree);
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, &THubviewWindow::on_tree_activated);
    connect(grid_, &TLiveGrid::camera_closed, &session_, &THubSession::close_live);
    connect(grid_, &TLiveGrid::camera_closed, this, &THubviewWindow::save_view);

    // Recordings, playback and downloads of the camera chosen in the tree.
    recordings_ = new TRecordingsView(*this, session_, *grid_);
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem *item) {
        if (item && item->data(0, kCamRole).toInt())
            recordings_->set_camera(item->data(0, kCamRole).toInt(), item->text(0));
    });
    camera_bar_ = new TCameraBar(session_, *grid_, settings_, this);
    connect(camera_bar_, &TCameraBar::message, this, [this](const QString &text) { statusBar()->showMessage(text); });
    file_notice_ = new TFileNotice(this);
    file_notice_->setObjectName(QStringLiteral("file_notice"));
    statusBar()->addPermanentWidget(file_notice_);
    connect(camera_bar_, &TCameraBar::file_written, file_notice_, &TFileNotice::show_file);
    // A download is named once, when it has arrived whole.
    THubDownloads &downloads = recordings_->downloads();
    connect(&downloads, &THubDownloads::row_changed, this, [this, &downloads](int row) {
        const THubDownload &d = downloads.rows().at(row);
        if (d.percent >= 100 && d.error.isEmpty() && !downloads_named_.contains(row)) {
            downloads_named_.insert(row);
            file_notice_->show_file(tr("Downloaded"), d.target);
        }
    });
    // A row of its own: the camera bar is long.
    addToolBarBreak();
    addToolBar(camera_bar_);
    stored_branch_ = new TStoredBranch(session_, *tree_, kCamRole, this);
    // After the branch's own rebuild: its new items follow the filter too.
    connect(&session_, &THubSession::stored_cameras_changed, tree_, &TCameraTree::apply_filter);
    tour_action_ = bar->addAction(tr("Tour"));
    tour_action_->setCheckable(true);
    tour_action_->setToolTip(tr("Shows the groups one after the other (grid/tour_seconds in the settings)"));
    connect(tour_action_, &QAction::toggled, this, &THubviewWindow::set_touring);
    connect(&tour_timer_, &QTimer::timeout, this, &THubviewWindow::tour_step);
    auto *full = bar->addAction(tr("Full screen"), this, [this] { set_grid_full_screen(!full_screen_); });
    full->setShortcut(Qt::Key_F11);
    // The tool bars hide in full screen; the window keeps the shortcut alive.
    addAction(full);
    connect(grid_, &TLiveGrid::cell_double_clicked, this, [this] { set_grid_full_screen(!full_screen_); });
    connect(grid_, &TLiveGrid::camera_dropped, this, [this](int index, int cam) { show_live(cam, index); });
}

void THubviewWindow::set_grid_full_screen(bool on)
{
    if (on == full_screen_)
        return;
    full_screen_ = on;
    tree_panel_->setVisible(!on);
    statusBar()->setVisible(!on);
    for (QToolBar *b : findChildren<QToolBar *>())
        b->setVisible(!on);
    // The panels that were open come back with the window.
    if (on) {
        docks_hidden_.clear();
        for (QDockWidget *d : findChildren<QDockWidget *>())
            if (d->isVisible()) {
                docks_hidden_.append(d);
                d->hide();
            }
    } else {
        for (QDockWidget *d : std::as_const(docks_hidden_))
            if (d)
                d->show();
        docks_hidden_.clear();
    }
    if (on) {
        was_maximized_ = isMaximized();
        showFullScreen();
    } else if (was_maximized_) {
        showMaximized();
    } else {
        showNormal();
    }
}

void THubviewWindow::keyPressEvent(QKeyEvent *e)
{
    // Escape only leaves full screen; otherwise the key goes on to the base class.
    if (e->key() == Qt::Key_Escape && full_screen_)
        set_grid_full_screen(false);
    else
        QMainWindow::keyPressEvent(e);
}

void THubviewWindow::ask_login()
{
    if (!dialog_) {
        dialog_ = new TLoginDialog(settings_, this);
        dialog_->show_error(login_status_->text());
        connect(dialog_, &QDialog::accepted, this, [this] {
            dialog_->remember();
            if (!login(dialog_->server(), dialog_->user(), dialog_->password()))
                dialog_->show_error(session_.error());
            // Stays up until the server answers.
            dialog_->show();
        });
    }
    dialog_->show();
}

THubviewWindow::~THubviewWindow() { save_view(); }

void THubviewWindow::closeEvent(QCloseEvent *e)
{
    save_view();
    QMainWindow::closeEvent(e);
}

void THubviewWindow::save_view()
{
    if (view_server_.isEmpty() || restoring_)
        return;
    THubViewState st;
    st.cells = grid_->cell_count();
    for (int i = 0; i < grid_->cell_count(); ++i) {
        const TLiveCell *c = grid_->cell(i);
        st.cameras.append(c && !c->file_id() ? c->cam_id() : 0);
    }
    st.geometry = saveGeometry();
    st.panels = saveState();
    hub_save_view(settings_, view_server_, st);
}

void THubviewWindow::restore_view()
{
    THubViewState st;
    if (!hub_load_view(settings_, view_server_, st))
        return;
    restoring_ = true;
    if (!st.geometry.isEmpty())
        restoreGeometry(st.geometry);
    if (!st.panels.isEmpty())
        restoreState(st.panels);
    layout_->setCurrentIndex(std::max(0, layout_->findData(st.cells)));
    restoring_ = false;
    // The cells are filled once the camera list names them.
    pending_cameras_ = st.cameras;
    if (!session_.cameras().isEmpty())
        open_pending_cameras();
}

void THubviewWindow::open_pending_cameras()
{
    const QList<int> cams = std::exchange(pending_cameras_, {});
    restoring_ = true;
    for (int i = 0; i < cams.size() && i < grid_->cell_count(); ++i)
        if (cams[i] && grid_->cell(i)->cam_id() != cams[i])
            show_live(cams[i], i);
    restoring_ = false;
    save_view();
}

bool THubviewWindow::login(const QString &server, const QString &user, const QString &password)
{
    // The view of the server left is kept for it; the new one's comes at its login.
    save_view();
    view_server_.clear();
    pending_cameras_.clear();
    tree_->clear();
    stored_branch_->rebuild();
    tree_->apply_filter();
    return session_.connect_to(server, user, password);
}

void THubviewWindow::show_live(int cam_id, int index)
{
    QString title = session_.camera_name(cam_id);
    if (title.isEmpty())
        title = QString::number(cam_id);
    grid_->show_camera(index >= 0 ? index : grid_->place_for_camera(), cam_id, title);
    session_.open_live(cam_id);
    save_view();
}

QString THubviewWindow::state_text() const { return state_->text(); }

void THubviewWindow::on_state(THubSession::State state)
{
    state_->setText(hub_state_text(state));
    // Once logged in, any state short of a login again means the server is
    // lost: what the tree and the cells showed is no longer known.
    if (state == THubSession::State::kLoggedIn)
        logged_in_once_ = true;
    else if (state == THubSession::State::kIdle)
        logged_in_once_ = false;
    const bool lost = logged_in_once_ && state != THubSession::State::kLoggedIn;
    grid_->set_reconnecting(lost);
    if (lost)
        show_tree_unknown();
    else if (state == THubSession::State::kLoggedIn && !session_.cameras().isEmpty())
        fill_tree();
    if (state == THubSession::State::kLoggedIn && view_server_ != session_.server()) {
        // The first login to this server since login(): its kept view comes back.
        view_server_ = session_.server();
        restore_view();
    }
    if (state == THubSession::State::kLoggedIn) {
        // Only an address that took the login goes into the history.
        TLoginDialog::add_recent_server(settings_, session_.server());
        settings_.sync();
        if (dialog_) {
            dialog_->reload_servers();
            dialog_->hide();
        }
    }
}

void THubviewWindow::show_tree_unknown()
{
    QTreeWidgetItem *stored = stored_branch_->branch();
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = tree_->topLevelItem(g);
        if (group == stored)
            continue; // direct cameras do not go through the server
        group->setForeground(0, Qt::gray);
        for (int c = 0; c < group->childCount(); ++c) {
            QTreeWidgetItem *item = group->child(c);
            item->setText(1, tr("unknown"));
            item->setForeground(0, Qt::gray);
            item->setForeground(1, Qt::gray);
        }
    }
}

void THubviewWindow::fill_tree()
{
    // One repaint for the whole list, however long.
    tree_->setUpdatesEnabled(false);
    tree_->clear();
    QMap<int, QTreeWidgetItem *> groups;
    for (const THubCamera &c : session_.cameras()) {
        QTreeWidgetItem *&group = groups[c.group_id];
        if (!group) {
            group = new QTreeWidgetItem(tree_, {c.group_name});
            group->setData(0, kCamRole, 0);
            group->setExpanded(true);
        }
        auto *item = new QTreeWidgetItem(group, {c.name, c.online ? tr("online") : tr("offline")});
        item->setData(0, kCamRole, c.cam_id);
        item->setToolTip(0, tr("camera %1").arg(c.cam_id));
        if (!c.online)
            item->setForeground(0, Qt::gray);
    }
    stored_branch_->rebuild();
    tree_->apply_filter();
    tree_->resizeColumnToContents(0);
    tree_->setUpdatesEnabled(true);
    if (!pending_cameras_.isEmpty())
        open_pending_cameras();
}

void THubviewWindow::on_tree_activated(QTreeWidgetItem *item)
{
    const int cam = item ? item->data(0, kCamRole).toInt() : 0;
    if (cam) {
        show_live(cam);
        return;
    }
    if (item)
        open_group(item);
}

void THubviewWindow::set_touring(bool on)
{
    if (!on) {
        tour_timer_.stop();
        return;
    }
    tour_->restart();
    tour_timer_.start(TGroupTour::seconds(settings_) * tour_second_ms_);
    tour_step();
}

void THubviewWindow::tour_step()
{
    QList<QList<int>> groups;
    QTreeWidgetItem *stored = stored_branch_->branch();
    for (int g = 0; g < tree_->topLevelItemCount(); ++g) {
        QTreeWidgetItem *group = tree_->topLevelItem(g);
        if (group == stored)
            continue;
        QList<int> cams;
        for (int c = 0; c < group->childCount(); ++c)
            cams.append(group->child(c)->data(0, kCamRole).toInt());
        groups.append(cams);
    }
    tour_->set_groups(groups);
    const QList<int> cams = tour_->next();
    if (cams.isEmpty())
        return;
    // The group takes the grid from its first cell; the cells after it empty.
    for (int i = 0; i < grid_->cell_count(); ++i) {
        if (i < cams.size())
            show_live(cams[i], i);
        else if (grid_->cell(i)->cam_id())
            grid_->show_camera(i, 0, QString());
    }
    emit tour_showed(cams);
}

void THubviewWindow::open_group(QTreeWidgetItem *group)
{
    // The group's cameras not yet shown go into the free cells, in order,
    // until none is left.
    QSet<int> shown;
    for (int i = 0; i < grid_->cell_count(); ++i)
        if (!grid_->cell(i)->file_id())
            shown.insert(grid_->cell(i)->cam_id());
    for (int c = 0; c < group->childCount(); ++c) {
        const int cam = group->child(c)->data(0, kCamRole).toInt();
        if (!cam || shown.contains(cam))
            continue;
        const int index = grid_->free_cell();
        if (index < 0)
            break;
        show_live(cam, index);
        shown.insert(cam);
    }
}
