// Routing of the recording library's reports. The callback runs on the
// library's playback thread, one report at a time: frames and clip data go
// straight to the player control, track records wait in the frame log for
// their pictures (player_present.cpp), everything else is posted to the
// window thread as a numbered event that owns its copy of the text.
#include "player_manager.h"

#include "dvrfeed_clip.h"
#include "paramstr.h"
#include "rec_format.h"
#include "sightbox_form.h"
#include "transport.h"

#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <cstdlib>

namespace {
// The one player of the process whose callback the library calls.
std::atomic<TPlayerManager *> g_player{nullptr};
} // namespace

void TPlayerManager::bind_library()
{
    TPlayerManager *none = nullptr;
    if (!g_player.compare_exchange_strong(none, this))
        return; // one player per process binds the library
    if (lib_.load(options_.library_folder + QStringLiteral("/libdvrfeed.so")))
        lib_.init(&TPlayerManager::report_callback);
}

void TPlayerManager::unbind_library()
{
    command(DVR_CMD_STOP);
    lib_.destroy();
    TPlayerManager *self = this;
    g_player.compare_exchange_strong(self, nullptr);
}

void TPlayerManager::post(int message, int param, QByteArray text)
{
    QCoreApplication::postEvent(this, new TPlayerEvent(message, playback_.load(), param, std::move(text)));
}

int TPlayerManager::report_callback(void *, int code, char *text, intptr_t)
{
    TPlayerManager *player = g_player.load();
    return player ? player->route_report(code, text) : 0;
}

int TPlayerManager::route_report(int code, char *text)
{
    if (trace_)
        trace_->report(code, text);
    // After the end the library reads the set again from its start; the
    // player shows none of it (the end state keeps the last pictures).
    if (ended_.load() && code != DVR_REPORT_END)
        return 0;
    switch (code) {
    case DVR_REPORT_MEDIA:
        return control_ && text ? frame_report(text) : 0;
    case DVR_REPORT_POSITION: {
        if (!text)
            return 0;
        char time[256] = "";
        param_get_text(text, "time", ',', time, sizeof time);
        {
            std::lock_guard<std::mutex> lock(position_lock_);
            reported_position_ = param_get_double(text, "pos");
            reported_time_ = time;
        }
        if (control_)
            release_placeholders(-1); // before the step ends: they are its frames
        const int clock = TFrameLog::clock_seconds(time);
        if (step_had_frame_.exchange(false) && clock >= 0)
            last_played_.store((clock + dvr::rec::kSecondsPerDay - 1) % dvr::rec::kSecondsPerDay);
        frames_.step_end(clock);
        post(kMsgPosition);
        return 0;
    }
    case DVR_REPORT_CLIP_STATE:
        post(kMsgClipState, param_get_int(text, "state"));
        return 0;
    case DVR_REPORT_CLIP_OPEN:
        return text ? clip_writer(text) : 0;
    case DVR_REPORT_CLIP_CLOSE:
        if (text)
            clip_writer_closed(param_get_int(text, "conv"));
        [[fallthrough]];
    case DVR_REPORT_CLIP_FRAME:
        if (code == DVR_REPORT_CLIP_FRAME && !clip_feed_open_.load())
            return 0;
        if (control_ && text &&
            control_->controlex(code == DVR_REPORT_CLIP_CLOSE ? TSightboxForm::kWriterClose
                                                              : TSightboxForm::kWriterData,
                                0, 0, 0, QString::fromUtf8(text), QString(), QString()) == VIDHUB_WRITER_FAILED)
            clip_writer_failed(param_get_int(text, "conv"));
        return 0;
    case DVR_REPORT_TRACK:
        if (text)
            track_report(text);
        return 0;
    case DVR_REPORT_HEADER:
        if (text)
            post(kMsgHeader, 0, QByteArray(text));
        return 0;
    case DVR_REPORT_END:
        clip_feed_open_.store(false);
        ended_.store(true);
        held_placeholders_.clear(); // the end's step: none of it is shown
        post(kMsgEnd);
        return 0;
    default:
        return 0;
    }
}

// Report 11: ask the control for a writer of this channel's clip file and
// answer with its handle in the report text.
int TPlayerManager::clip_writer(char *text)
{
    QString folder, format;
    {
        std::lock_guard<std::mutex> lock(clip_settings_lock_);
        folder = clip_folder_copy_;
        format = clip_format_copy_;
    }
    char num[256] = "";
    param_get_text(text, "num", ',', num, sizeof num);
    const QString request = clip_request_text(folder, format, QDateTime::currentDateTime(), text);
    const int writer = control_
                           ? control_->controlex(TSightboxForm::kWriterOpen, 0, 0, 0, request, QString(), QString())
                           : 0;
    clip_writer_opened(std::atoi(num), writer);
    dvr_clip_writer_answer(text, writer);
    return 0;
}

// Message 6228. The clip progress follows the library's reading; the clock
// follows the pictures, so a step that has now ended may give the picture on
// screen its place. Without a core the clock shows the reading position.
void TPlayerManager::show_position()
{
    double position;
    {
        std::lock_guard<std::mutex> lock(position_lock_);
        position = reported_position_;
        reading_time_ = QString::fromUtf8(reported_time_);
    }
    if (follow_pictures_.load()) {
        present_clock();
    } else {
        state_.position = position;
        state_.time_text = reading_time_;
        const transport::BarPlace place = transport::bar_place(state_.position, state_.hour_window);
        emit seekBarChanged(place.bar);
        emit clockChanged(state_.time_text, place.from, place.to);
    }
    clip_progress();
}

void TPlayerManager::customEvent(QEvent *event)
{
    const int type = int(event->type());
    if (type < kMsgPosition || type > kMsgClipGo)
        return QObject::customEvent(event);
    const auto *e = static_cast<TPlayerEvent *>(event);
    // Position and end of a playback that has since been replaced or
    // stopped would move the bar or stop the new playback: dropped.
    const bool current = e->playback == playback_.load() && state_.playing;
    switch (type) {
    case kMsgPosition:
        if (current)
            show_position();
        break;
    case kMsgClipState:
        clip_state(e->param);
        emit clipStateReported(e->param);
        break;
    case kMsgHeader:
        emit headerReported(e->text);
        break;
    case kMsgTrack:
        emit trackReported(e->text);
        break;
    case kMsgEnd:
        if (current)
            end_of_recording();
        break;
    case kMsgClipGo:
        clip_go(e->param, e->text.toInt());
        break;
    default:
        break;
    }
}
