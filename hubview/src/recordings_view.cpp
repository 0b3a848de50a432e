/*
 * Ties the recordings panel, timeline, playback bar, downloads and live grid to the session. The
 * bar controls one grid cell at a time, bound_cell_, and bind_cell() is the place where the bar
 * takes over that cell's file. Requests from the bar go to the session with the bar's own camera
 * and file ids, so the bar must be bound before they mean anything. A timer runs follow(), which
 * copies the cell's progress to the bar, feeds the speed measure and notices when the cell's file
 * has changed.
 */
#include "recordings_view.h"

#include "downloads_panel.h"
#include "hub_session.h"
#include "live_grid.h"
#include "playback_bar.h"
#include "recordings_panel.h"
#include "timeline_widget.h"

#include <QComboBox>

#include <QDockWidget>
#include <QMainWindow>
#include <QMessageBox>

namespace {
// The bar follows the shown picture's progress this often.
constexpr int kFollowMs = 200;
} // namespace

// The panels are made without a parent; each gets one when its dock takes it in setWidget(), and
// the docks belong to the window.
TRecordingsView::TRecordingsView(QMainWindow &window, THubSession &session, TLiveGrid &grid)
    : QObject(&window), session_(session), grid_(grid), downloads_(session), recordings_(new TRecordingsPanel),
      downloads_panel_(new TDownloadsPanel(downloads_)), bar_(new TPlaybackBar), timeline_(new TTimelineWidget)
{
    ask_replace_ = [&window] {
        return QMessageBox::question(&window, tr("Play recording"),
                                     tr("Every cell is in use. Play the recording in the selected cell instead of "
                                        "what it shows?")) == QMessageBox::Yes;
    };
    const auto dock = [&](QWidget *w, const QString &title, const QString &name, Qt::DockWidgetArea area) {
        auto *d = new QDockWidget(title, &window);
        // QMainWindow identifies docks by object name when it saves and restores its layout, so
        // these names must stay unique and unchanged, unlike the translated titles.
        d->setObjectName(name);
        d->setWidget(w);
        window.addDockWidget(area, d);
        return d;
    };
    // The day's timeline above the recordings and the downloads at the right,
    // the thin playback bar under the grid.
    dock(timeline_, tr("Timeline"), QStringLiteral("timeline"), Qt::RightDockWidgetArea);
    dock(recordings_, tr("Recordings"), QStringLiteral("recordings"), Qt::RightDockWidgetArea);
    dock(downloads_panel_, tr("Downloads"), QStringLiteral("downloads"), Qt::RightDockWidgetArea);
    bar_->setMaximumHeight(bar_->sizeHint().height());
    dock(bar_, tr("Playback"), QStringLiteral("playback"), Qt::BottomDockWidgetArea);

    connect(recordings_, &TRecordingsPanel::refresh_requested, &session_, &THubSession::ask_recordings);
    connect(recordings_, &TRecordingsPanel::play_requested, this, &TRecordingsView::play);
    connect(recordings_, &TRecordingsPanel::rows_changed, this, [this] { timeline_->set_rows(recordings_->rows()); });
    connect(timeline_, &TTimelineWidget::play_requested, this, &TRecordingsView::play_at);
    connect(recordings_, &TRecordingsPanel::download_requested, this, &TRecordingsView::on_download);
    connect(&session_, &THubSession::files_listed, this, &TRecordingsView::on_files);
    connect(&session_, &THubSession::server_files_listed, recordings_, &TRecordingsPanel::set_server_files);
    connect(&session_, &THubSession::file_switched, this, &TRecordingsView::on_switched);
    // Streams in other cells end too; only the file that the bar controls may mark it as ended.
    connect(&session_, &THubSession::stream_ended, this, [this](int cam, int file) {
        if (cam == bar_->cam_id() && file == bar_->file_id()) {
            ended_ = true;
            bar_->set_ended();
        }
    });
    connect(&grid_, &TLiveGrid::file_closed, &session_, &THubSession::close_file);
    connect(&grid_, &TLiveGrid::selection_changed, this, &TRecordingsView::bind_cell);

    connect(bar_, &TPlaybackBar::pause_toggled, this, [this](bool on) {
        session_.pause_file(bar_->cam_id(), bar_->file_id(), on);
        // follow() takes no samples during a pause. Without a fresh start the first sample after
        // it would count the whole pause as playing time and report a slow server.
        restart_rate();
    });
    connect(bar_, &TPlaybackBar::speed_chosen, this, [this](int speed) {
        session_.set_file_speed(bar_->cam_id(), bar_->file_id(), speed);
        restart_rate();
    });
    connect(bar_, &TPlaybackBar::seek_requested, this, &TRecordingsView::seek);
    // The bar is not touched here: it moves on when file_switched arrives and on_switched() binds
    // the cell again.
    connect(bar_, &TPlaybackBar::step_requested, this,
            [this](int step) { session_.step_file(bar_->cam_id(), bar_->file_id(), step); });
    connect(&follow_, &QTimer::timeout, this, &TRecordingsView::follow);
    follow_.start(kFollowMs);
    wall_.start();
}

// Reads the speed from the bar's box, so it has to be called after the box has changed. After
// set_file() that is 1×.
void TRecordingsView::restart_rate()
{
    rate_.restart(bar_->speed()->currentData().toInt());
    bar_->set_lagging(QString());
}

void TRecordingsView::set_camera(int cam_id, const QString &title)
{
    // Choosing the same camera again neither empties the table nor asks the server; the Refresh
    // button does the asking.
    if (cam_id == recordings_->cam_id())
        return;
    recordings_->set_camera(cam_id, title);
    if (cam_id)
        session_.ask_recordings(cam_id);
}

void TRecordingsView::on_files(int cam_id, const QList<THubFile> &files)
{
    // Entries of earlier cameras are kept, as a cell may go on playing a file after another camera
    // is chosen, and its title and length are looked up here by file id alone. A newer entry
    // replaces the old one.
    for (const THubFile &f : files)
        known_.insert(f.file_id, f);
    recordings_->set_files(cam_id, files);
}

QString TRecordingsView::file_title(int cam_id, int file_id) const
{
    QString camera = session_.camera_name(cam_id);
    if (camera.isEmpty())
        camera = QString::number(cam_id);
    const THubFile f = known_.value(file_id);
    // A file not yet listed has no start time and is titled by its number, such as "Gate, file
    // 12".
    return f.start.isEmpty() ? tr("%1, file %2").arg(camera).arg(file_id) : tr("%1, %2").arg(camera, f.start);
}

void TRecordingsView::play(const THubRecording &rec) { play_at(rec.cam_id, rec.file_id, 0); }

void TRecordingsView::play_at(int cam_id, int file_id, int offset)
{
    // The selected cell when empty, else the first free one; a cell in use
    // is taken only when the operator says so.
    int index = grid_.free_cell();
    // A negative index means that no cell is free. If the operator declines, nothing has been
    // changed yet.
    if (index < 0) {
        if (!ask_replace_())
            return;
        index = grid_.selected();
    }
    grid_.show_file(index, cam_id, file_id, file_title(cam_id, file_id));
    session_.play_file(cam_id, file_id, offset);
    // The same file played again starts the bar afresh.
    bar_->set_file(0, 0, 0, QString());
    // Works only because the bar was emptied just before: otherwise bind_cell() would find the
    // same ids and leave the old pause, speed and position standing.
    bind_cell(index);
}

void TRecordingsView::bind_cell(int index)
{
    // Remembered even for an empty cell, so that follow() and on_switched() look at the cell last
    // selected.
    bound_cell_ = index;
    const TLiveCell *c = grid_.cell(index);
    if (!c || !c->file_id()) {
        bar_->set_file(0, 0, 0, QString());
        return;
    }
    // Selecting the cell again must not reset the pause and speed that the operator has set for
    // its file.
    if (c->cam_id() == bar_->cam_id() && c->file_id() == bar_->file_id())
        return;
    ended_ = false;
    bar_->set_file(c->cam_id(), c->file_id(), known_.value(c->file_id()).length, file_title(c->cam_id(), c->file_id()));
    restart_rate();
}

void TRecordingsView::seek(int seconds)
{
    // A jump in position is not playing speed: going 600 s ahead within a 4 s window would measure
    // 150×.
    restart_rate();
    if (!ended_) {
        session_.seek_file(bar_->cam_id(), bar_->file_id(), seconds);
        return;
    }
    // A stream that has played its file to the end shows nothing more, so
    // the file is opened again at the position.
    ended_ = false;
    session_.play_file(bar_->cam_id(), bar_->file_id(), seconds);
}

void TRecordingsView::on_switched(int cam_id, int old_file_id, int new_file_id)
{
    grid_.switch_file(cam_id, old_file_id, new_file_id, file_title(cam_id, new_file_id));
    // The grid has the new file id by now, so bind_cell() sees a different file and resets the bar
    // if the switch was in the bound cell; for a switch elsewhere it returns early.
    if (bound_cell_ >= 0)
        bind_cell(bound_cell_);
}

void TRecordingsView::follow()
{
    const TLiveCell *c = grid_.cell(bound_cell_);
    if (!c || !c->file_id() || c->file_id() != bar_->file_id()) {
        // The cell was emptied or shows another file, so the bar is bound anew and progress is
        // followed from the next tick. An empty bar has nothing to let go of.
        if (bar_->file_id())
            bind_cell(bound_cell_);
        return;
    }
    // Time spent waiting for the first picture is not sampled, so a slow start does not count as
    // lagging.
    if (!c->has_picture())
        return;
    if (!bar_->paused() && !ended_) {
        // Progress becomes seconds of the file: 50 percent of 1200 s is 600. The lag text is set
        // before set_percent() below, which writes it into the label.
        rate_.sample(wall_.elapsed(), c->percent() * known_.value(c->file_id()).length / 100.0);
        bar_->set_lagging(rate_.text());
    }
    bar_->set_percent(c->percent());
}

void TRecordingsView::on_download(const THubRecording &rec, bool by_name, const QString &folder)
{
    const bool started = by_name ? downloads_.start_named(rec.cam_id, rec.name, folder)
                                 : downloads_.start_file(rec.cam_id, rec.file_id, rec.name, folder);
    recordings_->show_message(started ? QString() : downloads_.error(),
                              !started && !hub_folder_problem(folder).isEmpty());
}
