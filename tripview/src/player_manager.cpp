/*
 * Carries out what the window asks of the player: it keeps the playback state, sends commands to
 * the recording library and to the picture control, and reports changes as signals. Opening runs
 * from open_record through load_set, which resets the state and opens the set, to go, which starts
 * playback; restart takes the same way but keeps the pictures open. Seeks from the bar and the
 * keys end in send_seek, which steers them around unrecorded time. Positions are percentages of a
 * day, so one unit is 864 seconds. While a clip runs, pausing, speed changes and seeks are
 * refused.
 */
#include "player_manager.h"

#include <utility>

#include "core_text.h"
#include "param_text.h"
#include "paramstr.h"
#include "playset.h"
#include "sightbox_form.h"
#include "texts.h"
#include "transport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>

namespace {

// Command codes of the recording library used here.
constexpr int kCmdOpen = DVR_CMD_OPEN, kCmdStop = DVR_CMD_STOP, kCmdStart = DVR_CMD_START, kCmdSeek = DVR_CMD_SEEK,
              kCmdPause = DVR_CMD_PAUSE, kCmdSpeed = DVR_CMD_SPEED, kCmdAudioChannel = DVR_CMD_AUDIO_CHANNEL,
              kCmdAudioOff = DVR_CMD_AUDIO_OFF, kCmdAudioOn = DVR_CMD_AUDIO_ON;
// Longest "file" value the library takes.
constexpr size_t kMaxFileValue = 1011;

QByteArray speed_text(int speed) { return param_format("speed=%d,", speed); }

} // namespace

// Members are initialised in the order the class declares them, so options_ has to be declared
// before map_, which takes its port from it.
TPlayerManager::TPlayerManager(TSightboxForm *control, TPlayerOptions options, QObject *parent)
    : QObject(parent), control_(control), options_(std::move(options)), map_(options_.map_port)
{
    if (options_.save_folder.isEmpty())
        options_.save_folder = QDir::homePath() + QStringLiteral("/save");
    if (control_)
        connect(control_, &TSightboxForm::picturesShown, this, &TPlayerManager::control_picturesShown);
    connect(&map_link_, &TMapLink::seekAsked, this, &TPlayerManager::seek_to_second);
}

TPlayerManager::~TPlayerManager() { shutdown(); }

bool TPlayerManager::start(bool chinese)
{
    state_.chinese = chinese;
    state_.clip_folder = state_.snapshot_folder = options_.save_folder;
    {
        std::lock_guard<std::mutex> lock(clip_settings_lock_);
        clip_folder_copy_ = state_.clip_folder;
        clip_format_copy_ = state_.clip_format;
    }
    // Comes after the copies, so a report from the library finds folder and format filled in. The
    // result speaks for the map socket alone.
    bind_library();
    return map_.ok();
}

void TPlayerManager::shutdown()
{
    if (shut_down_)
        return;
    // Set first, so the destructor's call after an explicit shutdown does nothing.
    shut_down_ = true;
    map_link_.close_window();
    unbind_library();
    if (control_)
        control_->release();
}

int TPlayerManager::command(int code, const QByteArray &text)
{
    // The library may write its answer into the buffer, so a copy is passed and the trace gets
    // both texts. The answer itself is dropped here; load_set needs it and calls the library
    // directly.
    QByteArray buffer = text;
    const int r = lib_.cmd(code, buffer);
    if (trace_)
        trace_->command(code, text, buffer, r);
    return r;
}

// Without a control the answer is 0, which callers read as a failure or as nothing selected:
// snapshot reports an unsaved picture and picture_clicked returns.
int TPlayerManager::control(int code, int a, int b, int c, const QString &text)
{
    const int r = control_ ? control_->controlex(code, a, b, c, text, QString(), QString()) : 0;
    if (trace_)
        trace_->control(code, a, b, c, text, r);
    return r;
}

void TPlayerManager::for_each_stream(const std::function<void(int)> &fn) const
{
    for (int k = 0; k < state_.pictures; ++k)
        fn(state_.stream_ids[size_t(k)]);
}

// ---- record tree ----------------------------------------------------------

QString TPlayerManager::recpath() const { return options_.settings ? options_.settings->recpath() : QString(); }

void TPlayerManager::choose_folder(const QString &folder)
{
    if (folder.isEmpty())
        return;
    // Only a chosen folder is remembered in the settings; list_folder by itself, as for a
    // removable drive, leaves the stored path alone.
    if (options_.settings)
        options_.settings->set_recpath(folder);
    list_folder(folder);
}

void TPlayerManager::list_folder(const QString &folder, bool with_root)
{
    state_.record_folder = folder;
    emit folderListed(with_root ? root_label(folder) : QString(), list_records(folder));
}

bool TPlayerManager::list_removable()
{
    const QString mount = find_removable_mount();
    if (mount.isEmpty())
        return false;
    list_folder(mount, false);
    return true;
}

void TPlayerManager::open_record(const QString &file_name)
{
    if (file_name.isEmpty())
        return;
    const QString path = state_.record_folder + '/' + file_name;
    // Checked before anything is stopped, so a file with a problem found here leaves the present
    // recording playing.
    if (const QString problem = record_problem(path); !problem.isEmpty()) {
        emit openMessage(problem);
        return;
    }
    if (state_.playing || state_.ended) {
        command(kCmdStop);
        clip_abort();
        control(TSightboxForm::kCloseAll, 0, 0, 0);
        control(TSightboxForm::kLayout1, 0, 0, 0);
        state_.playing = state_.ended = false;
    }
    emit playPictureChanged(kPicPlay);
    emit speedTextChanged(QStringLiteral("1X"));

    // Sent even when nothing was playing or the branch above has sent it, since load_set counts on
    // having no playback thread.
    command(kCmdStop);
    control(TSightboxForm::kCloseAll, 0, 0, 0);
    if (!load_set(path))
        return;

    emit telemetryCleared();
    control(TSightboxForm::kLayout1, 0, 0, 0);
    emit soundChanged(kPicSoundOn, -1);
    emit playPictureChanged(kPicPause);

    start_text_.clear();
    // Pictures are numbered from 1 for the control and from 0 in the ids: two pictures with ids 5
    // and 6 give numfileid0=5,numfileid1=6, as text. It is kept because restart goes through go()
    // again without reopening them.
    for (int k = 1; k <= state_.pictures; ++k) {
        const int id = control(TSightboxForm::kOpenPicture, 0, 0, k);
        state_.stream_ids[size_t(k - 1)] = id;
        start_text_ += param_format("numfileid%d=%d,", k - 1, id);
    }
    state_.track_id = control(TSightboxForm::kSelected, 0, 0, 0);
    command(kCmdAudioChannel, param_format("file_id=%d,", state_.track_id));
    map_link_.open_set(path);
    go();
    emit recordingOpened(path, track_picture());
}

// Clears what the last playback left and opens the set in the library; false when the path is too
// long or the library refuses it. Callers must have sent the stop command, because the playback
// state is reset here without waiting for a thread.
bool TPlayerManager::load_set(const QString &path)
{
    playback_.fetch_add(1); // no playback thread runs now
    key_seek_target_ = -1;
    ended_.store(false);
    held_placeholders_.clear();
    step_had_frame_.store(false);
    last_played_.store(-1);
    set_.clear();
    // The library starts at the start time in the file's name (HHMMSS at 7).
    const QString file_name = QFileInfo(path).fileName();
    // A name with 081530 at position 7 starts at 8 * 3600 + 15 * 60 + 30 = 29730 s; a name without
    // a valid time there starts at 0.
    const QTime start_time = QTime::fromString(file_name.mid(7, 6), QStringLiteral("HHmmss"));
    frames_.clear(start_time.isValid() ? start_time.msecsSinceStartOfDay() / 1000 : 0);
    presented_place_ = {};
    reading_time_.clear();
    // Without a core there is no picture to follow: the clock then shows
    // where the library reads.
    follow_pictures_.store(control_ && control_->core_loaded());

    const QByteArray encoded = core_url_encode(path);
    // The limit applies to the encoded value, which can be longer than the path itself.
    if (size_t(encoded.size()) > kMaxFileValue)
        return false; // longer than the library reads: it would open a cut path
    QByteArray reply = "file=" + encoded + ',';
    QByteArray sent = reply;
    const int opened = lib_.cmd(kCmdOpen, reply);
    if (trace_)
        trace_->command(kCmdOpen, sent, reply, opened);
    if (!opened)
        return false;
    open_path_ = path;
    set_.load(path); // after command 1, which may have repaired names
    state_.channel_count = param_get_int(reply.constData(), "recnum");
    // Channels beyond the control's maximum get no picture, but channel_count still counts them
    // for the clip report.
    state_.pictures = std::clamp(state_.channel_count, 0, TSightboxForm::kMaxPictures);
    return true;
}

void TPlayerManager::go()
{
    state_.speed = 1;
    // Has to be true before the start time is applied below, since seek_second returns while
    // nothing plays. The start second is swapped for -1 as it is taken, so a restart does not use
    // it again.
    state_.playing = true;
    state_.ended = false;
    state_.paused = false;
    state_.position = 0.0;
    emit speedTextChanged(QStringLiteral("1X"));
    emit clipLabelChanged(QString());
    emit seekBarChanged(0);

    command(kCmdSpeed, speed_text(1));
    // A start time is sent before command 3, so the first step plays it.
    if (const int at = std::exchange(start_second_, -1); at >= 0)
        seek_second(at);
    command(kCmdStart, start_text_);
    map_.send(QByteArrayLiteral("clean"));
}

// Unlike stop() this leaves the pictures open and the map's route in place, and ended makes the
// next play_pause restart the same set.
void TPlayerManager::end_of_recording()
{
    command(kCmdStop);
    clip_abort();
    state_.playing = false;
    state_.ended = true;
    state_.paused = false;
    state_.speed = 1;
    emit speedTextChanged(transport::speed_text(1));
    emit playPictureChanged(kPicPlay);
    // The clock and the bar: the last second a frame was read in (pictures
    // the core still holds may show later; they do not move the clock back).
    if (const int last = last_played_.load(); last >= 0) {
        // Second 43200, noon, is position 50: 86400 seconds make up 100.
        state_.position = last / 864.0;
        state_.time_text = TFrameLog::clock_text(last);
        const transport::BarPlace bar = transport::bar_place(state_.position, state_.hour_window);
        emit seekBarChanged(bar.bar);
        emit clockChanged(state_.time_text, bar.from, bar.to);
    }
}

// Plays the same set again in the pictures already open: their decoders are flushed and set to
// speed 1, then load_set and go run with the stored stream ids.
void TPlayerManager::restart()
{
    const int pictures = state_.pictures;
    command(kCmdStop);
    for_each_stream([this](int id) {
        control(TSightboxForm::kFlush, -1, id, 0);
        control(TSightboxForm::kSpeed, -1, id, 1);
    });
    // A set whose channels have changed since is opened as new.
    if (!load_set(open_path_) || state_.pictures != pictures) {
        // load_set may have stored a new count, while the ids still belong to the pictures opened
        // before; the old count goes back until open_record has opened new ones.
        state_.pictures = pictures;
        const QString name = QFileInfo(open_path_).fileName();
        stop();
        open_record(name);
        return;
    }
    command(kCmdAudioChannel, param_format("file_id=%d,", state_.track_id));
    emit playPictureChanged(kPicPause);
    go();
}

void TPlayerManager::stop()
{
    // ended counts as well as playing, because the pictures stay open after the end of a
    // recording. With neither set only the play picture is refreshed.
    if (state_.playing || state_.ended) {
        emit telemetryCleared();
        command(kCmdStop);
        clip_abort();
        control(TSightboxForm::kCloseAll, 0, 0, 0);
        control(TSightboxForm::kLayout1, 0, 0, 0);
        state_.playing = state_.ended = false;
        state_.hour_window = true;
        map_link_.close_set();
        emit seekBarChanged(0);
        emit hourWindowPictureChanged(kPicHourWindow);
        emit clockChanged(QStringLiteral("00:00:00"), QStringLiteral("00:00:00"), QStringLiteral("00:59:59"));
    }
    emit playPictureChanged(kPicPlay);
}

// ---- transport --------------------------------------------------------------

void TPlayerManager::play_pause()
{
    if (state_.ended && !clipping_)
        return restart();
    if (!state_.playing || clipping_)
        return;
    state_.paused = !state_.paused;
    // Pausing and resuming both drop to speed 1; a faster or slower speed is not restored.
    state_.speed = 1;
    if (!state_.paused) {
        command(kCmdSpeed, speed_text(1));
        for_each_stream([this](int id) {
            control(TSightboxForm::kSpeed, -1, id, 1);
            control(TSightboxForm::kFlush, -1, id, 0);
        });
        emit speedTextChanged(transport::speed_text(1));
        // The pause is lifted last, after library and decoders have been set to normal speed and
        // the decoders flushed.
        command(kCmdPause, QByteArrayLiteral("bool=0,"));
        emit playPictureChanged(kPicPause);
        emit onScreenNote(transport::clock_and_speed(state_.time_text, 1));
    } else {
        command(kCmdPause, QByteArrayLiteral("bool=1,"));
        for_each_stream([this](int id) { control(TSightboxForm::kFlush, -1, id, 0); });
        emit playPictureChanged(kPicPlay);
        emit onScreenNote(state_.time_text +
                          (state_.chinese ? QStringLiteral(" \u00b7 暂停") : QStringLiteral(" \u00b7 paused")));
    }
}

void TPlayerManager::faster()
{
    if (state_.playing && !clipping_)
        change_speed(transport::faster(state_.speed));
}

void TPlayerManager::slower()
{
    if (state_.playing && !clipping_)
        change_speed(transport::slower(state_.speed));
}

// The library hears the new speed before and after every picture's decoder
// is flushed and told it.
void TPlayerManager::change_speed(int speed)
{
    state_.speed = speed;
    emit speedTextChanged(transport::speed_text(state_.speed));
    emit onScreenNote(transport::clock_and_speed(state_.time_text, state_.speed));
    command(kCmdSpeed, speed_text(state_.speed));
    for_each_stream([this](int id) {
        control(TSightboxForm::kFlush, -1, id, 0);
        control(TSightboxForm::kSpeed, -1, id, state_.speed);
        control(TSightboxForm::kFlush, -1, id, 0);
    });
    command(kCmdSpeed, speed_text(state_.speed));
}

// While a clip runs the seek bar is refused as a whole (the window also
// disables it): a seek would mix other times into the clip files.
void TPlayerManager::seek_press()
{
    if (!state_.playing || clipping_)
        return;
    command(kCmdAudioOff);
    // A press counts as a click until seek_move sees the pointer move. The difference matters in
    // seek_release: a drag has sought on the way, so only a click seeks there.
    dragging_ = clicked_ = true;
}

void TPlayerManager::seek_leave()
{
    if (!state_.playing || clipping_)
        return;
    command(kCmdAudioOn);
    dragging_ = clicked_ = false;
}

// A seek onto unrecorded time goes on at the next recorded second, or stays
// where it is when nothing is recorded after it (the library would report
// the end of the recording and start the set again).
void TPlayerManager::send_seek(double pos)
{
    // The library takes whole seconds of the position; positions it refuses
    // (100 and more) are corrected by its next position report.
    int second = pos >= 0 && pos < 100 ? int(pos * 864.0) : -1;
    if (second >= 0) {
        const TRecordSet::SeekTarget target = set_.seek_target(second);
        const QString wanted = TFrameLog::clock_text(second);
        if (target.second < 0) {
            emit clockNote(state_.chinese ? QStringLiteral("%1 之后无录像").arg(wanted)
                                          : QStringLiteral("Nothing recorded after %1").arg(wanted));
            // The bar was already moved to the pointer by seek_move or seek_release and goes back
            // to the playing position.
            emit seekBarChanged(transport::bar_place(state_.position, state_.hour_window).bar);
            return;
        }
        if (target.moved) {
            second = target.second;
            pos = (second + 0.5) / 864.0; // the middle of the second, which the library truncates to it
            emit clockNote(
                state_.chinese
                    ? QStringLiteral("%1 无录像，从 %2 播放").arg(wanted, TFrameLog::clock_text(second))
                    : QStringLiteral("%1 not recorded: on at %2").arg(wanted, TFrameLog::clock_text(second)));
        }
    }
    if (second >= 0) {
        // seek_by counts on from this target and not from the clock, so keys pressed quickly add
        // up: from 100 s, two steps of 5 lead to 110 even before the clock follows.
        key_seek_target_ = second;
        emit onScreenNote(transport::clock_and_speed(TFrameLog::clock_text(second), state_.speed));
    }
    for_each_stream([this](int id) { control(TSightboxForm::kFlush, -1, id, 0); });
    frames_.seek(second);
    map_.send(QByteArrayLiteral("clean"));
    command(kCmdSeek, transport::seek_text(pos));
}

void TPlayerManager::seek_move(int x, int width)
{
    if (!state_.playing || clipping_ || !dragging_ || x == last_x_)
        return;
    last_x_ = x;
    clicked_ = false;
    emit seekBarChanged(x);
    const transport::DragSeek seek = transport::drag_seek(x, width, state_.hour_window, state_.position);
    // Later moves are then ignored until the next press; the release still turns the sound back
    // on.
    if (seek.drag_ends)
        dragging_ = false;
    send_seek(seek.pos);
}

void TPlayerManager::seek_release(int x, int width)
{
    if (!state_.playing || clipping_)
        return;
    command(kCmdAudioOn);
    dragging_ = false;
    if (!clicked_)
        return;
    clicked_ = false;
    emit seekBarChanged(x);
    send_seek(transport::click_seek(x, width, state_.hour_window, state_.position));
}

void TPlayerManager::toggle_hour_window()
{
    state_.hour_window = !state_.hour_window;
    emit hourWindowPictureChanged(state_.hour_window ? kPicHourWindow : kPicWholeDay);
    const transport::BarPlace place = transport::bar_place(state_.position, state_.hour_window);
    emit seekBarChanged(place.bar);
    emit clockChanged(QString(), place.from, place.to);
}

void TPlayerManager::seek_second(int second)
{
    if (!state_.playing || clipping_ || second < 0)
        return;
    // For second 43200 this is about 50.0006; without the half, a quotient rounded down could
    // truncate to the second before.
    send_seek((second + 0.5) / 864.0); // the middle of the second, which the library truncates to it
}

int TPlayerManager::track_picture() const
{
    for (int k = 0; k < state_.pictures; ++k)
        if (state_.stream_ids[size_t(k)] == state_.track_id)
            return k;
    return 0;
}

void TPlayerManager::layout(int code)
{
    control(code, 0, 0, 0);
    const TTexts &t = texts(state_.chinese);
    emit onScreenNote(code == TSightboxForm::kLayout1    ? t.layout1
                      : code == TSightboxForm::kLayout4  ? t.layout4
                      : code == TSightboxForm::kLayout9  ? t.layout9
                      : code == TSightboxForm::kLayout16 ? t.layout16
                                                         : t.layout_auto);
}

void TPlayerManager::picture_clicked()
{
    const int id = control(TSightboxForm::kSelected, 0, 0, 0);
    if (id < 1)
        return;
    // Compared before track_id is replaced: clicking the picture already selected sends no audio
    // command and no signal, but the clock is still presented.
    const bool changed = id != state_.track_id;
    if (changed)
        command(kCmdAudioChannel, param_format("file_id=%d,", id));
    state_.track_id = id;
    if (changed)
        emit trackPictureChanged(track_picture());
    present_clock(); // the clock of the newly selected picture
}

void TPlayerManager::picture_double_clicked() { control(TSightboxForm::kZoom, 0, 0, 0); }

void TPlayerManager::snapshot()
{
    if (!state_.playing)
        return;
    ++state_.snapshot_counter;
    const QString path = transport::snapshot_path(state_.snapshot_folder, QDateTime::currentDateTime(),
                                                  state_.snapshot_counter);
    // Where the picture went.
    const bool saved = control(TSightboxForm::kSnapshot, 0, 0, 0, path) != 0;
    const QString shown = QDir::toNativeSeparators(path);
    emit snapshotSaved(
        saved ? (state_.chinese ? QStringLiteral("截图已保存：%1") : QStringLiteral("Snapshot saved: %1")).arg(shown)
              : (state_.chinese ? QStringLiteral("截图无法保存：%1")
                                : QStringLiteral("The snapshot could not be saved: %1"))
                    .arg(shown));
}

void TPlayerManager::toggle_sound()
{
    state_.sound_on = !state_.sound_on;
    emit soundChanged(state_.sound_on ? kPicSoundOn : kPicSoundOff, state_.sound_on ? 10 : 0);
    // Bar step 10 stands for volume 100. Switching the sound on goes to full volume, not to the
    // level before muting.
    control(TSightboxForm::kVolume, 0, 0, state_.sound_on ? 100 : 0);
    emit onScreenNote(state_.sound_on ? (state_.chinese ? QStringLiteral("声音开") : QStringLiteral("sound on"))
                                      : (state_.chinese ? QStringLiteral("静音") : QStringLiteral("muted")));
}

void TPlayerManager::volume_changed(int bar)
{
    const int volume = bar * 10;
    state_.sound_on = volume != 0;
    // The -1 takes the place of a bar position, as the bar itself brought this change; step 7
    // gives volume 70 and step 0 counts as muted.
    emit soundChanged(state_.sound_on ? kPicSoundOn : kPicSoundOff, -1);
    control(TSightboxForm::kVolume, 0, 0, volume);
}
