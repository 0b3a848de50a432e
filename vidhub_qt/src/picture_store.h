// Copies of the newest picture of every open stream, handed from the core's
// decode threads to the window thread.
#pragma once

#include "vidhub.h"

#include <QByteArray>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <unordered_map>

// One picture, planar YUV 4:2:0, tightly packed: Y (width x height), then U
// and V (chroma_width() x chroma_height() each: halves rounded up, so the
// last column and line of an odd-sized picture have their colour too), then
// kPadding spare bytes, because swscale reads whole blocks past a line's end.
struct TYuvFrame {
    static constexpr int kPadding = 64;

    int width = 0;
    int height = 0;
    QByteArray planes;
    quint64 serial = 0; // grows with every new picture of the stream
    qint64 stamp = 0;   // the picture's timestamp: the number its frame was pushed with
    int percent = 0;    // the stream's progress through its file when the picture came (0..100)

    static int chroma_size(int side) { return (side + 1) / 2; }
    int chroma_width() const { return chroma_size(width); }
    int chroma_height() const { return chroma_size(height); }
    // Bytes of the three planes of a width x height picture (without the padding).
    static qsizetype plane_bytes(int width, int height)
    {
        return qsizetype(width) * height + 2 * qsizetype(chroma_size(width)) * chroma_size(height);
    }
};

class TPictureStore {
public:
    // A stream's key: the player's streams go by file id alone; the live
    // view's streams by camera id when live (file 0) and by camera and file
    // when a recorded file plays, so a camera's live and played pictures
    // never mix.
    using Key = qint64;
    static Key stream_key(int cam_id, int file_id)
    {
        return file_id == 0 ? Key(cam_id) : (Key(file_id) << 32) | Key(quint32(cam_id));
    }

    // Called on the core's decode threads while the core's frame lock is
    // held: copies the picture when `key` is an open stream, then wakes
    // the window thread once (not again until it has drawn). `percent` is
    // the progress that came with the picture. The copy goes into a buffer
    // that no taken frame shares (the stream's two buffers take turns), so
    // a stream of pictures of one size allocates nothing.
    void put(Key key, const TFramePicture &picture, int percent = 0);

    // Window thread: which streams are open; closing drops their pictures.
    void open(Key key);
    void close(Key key);
    void close_all();

    // Window thread: copies the stream's picture into `out` when it is newer
    // than out.serial; false when there is nothing newer.
    bool take(Key key, TYuvFrame &out);
    // Any thread: the stamp of the stream's newest picture (0 when none).
    qint64 newest_stamp(Key key) const;

    // Pictures taken in so far (any thread).
    quint64 pictures_in() const { return next_serial_.load() - 1; }

    // Set once by the owner before pictures arrive; runs on a decode thread.
    void set_wake(std::function<void()> wake) { wake_ = std::move(wake); }
    // The window thread has handled the wake; the next picture wakes again.
    void woken() { wake_pending_.store(false); }

private:
    std::function<void()> wake_;
    std::atomic<bool> wake_pending_{false};
    std::atomic<quint64> next_serial_{1};

    // -- The following fields are protected by frames_lock_.
    mutable std::mutex frames_lock_;
    std::set<Key> open_;
    struct Held {
        TYuvFrame frame; // the newest picture; take() shares its planes
        QByteArray spare; // the planes handed out before, written next once no frame shares them
    };
    std::unordered_map<Key, Held> frames_;
};
