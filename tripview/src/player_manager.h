// The player: its state, the recording library and the player control. It
// sits between the main window and the libraries; the window only forwards
// the operator's actions here and shows what the signals tell it.
#pragma once

#include "evidence_export.h"
#include "frame_log.h"
#include "map_channel.h"
#include "map_link.h"
#include "record_set.h"
#include "record_tree.h"
#include "recording_lib.h"

#include <QEvent>
#include <QObject>
#include <QString>

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

class TSightboxForm;

// Observer of what the player sends and hears, for diagnostics and tests.
class TPlayerTrace {
public:
    virtual ~TPlayerTrace() = default;
    // Window thread: a recording-library command, its text (after the call,
    // so command 1 shows its reply) and its result.
    virtual void command(int /*code*/, const QByteArray & /*sent*/, const QByteArray & /*reply*/, int /*result*/) {}
    // Window thread: a controlex call of the player and its result.
    virtual void control(int /*code*/, int /*a*/, int /*b*/, int /*c*/, const QString & /*text*/, int /*result*/) {}
    // Recording library's playback thread: every report, before routing.
    virtual void report(int /*code*/, const char * /*text*/) {}
};

// Window messages that the report callback posts (event types).
enum TPlayerMessage {
    kMsgPosition = 6228,
    kMsgClipState = 6229,
    kMsgHeader = 6230,
    kMsgTrack = 6233,
    kMsgEnd = 6234,
    kMsgClipGo = 6235,
};

// A posted message; a text it carries is its own copy, freed with the event.
class TPlayerEvent : public QEvent {
public:
    TPlayerEvent(int message, unsigned playback, int param = 0, QByteArray text = {})
        : QEvent(QEvent::Type(message)), playback(playback), param(param), text(std::move(text))
    {
    }
    const unsigned playback; // the playback that posted it
    const int param;
    const QByteArray text;
};

class TPlaySettings;
class QDateTime;

// Writer request of report 11: "saveto=<folder>/<time text>-<num>.<format>,"
// followed by the whole report text. The path is URL-encoded (the core reads
// it so), which keeps a comma of the folder inside the field.
QString clip_request_text(const QString &folder, const QString &format, const QDateTime &when, const char *report);

struct TPlayerOptions {
    TPlaySettings *settings = nullptr; // "playset.ini"; none: "recpath" is not kept
    QString library_folder;            // where libdvrfeed.so is; usually the program's folder
    int map_port = TMapChannel::kMapPort;
    QString save_folder; // clips and snapshots; default ~/save
};

// The player state, one per process.
struct TPlayerState {
    bool chinese = false;
    QString record_folder;
    QString clip_folder;
    QString snapshot_folder;
    QString clip_format = QStringLiteral("flv");
    bool playing = false;
    // The recording has played to its end: the last pictures and clock stay,
    // play starts it again from its beginning.
    bool ended = false;
    bool paused = false;
    int speed = 1;
    int channel_count = 0;
    int pictures = 0; // min(channel count, 16): stream ids in use
    std::array<int, 16> stream_ids{};
    int track_id = 0;
    double position = 0.0;
    QString time_text;
    bool hour_window = true;
    bool sound_on = true;
    int snapshot_counter = 0;
    QString clip_start = QStringLiteral("00:00:00");
    QString clip_end = QStringLiteral("00:00:00");
};

class TPlayerManager : public QObject {
    Q_OBJECT
public:
    // Pictures of the play button (play symbol, pause symbol) and the others.
    enum Picture {
        kPicWholeDay = 0,
        kPicHourWindow = 1,
        kPicPlay = 4,
        kPicPause = 11,
        kPicSoundOff = 12,
        kPicSoundOn = 13
    };

    TPlayerManager(TSightboxForm *control, TPlayerOptions options, QObject *parent = nullptr);
    ~TPlayerManager() override;

    // Start of the window: the map socket, the recording library. False when
    // the map socket could not be made (the window says "gudp=-1").
    bool start(bool chinese);
    // Close of the window: stop, release the library and the control.
    void shutdown();

    const TPlayerState &state() const { return state_; }
    bool library_loaded() const { return lib_.has_handle(); }
    void set_trace(TPlayerTrace *trace) { trace_ = trace; }

    // Record tree. The folder button: the last chosen folder, and a choice.
    QString recpath() const;
    void choose_folder(const QString &folder);
    void list_folder(const QString &folder, bool with_root = true);
    // The folder file names are opened from, without listing it.
    void set_record_folder(const QString &folder) { state_.record_folder = folder; }
    bool list_removable();
    // Double click on a node: its file name; empty (root) does nothing. A
    // file that is no recording is refused with openMessage, and what plays
    // goes on.
    void open_record(const QString &file_name);
    void stop();

    // Transport (each does nothing unless playing, where the window says so).
    void play_pause();
    void faster();
    void slower();
    void seek_press();
    void seek_leave();
    void seek_move(int x, int width);
    void seek_release(int x, int width);
    void toggle_hour_window();
    // A seek to `second` of the day from the coverage timeline (playing,
    // no clip running): onto unrecorded time it goes on at the next
    // recorded second, as a click on the seek bar does.
    void seek_second(int second);
    // The next recording opened starts at `second` of the day (once; as a
    // seek, so onto unrecorded time it goes on at the next recorded second).
    void set_start_second(int second) { start_second_ = second; }
    void layout(int code);
    void picture_clicked();
    void picture_double_clicked();
    void snapshot();
    void toggle_sound();
    void volume_changed(int bar);

    // Keys and the window (player_keys.cpp). A seek of `seconds` from the
    // clock shown (or from the last key seek's target while its pictures are
    // not in yet); playing only, not while a clip runs.
    void seek_by(int seconds);
    // Paused: the library shows one step (one second of recording) on.
    void step_forward();
    // Hovering the seek bar: the clock a click at x would seek to; empty
    // unless a recording is open.
    QString time_at(int x, int width) const;
    // What `dvrtool info` says of the open set (or that none is open).
    QString information() const;
    // A dropped or named path: a folder is listed (and remembered); a file's
    // folder is listed and the file played, or refused with openMessage.
    void open_path(const QString &path);
    // Start of the window: the remembered folder is listed when it exists.
    void list_last_folder();

    // Map window (player_map.cpp): "clean", "setcarmove", "setmapmove"; the
    // map window program started from the program's folder, closed with the
    // player; the day's route, and the map's seeks (a click on the route).
    void map_command(const QByteArray &word);
    bool start_map_window();
    TMapLink &map_link() { return map_link_; }
    // Seeks to a second of the day, as a click on the seek bar does (playing,
    // no clip running).
    void seek_to_second(int second);

    // Clips and settings (player_clip.cpp). Marks copy the play clock (playing).
    void mark_clip_start();
    void mark_clip_end();
    // The clip dialog's CLIP: posts message 6235 with the two times.
    void post_clip(int start_seconds, int end_seconds);
    // "Export evidence…" of seconds [from, to) of the open recording into a
    // new folder in the clip folder; its path, or empty when it cannot start
    // (clipMessage says why).
    QString export_evidence(int from, int to);
    TEvidenceExport &evidence() { return evidence_; }
    // Settings dialog's OK: clip folder, snapshot folder, clip format.
    void set_save_settings(const QString &clip_folder, const QString &snapshot_folder, const QString &format);

signals:
    void folderListed(const QString &root, const QList<TRecordEntry> &records);
    void playPictureChanged(int picture);
    void speedTextChanged(const QString &text);
    void seekBarChanged(int value);
    // Label1 (empty: unchanged), Label2, Label3.
    void clockChanged(const QString &clock, const QString &from, const QString &to);
    void hourWindowPictureChanged(int picture);
    void soundChanged(int picture, int volume_bar);
    void clipLabelChanged(const QString &text);
    void telemetryCleared();
    // Texts of reports 31 and 21 for the telemetry panel; report 3's state.
    void headerReported(const QByteArray &text);
    void trackReported(const QByteArray &text);
    void clipStateReported(int state);
    // A clip message box (success, or why a clip could not run or ended short).
    void clipMessage(const QString &text);
    // Why a file could not be opened (names the file and the cause).
    void openMessage(const QString &text);
    // A note shown for a moment in place of the clock (a seek onto
    // unrecorded time), then the clock again.
    void clockNote(const QString &text);
    // A snapshot: where its file went, or that it could not be written.
    void snapshotSaved(const QString &text);
    // Clip progress beside the clip label ("12 / 30 s"); empty hides it.
    void clipProgressChanged(const QString &text);
    // A clip runs: speed, pause and seek are refused until it ends, so that
    // the clip holds every frame of its range.
    void clipRunningChanged(bool running);
    // A recording was opened (`path`), and which of its pictures, in the
    // set's channel order from 0, is the track picture (its speed and
    // sensors are shown); then when the track picture changes.
    void recordingOpened(const QString &path, int track_picture);
    void trackPictureChanged(int track_picture);
    // What a key or a seek did, for the line on the pictures ("08:01:05 · 4X").
    void onScreenNote(const QString &text);

protected:
    void customEvent(QEvent *event) override;

private slots:
    // The player control took new pictures of the core: the clock, the seek
    // bar, the telemetry and the map follow them (player_present.cpp).
    void control_picturesShown();

private:
    void change_speed(int speed);
    // Open and restart: a new playback of `path` at its set's start (the
    // frame log, command 1, the set's runs); false when command 1 refuses.
    bool load_set(const QString &path);
    // Speed 1, playing, and command 3 with the stored start text.
    void go();
    // Report 33: the end state. Play from it: the set again from its start,
    // with the pictures kept.
    void end_of_recording();
    void restart();
    // Library thread: a frame report, stamped for the core when its picture
    // is to be followed; a track record, kept for its frame's picture.
    int frame_report(const char *text);
    int push_frame(QByteArray text);
    // Passes on the held placeholders of channel `id` (all when -1).
    void release_placeholders(int id);
    void track_report(const char *text);
    // The clock and seek bar of the picture shown on the track channel.
    void present_clock();
    void set_clipping(bool running);
    // Runs on the recording library's playback thread (see player_reports).
    static int report_callback(void *handle, int code, char *text, intptr_t reserved);
    void bind_library();
    void unbind_library();
    void post(int message, int param = 0, QByteArray text = {});
    int route_report(int code, char *text);
    int clip_writer(char *text);

    int command(int code, const QByteArray &text = {});
    int control(int code, int a, int b, int c, const QString &text = {});
    void for_each_stream(const std::function<void(int id)> &fn) const;
    int track_picture() const; // index of the track id among the stream ids; 0 when none
    void show_position();
    void clip_go(int start_seconds, int end_seconds);
    void clip_state(int state);
    void clip_progress();
    // Library thread: a writer asked for (report 11) and a writer closed (report 12).
    void clip_writer_opened(int channel, int writer);
    void clip_writer_closed(int writer);
    // A writer command (111, 112) answered that the writer has failed.
    void clip_writer_failed(int writer);
    // Closes writers that the library left open (a clip cut short by a stop).
    void clip_abort();
    void send_seek(double pos);

    TSightboxForm *control_;
    TPlayerOptions options_;
    TRecordingLib lib_;
    TMapChannel map_;
    TMapLink map_link_{map_};
    TEvidenceExport evidence_;
    TPlayerTrace *trace_ = nullptr;
    bool shut_down_ = false;

    // -- Window thread only.
    TPlayerState state_;
    QString open_path_;     // the file last opened
    QByteArray start_text_; // command 3's "numfileid…" of the open pictures
    int start_second_ = -1; // set_start_second, taken by the next start
    TRecordSet set_;        // its set: recorded runs for seeks, gaps for clips
    bool dragging_ = false;
    // The target of the last key seek until a picture of it is shown (-1:
    // none): repeated keys add up instead of starting from the old clock.
    int key_seek_target_ = -1;
    bool clicked_ = false;
    int last_x_ = -1;

    // Counts playbacks; moved on only while no playback thread runs, so a
    // message that an ended playback left in the queue is recognised.
    std::atomic<unsigned> playback_{0};

    // -- Written by the playback thread (report 2), protected by position_lock_.
    std::mutex position_lock_;
    double reported_position_ = 0.0;
    QByteArray reported_time_;

    // Frames pushed and not shown yet; the clock follows the core's pictures
    // (follow_pictures_, set while playing with a core) rather than report 2.
    TFrameLog frames_;
    std::atomic<bool> follow_pictures_{false};
    // -- Window thread: the place the clock shows (step -1: none yet), and
    //    the clock the library has read to (the clip progress).
    TFrameLog::TPlace presented_place_;
    int presented_channel_ = 0;
    QString reading_time_;

    // -- Clip folder and format as the playback thread reads them (report 11).
    std::mutex clip_settings_lock_;
    QString clip_folder_copy_;
    QString clip_format_copy_;

    // -- Clip in progress (window thread): range in seconds of the day.
    bool clipping_ = false;
    int clip_from_ = 0, clip_to_ = 0;
    // -- Writers of the running clip, protected by clip_writers_lock_ (report
    //    11 and 12 on the playback thread, end and abort on the window thread).
    std::mutex clip_writers_lock_;
    struct TClipWriter {
        int channel;
        int writer;
        bool closed;
        bool failed;
    };
    std::vector<TClipWriter> clip_writers_;
    // Cleared by report 33 on the playback thread: the library may read the
    // set again before the window has stopped it, and those frames do not
    // belong in the clip files.
    std::atomic<bool> clip_feed_open_{false};
    // Set by report 33 on the playback thread: what the library reads after
    // it (the set again from its start) is not shown, so the last pictures
    // and the clock of the end stay.
    std::atomic<bool> ended_{false};
    // -- Playback thread (cleared on the window thread while none runs):
    //    placeholder frames waiting for their step's end, with their bytes.
    struct THeldFrame {
        int id;
        QByteArray text;
        QByteArray bytes;
    };
    std::vector<THeldFrame> held_placeholders_;
    // The last second whose step brought a recorded frame (-1: none yet):
    // the clock of the end state. Written on the playback thread.
    std::atomic<bool> step_had_frame_{false};
    std::atomic<int> last_played_{-1};
};
