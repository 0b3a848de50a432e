// What the player pushed to the core for each picture, kept until the core
// shows it. The recording library reads a whole step (a second of every
// channel) ahead of the pictures and reports the track records and the
// position while it reads; the clock, the telemetry and the map must show
// the picture on screen instead. Every pushed frame gets a stamp, which the
// core hands back as the timestamp of the picture decoded from it; the stamp
// leads to the step the frame was read in and to the track records read with
// it.
//
// The time of a frame: report 2 ends a step with the library's clock
// advanced one second past the step's last frame. A recorder starts every
// second with a key frame, so the frames of a step that come before its
// first key frame (a step that does not begin on a second, as after
// key-frame mode) belong to the second before.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>

class TFrameLog {
public:
    // Frames kept per channel: a channel whose pictures never come (a stream
    // the core cannot decode) loses its oldest records beyond this.
    static constexpr size_t kMaxFrames = 1024;
    static constexpr size_t kMaxSteps = 512;
    static constexpr size_t kMaxPendingTracks = 256;

    // The play clock of a picture.
    struct TPlace {
        qint64 step = -1;
        int seconds = 0;       // of the day
        double position = 0.0; // percent of the day (seconds / 864)
        QString time_text;     // "HH:MM:SS"
        bool operator==(const TPlace &o) const { return step == o.step && seconds == o.seconds; }
    };

    // -- Recording library's playback thread.
    // Report 21 of a picture channel: kept for that channel's next frame.
    void track(int channel, const QByteArray &text);
    // Report 1 (video) of a picture channel: its stamp (1, 2, ...), under
    // which the frame goes to the core.
    qint64 frame(int channel, bool key);
    // Report 2 ends the step; `clock_seconds` is its clock (-1: unreadable).
    void step_end(int clock_seconds);

    // -- Window thread.
    // The core shows the picture with `stamp` on `channel`: the track records
    // of its frame and of every earlier frame whose picture was passed over
    // (dropped, or flushed by a pause or a speed change: the vehicle's
    // position and lamps still went through them), in the order they were
    // read; but a picture from after a seek leaves out the frames of the old
    // place. A stamp not in the log (nor any before it) gives nothing and
    // changes nothing.
    QList<QByteArray> shown(int channel, qint64 stamp);
    // The place of the picture last shown on `channel`; false before the
    // first. A picture can come before the report 2 of its step: it is then
    // taken to lie where the library's clock stands, or at the seek target.
    bool shown_place(int channel, TPlace &out) const;
    // The core's queues were flushed for a seek: the frames pushed so far
    // belong to the old place (a picture of them may still come); the next
    // frames lie at `target_seconds` (-1: not known).
    void seek(int target_seconds);
    // Track records not yet tied to a frame are dropped (the end of a clip,
    // whose frames have no pictures).
    void drop_pending_tracks();
    // A new playback, starting at `start_seconds` of the day.
    void clear(int start_seconds);

    // "HH:MM:SS" of seconds of the day.
    static QString clock_text(int seconds);
    // Seconds of the day of "HH:MM:SS", -1 when the text is not a clock.
    static int clock_seconds(const QByteArray &text);

private:
    struct TFrame {
        qint64 stamp;
        qint64 step;
        int index;      // in its step, on its channel
        bool old_place; // pushed before a seek
        QList<QByteArray> tracks;
    };
    struct TChannel {
        std::deque<TFrame> frames; // pushed, not shown yet, in stamp order
        QList<QByteArray> pending; // track records waiting for their frame
        qint64 step = -1;          // step of the last frame pushed
        int next_index = 0;
        std::map<qint64, int> first_key; // step -> index of its first key frame
        qint64 shown_step = -1;          // the picture shown last
        int shown_index = 0;
    };

    // -- Guarded by lock_.
    mutable std::mutex lock_;
    std::map<int, TChannel> channels_;
    std::map<qint64, int> steps_; // step -> the clock of its report 2
    qint64 step_ = 0;             // the step being read
    int clock_ = 0;               // the second the next frames are expected at
    qint64 next_stamp_ = 1;
};
