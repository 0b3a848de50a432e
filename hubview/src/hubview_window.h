// The main window: camera tree, live grid and the connection state in the
// status bar. It wires controls to the session and holds no protocol logic.
#pragma once

#include "hub_session.h"

#include <QMainWindow>

class QComboBox;
class QLabel;
class QSettings;
class QTreeWidget;
class QTreeWidgetItem;
class TLiveGrid;
class TLoginDialog;
class TRecordingsView;

class THubviewWindow : public QMainWindow {
    Q_OBJECT
public:
    THubviewWindow(THubSession &session, QSettings &settings, QWidget *parent = nullptr);

    // Shows the log-in dialog (non-modal); it closes on a successful login.
    void ask_login();
    // Logs in without the dialog.
    bool login(const QString &server, const QString &user, const QString &password);
    // Shows a camera in the grid's chosen cell and opens its stream.
    void show_live(int cam_id);

    QTreeWidget *tree() const { return tree_; }
    TLiveGrid *grid() const { return grid_; }
    QString state_text() const;
    TLoginDialog *login_dialog() const { return dialog_; }
    TRecordingsView *recordings() const { return recordings_; }

private:
    void on_state(THubSession::State state);
    void fill_tree();
    void on_tree_activated(QTreeWidgetItem *item);

    THubSession &session_;
    QSettings &settings_;
    QTreeWidget *tree_;
    TLiveGrid *grid_;
    QComboBox *layout_;
    QLabel *state_;
    TLoginDialog *dialog_ = nullptr;
    TRecordingsView *recordings_ = nullptr;
};
