// Clips: the marks, message 6235 with its command sequence, the clip states
// of report 3, the writers of reports 11 and 12, the progress beside the clip
// label, and the clip and snapshot folders of the settings dialog.
#include "player_manager.h"

#include "core_text.h"
#include "param_text.h"
#include "sightbox_form.h"
#include "transport.h"

#include "dvrfeed_clip.h"
#include "paramstr.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTime>

#include <algorithm>

namespace {

constexpr int kCmdSpeed = DVR_CMD_SPEED;
constexpr int kCmdClip = DVR_CMD_CLIP;
constexpr int kMaxFolder = 1023;

QString pick(bool chinese, const char *english, const char *chinese_text)
{
    return chinese ? QString::fromUtf8(chinese_text) : QString::fromUtf8(english);
}

// Seconds since midnight, 90 for 00:01:30; -1 for text that is no such time, the empty text
// included.
int seconds_of(const QString &clock)
{
    const QTime t = QTime::fromString(clock, QStringLiteral("HH:mm:ss"));
    return t.isValid() ? t.msecsSinceStartOfDay() / 1000 : -1;
}

} // namespace

QString clip_request_text(const QString &folder, const QString &format, const QDateTime &when, const char *report)
{
    char num[256] = "";
    param_get_text(report, "num", ',', num, sizeof num);
    const QByteArray encoded = core_url_encode(
        QStringLiteral("%1/%2-%3.%4").arg(folder, transport::file_time_text(when), QString::fromUtf8(num), format));
    // Both texts go into one arg() call: the encoded path can hold percent signs followed by
    // digits, which a second, chained call could take for place markers.
    return QStringLiteral("saveto=%1,%2").arg(QString::fromLatin1(encoded), QString::fromUtf8(report));
}

// Taken from the clock text, and only while playing; with no clock text yet the mark is 00:00:00.
void TPlayerManager::mark_clip_start()
{
    if (state_.playing)
        state_.clip_start = state_.time_text.isEmpty() ? QStringLiteral("00:00:00") : state_.time_text;
}

void TPlayerManager::mark_clip_end()
{
    if (state_.playing)
        state_.clip_end = state_.time_text.isEmpty() ? QStringLiteral("00:00:00") : state_.time_text;
}

void TPlayerManager::post_clip(int start_seconds, int end_seconds)
{
    post(kMsgClipGo, start_seconds, QByteArray::number(end_seconds));
}

void TPlayerManager::set_save_settings(const QString &clip_folder, const QString &snapshot_folder,
                                       const QString &format)
{
    state_.clip_folder = clip_folder.left(kMaxFolder);
    state_.snapshot_folder = snapshot_folder.left(kMaxFolder);
    state_.clip_format = format.isEmpty() ? QStringLiteral("flv") : format;
    // Folder and format are copied together under the lock, so a reader that takes it does not see
    // the folder of one call with the format of another.
    std::lock_guard<std::mutex> lock(clip_settings_lock_);
    clip_folder_copy_ = state_.clip_folder;
    clip_format_copy_ = state_.clip_format;
}

// Returns the package folder once the export has started, and an empty string when it is refused
// or cannot start. Unlike a clip it also works after the recording has ended, since it is given
// the path of the set and not the running playback.
QString TPlayerManager::export_evidence(int from, int to)
{
    if (!(state_.playing || state_.ended) || open_path_.isEmpty())
        return {};
    const bool zh = state_.chinese;
    if (to <= from || from < 0) {
        emit clipMessage(pick(zh, "The clip end must be after the clip start.", "剪辑结束时间必须晚于开始时间。"));
        return {};
    }
    if (evidence_.running()) {
        emit clipMessage(pick(zh, "An evidence export is already running.", "正在导出证据，请稍候。"));
        return {};
    }
    // The set's date is the file name's first six digits (YYMMDD).
    const QString folder = TEvidenceExport::package_folder(state_.clip_folder, QFileInfo(open_path_).fileName().left(6),
                                                           from, to);
    if (!evidence_.start(open_path_, from, to, folder, options_.library_folder))
        return {};
    return folder;
}

// Message 6235.
void TPlayerManager::clip_go(int start, int end)
{
    // Every check comes before the first change, so a refused clip leaves speed, clip state and
    // writer list as they were.
    if (!state_.playing)
        return;
    const bool zh = state_.chinese;
    // The library ends a clip only when its clock meets the end exactly: an
    // end not after the start would let the clip run on to the recording's end.
    if (end <= start || start < 0) {
        emit clipMessage(pick(zh, "The clip end must be after the clip start.", "剪辑结束时间必须晚于开始时间。"));
        return;
    }
    if (clipping_) {
        emit clipMessage(pick(zh, "A clip is already running.", "正在剪辑中，请稍候。"));
        return;
    }
    const QString folder = state_.clip_folder;
    // mkpath also succeeds for a folder that already exists, so whether it can be written is asked
    // separately.
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isWritable()) {
        emit clipMessage(pick(zh, "The clip folder cannot be created or written: ", "无法创建或写入剪辑保存路径：") +
                         folder);
        return;
    }

    emit speedTextChanged(QStringLiteral("1X"));
    state_.speed = 1;
    command(kCmdSpeed, param_format("speed=%d,", 1));
    for_each_stream([this](int id) { control(TSightboxForm::kSpeed, -1, id, 1); });
    {
        // Emptied before the clip command goes out, so that clip_state later counts and reports
        // only this clip's writers.
        std::lock_guard<std::mutex> lock(clip_writers_lock_);
        clip_writers_.clear();
    }
    // The running flag and the range are set ahead of the command: the flag shuts out seeks, speed
    // changes and pausing, and clip_progress and the gap search read the range.
    set_clipping(true);
    clip_feed_open_.store(true);
    clip_from_ = start;
    clip_to_ = end;
    char clip[DVR_CLIP_TEXT_SIZE];
    dvr_clip_command_text(clip, sizeof clip, start, end);
    command(kCmdClip, QByteArray(clip));
}

// Message 6229.
void TPlayerManager::clip_state(int state)
{
    // State 0 is the start of the clip, 1 its end; other values are ignored.
    const bool zh = state_.chinese;
    if (state == 0) {
        emit clipLabelChanged(pick(zh, "CLIPING...", "正在剪辑中..."));
        emit playPictureChanged(kPicPause);
        state_.paused = false;
        set_clipping(true);
        clip_progress();
        return;
    }
    if (state != 1)
        return;
    std::vector<TClipWriter> writers;
    {
        // The swap takes the whole list and leaves an empty one, so the lock is not held while the
        // message is built.
        std::lock_guard<std::mutex> lock(clip_writers_lock_);
        writers.swap(clip_writers_);
    }
    QString failures;
    for (const TClipWriter &w : writers) {
        // A number below the base stands for a file that never opened; the failed flag marks one
        // that opened and broke off later.
        if (w.writer < VIDHUB_WRITER_BASE)
            failures += pick(zh, "\nChannel %1: the clip file could not be written.", "\n通道 %1：剪辑文件无法写入。")
                            .arg(w.channel);
        else if (w.failed)
            failures += pick(zh, "\nChannel %1: writing the clip file failed; the file is incomplete.",
                             "\n通道 %1：剪辑文件写入失败，文件不完整。")
                            .arg(w.channel);
    }
    QString message = failures.isEmpty() ? pick(zh, "SUCCESS", "剪辑完毕")
                                         : pick(zh, "THE CLIP FAILED", "剪辑失败") + failures;
    // Writers that failed to open are in the list too, so they do not count as silent: of 4
    // channels with 3 entries, one had no pictures.
    const int silent = state_.channel_count - int(writers.size());
    if (silent > 0)
        message += pick(zh, "\n%1 of %2 channels had no pictures in the clip range; no file was made for them.",
                        "\n%2 个通道中有 %1 个在剪辑时段内没有图像，未生成文件。")
                       .arg(silent)
                       .arg(state_.channel_count);
    // The writers' files run on across unrecorded time: the operator hears
    // which stretches of the range hold nothing.
    const TRecordSet::Gaps gaps = set_.gaps(clip_from_, clip_to_);
    if (gaps.seconds > 0)
        message += pick(zh, "\nNothing was recorded in %1 s of the range: %2.", "\n剪辑时段内有 %1 秒无录像：%2。")
                       .arg(gaps.seconds)
                       .arg(gaps.text);
    // Where the files went (those that could be created): the folder the
    // writer requests named.
    if (std::any_of(writers.begin(), writers.end(),
                    [](const TClipWriter &w) { return w.writer >= VIDHUB_WRITER_BASE; })) {
        QString folder;
        {
            std::lock_guard<std::mutex> lock(clip_settings_lock_);
            folder = clip_folder_copy_;
        }
        message +=
            pick(zh, "\nThe clip files are in %1.", "\n剪辑文件保存在 %1。").arg(QDir::toNativeSeparators(folder));
    }
    set_clipping(false);
    emit clipProgressChanged(QString());
    emit clipMessage(message);
    emit playPictureChanged(kPicPlay);
    // Playback stays paused after the clip, so the next play_pause resumes it.
    state_.paused = true;
    emit clipLabelChanged(QString());
}

// A call that changes nothing returns early, so clip_go and the start report can both switch it on
// with a single signal.
void TPlayerManager::set_clipping(bool running)
{
    if (clipping_ == running)
        return;
    clipping_ = running;
    // The track records read for the clip belong to no picture.
    if (!running)
        frames_.drop_pending_tracks();
    emit clipRunningChanged(running);
}

void TPlayerManager::clip_progress()
{
    if (!clipping_)
        return;
    const int length = clip_to_ - clip_from_;
    const int now = seconds_of(reading_time_);
    // For a clip from 100 to 160 s a reading time of 00:02:10 gives 130 - 100, shown as 30 / 60 s.
    // An unread clock counts as 0 and times past the end stay at 60.
    const int done = now < 0 ? 0 : std::clamp(now - clip_from_, 0, length);
    emit clipProgressChanged(QStringLiteral("%1 / %2 s").arg(done).arg(length));
}

void TPlayerManager::clip_writer_opened(int channel, int writer)
{
    std::lock_guard<std::mutex> lock(clip_writers_lock_);
    clip_writers_.push_back({channel, writer, false, false});
}

// Only marks the entry; it stays in the list for clip_state to name the channel.
void TPlayerManager::clip_writer_failed(int writer)
{
    std::lock_guard<std::mutex> lock(clip_writers_lock_);
    for (TClipWriter &w : clip_writers_)
        if (w.writer == writer)
            w.failed = true;
}

// The mark keeps clip_abort from closing the same writer again.
void TPlayerManager::clip_writer_closed(int writer)
{
    std::lock_guard<std::mutex> lock(clip_writers_lock_);
    for (TClipWriter &w : clip_writers_)
        if (w.writer == writer)
            w.closed = true;
}

// After command 2 the playback thread is gone and will send no report 12:
// the writers it left open are closed here so their files are complete.
void TPlayerManager::clip_abort()
{
    // Returns at once without a clip, so the stopping paths call it unconditionally. They send the
    // stop command first, which this relies on.
    if (!clipping_)
        return;
    set_clipping(false);
    std::vector<TClipWriter> writers;
    {
        std::lock_guard<std::mutex> lock(clip_writers_lock_);
        writers.swap(clip_writers_);
    }
    // Numbers below the base never became a file and have nothing to close.
    for (const TClipWriter &w : writers)
        if (!w.closed && w.writer >= VIDHUB_WRITER_BASE)
            control(TSightboxForm::kWriterClose, 0, 0, 0, QStringLiteral("conv=%1,").arg(w.writer));
    emit clipProgressChanged(QString());
    emit clipLabelChanged(QString());
    emit clipMessage(pick(state_.chinese,
                          "The clip stopped before its end (the recording ended or playback was stopped); "
                          "the files written so far were closed.",
                          "剪辑在结束前停止（录像结束或播放已停止），已写入的文件已关闭。"));
}
