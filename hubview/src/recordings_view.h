// The recordings side of the main window: the recordings and downloads
// panels and the playback bar, docked in the window and wired to the session
// and the grid. Holds no protocol logic.
#pragma once

#include "hub_downloads.h"
#include "hub_records.h"
#include "playback_rate.h"

#include <QHash>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>

class QMainWindow;
class TDownloadsPanel;
class THubSession;
class TLiveGrid;
class TPlaybackBar;
class TRecordingsPanel;
class TTimelineWidget;

class TRecordingsView : public QObject {
    Q_OBJECT
public:
    TRecordingsView(QMainWindow &window, THubSession &session, TLiveGrid &grid);

    // The camera chosen in the tree (0: none); its lists are asked for.
    void set_camera(int cam_id, const QString &title);
    // Plays a recording in the grid's chosen cell, which becomes the one the
    // playback bar controls.
    void play(const THubRecording &rec);
    // Plays a file from `offset` seconds (the timeline's click).
    void play_at(int cam_id, int file_id, int offset);
    TTimelineWidget *timeline() const { return timeline_; }
    // Asked when every cell is taken: true replaces the selected cell's
    // camera. The default asks the operator; the tests answer themselves.
    void set_replace_question(std::function<bool()> ask) { ask_replace_ = std::move(ask); }

    TRecordingsPanel *recordings() const { return recordings_; }
    TDownloadsPanel *downloads_panel() const { return downloads_panel_; }
    THubDownloads &downloads() { return downloads_; }
    TPlaybackBar *bar() const { return bar_; }
    const TPlaybackRate &rate() const { return rate_; }

private:
    void on_files(int cam_id, const QList<THubFile> &files);
    void on_download(const THubRecording &rec, bool by_name, const QString &folder);
    void bind_cell(int index);
    void on_switched(int cam_id, int old_file_id, int new_file_id);
    QString file_title(int cam_id, int file_id) const;
    void follow();
    void seek(int seconds);

    THubSession &session_;
    TLiveGrid &grid_;
    THubDownloads downloads_;
    TRecordingsPanel *recordings_;
    TDownloadsPanel *downloads_panel_;
    TPlaybackBar *bar_;
    TTimelineWidget *timeline_;
    std::function<bool()> ask_replace_;
    QHash<int, THubFile> known_; // the files of the lists seen, by file id
    int bound_cell_ = -1;        // the cell the bar controls
    bool ended_ = false;         // the bar's file has played to its end
    QTimer follow_;
    QElapsedTimer wall_;    // the clock of the rate measure
    TPlaybackRate rate_;    // how fast the bar's file really plays
    void restart_rate();
};
