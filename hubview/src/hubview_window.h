// The main window: camera tree, live grid and the connection state in the
// status bar. It wires controls to the session and holds no protocol logic.
#pragma once

#include "camera_tree.h"
#include "hub_session.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QTimer>

#include <memory>

class QComboBox;
class QDockWidget;
class QLabel;
class QLineEdit;
class QSettings;
class QTreeWidget;
class QTreeWidgetItem;
class TCameraBar;
class TLiveGrid;
class TLoginDialog;
class TLoginStatus;
class TGroupTour;
class QAction;
class TFileNotice;
class TStoredBranch;
class TRecordingsView;

class THubviewWindow : public QMainWindow {
    Q_OBJECT
public:
    THubviewWindow(THubSession &session, QSettings &settings, QWidget *parent = nullptr);
    // Keeps the view of the server logged in to for the next log-in to it.
    ~THubviewWindow() override;
    // Writes the cell count, the cells' cameras, the geometry and the panels
    // for the server logged in to (nothing before a login).
    void save_view();

    // Shows the log-in dialog (non-modal); it closes on a successful login.
    void ask_login();
    // Logs in without the dialog.
    bool login(const QString &server, const QString &user, const QString &password);
    // Shows a camera in the grid's chosen cell (or in cell `index`) and opens its stream.
    void show_live(int cam_id, int index = -1);
    // The grid alone on the whole screen, or back; Esc leaves it too.
    void set_grid_full_screen(bool on);
    bool grid_full_screen() const { return full_screen_; }

    TCameraTree *tree() const { return tree_; }
    // The line above the tree that filters its cameras.
    QLineEdit *tree_filter() const { return filter_; }
    TLiveGrid *grid() const { return grid_; }
    QString state_text() const;
    TLoginDialog *login_dialog() const { return dialog_; }
    TCameraBar *camera_bar() const { return camera_bar_; }
    TStoredBranch *stored_branch() const { return stored_branch_; }
    TRecordingsView *recordings() const { return recordings_; }
    TFileNotice *file_notice() const { return file_notice_; }

protected:
    void keyPressEvent(QKeyEvent *e) override;
    void closeEvent(QCloseEvent *e) override;

private:
    void on_state(THubSession::State state);
    void fill_tree();
    // Every server camera's state unknown (greyed) while the server is lost.
    void show_tree_unknown();
    void restore_view();
    void open_pending_cameras();
    void on_tree_activated(QTreeWidgetItem *item);
public:
    // A group's cameras into the grid's free cells (its double-click).
    void open_group(QTreeWidgetItem *group);
    // The tour through the groups on or off; tour_step shows the next group.
    void set_touring(bool on);
    void tour_step();
    QAction *tour_action() const { return tour_action_; }
    // The length of one of the tour's seconds (1000 ms); the tests shorten
    // it so that the timer runs the tour without waiting real seconds.
    void set_tour_second_ms(int ms) { tour_second_ms_ = ms; }
    // The tour timer's period while it runs (0 when it does not).
    int tour_interval_ms() const { return tour_timer_.isActive() ? tour_timer_.interval() : 0; }
signals:
    // The tour showed a group: its cameras from the grid's first cell.
    void tour_showed(const QList<int> &cameras);
private:

    THubSession &session_;
    QSettings &settings_;
    TCameraTree *tree_;
    QLineEdit *filter_;
    QWidget *tree_panel_; // the filter and the tree
    TLiveGrid *grid_;
    QComboBox *layout_;
    QLabel *state_;
    TLoginDialog *dialog_ = nullptr;
    TLoginStatus *login_status_ = nullptr;
    TFileNotice *file_notice_ = nullptr;
    std::unique_ptr<TGroupTour> tour_;
    QAction *tour_action_ = nullptr;
    QTimer tour_timer_;
    int tour_second_ms_ = 1000;
    QSet<int> downloads_named_; // download rows already named in the status bar
    TCameraBar *camera_bar_;
    TStoredBranch *stored_branch_;
    bool full_screen_ = false;
    QString view_server_;       // the server whose view is kept; empty before a login
    QList<int> pending_cameras_; // cameras of a restored view, opened with the camera list
    bool restoring_ = false;     // no saving while a kept view is put back
    bool logged_in_once_ = false; // this session has logged in since connect_to
    bool was_maximized_ = false;
    QList<QPointer<QDockWidget>> docks_hidden_; // panels hidden by full screen
    TRecordingsView *recordings_ = nullptr;
};
