// The clock, the seek bar, the telemetry and the map follow the picture on
// screen. The library reads a step ahead of the pictures; each frame it
// reports goes to the core with a stamp (its number in the frame log), the
// core hands the stamp back with the picture, and only then are the frame's
// track records and its step's clock presented.
//
// A picture the core never shows (dropped, or flushed by a pause or a speed
// change) is passed over: its track records go out with the next picture
// shown on that channel, in the order they were read, and the clock moves to
// that picture's step. After a seek the records of the old place are left
// out, unless a picture of the old place still comes.
#include "player_manager.h"

#include "media_report.h"
#include "param_text.h"
#include "paramstr.h"
#include "sightbox_form.h"
#include "transport.h"

#include <cstring>

namespace {
// Encoders of report 1: H.264 and MPEG-4 video; 15 is audio, which has no picture.
constexpr int kH264 = 0, kMpeg4 = 1;

bool key_frame(const char *text)
{
    int len = 0;
    const uint8_t *bytes = media_report::frame_bytes(text, &len);
    return media_report::h264_key_frame(bytes, size_t(len));
}
} // namespace

// The library's placeholder for a channel without a frame in a step waits
// until the step ends (report 2) or the channel's next frame: the step that
// finds the end of the recording has only placeholders and no report 2, and
// its video-loss pictures would replace the last pictures of the end state.
int TPlayerManager::frame_report(const char *text)
{
    const int id = param_get_int(text, "file_id");
    const int encoder = param_get_int(text, "encoder");
    int len = 0;
    const uint8_t *bytes = media_report::frame_bytes(text, &len);
    if (encoder == kH264 && media_report::placeholder(bytes, size_t(len))) {
        held_placeholders_.push_back({id, QByteArray(text), QByteArray(reinterpret_cast<const char *>(bytes), len)});
        return 1;
    }
    release_placeholders(id);
    if (encoder == kH264 || encoder == kMpeg4)
        step_had_frame_.store(true);
    return push_frame(QByteArray(text));
}

void TPlayerManager::release_placeholders(int id)
{
    for (auto it = held_placeholders_.begin(); it != held_placeholders_.end();) {
        if (id >= 0 && it->id != id) {
            ++it;
            continue;
        }
        // The frame's bytes are the held copy now: "media" points at it.
        QByteArray text = it->text;
        const int from = text.indexOf("media=") + 6, to = text.indexOf(',', from);
        if (from >= 6 && to > from)
            text.replace(from, to - from,
                         QByteArray::number(qulonglong(reinterpret_cast<quintptr>(it->bytes.constData()))));
        push_frame(text);
        it = held_placeholders_.erase(it);
    }
}

int TPlayerManager::push_frame(QByteArray frame)
{
    const char *text = frame.constData();
    const int id = param_get_int(text, "file_id");
    const int encoder = param_get_int(text, "encoder");
    if (follow_pictures_.load() && (encoder == kH264 || encoder == kMpeg4) && control_->has_stream(id)) {
        const bool key = encoder == kH264 && key_frame(text);
        frame += param_format("pts=%lld,", static_cast<long long>(frames_.frame(id, key)));
    }
    return control_->controlex(TSightboxForm::kFrame, 0, 0, 0, QString::fromUtf8(frame), QString(), QString());
}

void TPlayerManager::track_report(const char *text)
{
    const int channel = param_get_int(text, "ch");
    if (follow_pictures_.load() && control_ && control_->has_stream(channel)) {
        frames_.track(channel, QByteArray(text));
        return;
    }
    // A channel without a picture (beyond 16, or no core): at once.
    map_.send(text, std::strlen(text));
    post(kMsgTrack, 0, QByteArray(text));
}

void TPlayerManager::control_picturesShown()
{
    // Pictures the core still had when the recording ended are shown too.
    if (!(state_.playing || state_.ended) || !follow_pictures_.load())
        return;
    for_each_stream([this](int id) {
        for (const QByteArray &track : frames_.shown(id, control_->shown_stamp(id))) {
            map_.send(track.constData(), size_t(track.size()));
            map_link_.track_shown(track, state_.track_id);
            emit trackReported(track);
        }
    });
    if (!state_.ended) // the end state's clock stands at the last second played
        present_clock();
}

void TPlayerManager::present_clock()
{
    TFrameLog::TPlace place;
    if (!frames_.shown_place(state_.track_id, place))
        return;
    if (place == presented_place_ && state_.track_id == presented_channel_)
        return; // the bar may have been moved by a seek whose pictures are not in yet
    presented_place_ = place;
    presented_channel_ = state_.track_id;
    // A picture of the last key seek's target (or just after it) is in.
    if (const int shown = transport::clock_seconds(place.time_text);
        key_seek_target_ >= 0 && shown >= key_seek_target_ && shown <= key_seek_target_ + 2)
        key_seek_target_ = -1;
    state_.position = place.position;
    state_.time_text = place.time_text;
    const transport::BarPlace bar = transport::bar_place(state_.position, state_.hour_window);
    emit seekBarChanged(bar.bar);
    emit clockChanged(state_.time_text, bar.from, bar.to);
    map_link_.send_clock(state_.time_text);
}
