#include "picture_store.h"

#include <atomic>
#include <cstring>
#include <utility>

namespace {
// Pictures outside this size are not the core's (or are damaged): dropped.
constexpr int kMaxSide = 8192;

void copy_plane(char *dst, const uint8_t *src, int width, int height, int stride)
{
    // The core's planes are tightly packed: one copy instead of one a line.
    if (stride == width) {
        std::memcpy(dst, src, size_t(width) * size_t(height));
        return;
    }
    for (int row = 0; row < height; ++row)
        std::memcpy(dst + size_t(row) * size_t(width), src + size_t(row) * size_t(stride), size_t(width));
}
} // namespace

void TPictureStore::put(Key key, const TFramePicture &p, int percent)
{
    const int w = p.width, h = p.height;
    if (w < 2 || h < 2 || w > kMaxSide || h > kMaxSide || !p.y || !p.u || !p.v)
        return;
    const int cw = TYuvFrame::chroma_size(w), ch = TYuvFrame::chroma_size(h);
    const int ys = p.y_stride >= w ? p.y_stride : w;
    const int cs = p.uv_stride >= cw ? p.uv_stride : cw;
    {
        std::lock_guard<std::mutex> lock(frames_lock_);
        if (!open_.count(key))
            return;
        Held &held = frames_[key];
        TYuvFrame &f = held.frame;
        f.width = w;
        f.height = h;
        const qsizetype bytes = TYuvFrame::plane_bytes(w, h) + TYuvFrame::kPadding;
        // A buffer a taken frame still shares must not change under it; only
        // take() (under this lock) shares a buffer, so one seen unshared here
        // stays so. The fence orders the taker's last reads before our writes.
        if (!f.planes.isDetached()) {
            if (!held.spare.isDetached())
                held.spare = QByteArray(bytes, Qt::Uninitialized);
            std::swap(f.planes, held.spare);
        }
        std::atomic_thread_fence(std::memory_order_acquire);
        f.planes.resize(bytes);
        char *dst = f.planes.data();
        copy_plane(dst, p.y, w, h, ys);
        copy_plane(dst + size_t(w) * h, p.u, cw, ch, cs);
        copy_plane(dst + size_t(w) * h + size_t(cw) * ch, p.v, cw, ch, cs);
        std::memset(dst + TYuvFrame::plane_bytes(w, h), 0, TYuvFrame::kPadding);
        f.serial = next_serial_.fetch_add(1);
        f.stamp = p.timestamp;
        f.percent = percent;
    }
    if (wake_ && !wake_pending_.exchange(true))
        wake_();
}

void TPictureStore::open(Key key)
{
    std::lock_guard<std::mutex> lock(frames_lock_);
    open_.insert(key);
}

void TPictureStore::close(Key key)
{
    std::lock_guard<std::mutex> lock(frames_lock_);
    open_.erase(key);
    frames_.erase(key);
}

void TPictureStore::close_all()
{
    std::lock_guard<std::mutex> lock(frames_lock_);
    open_.clear();
    frames_.clear();
}

qint64 TPictureStore::newest_stamp(Key key) const
{
    std::lock_guard<std::mutex> lock(frames_lock_);
    const auto it = frames_.find(key);
    return it == frames_.end() ? 0 : it->second.frame.stamp;
}

bool TPictureStore::take(Key key, TYuvFrame &out)
{
    std::lock_guard<std::mutex> lock(frames_lock_);
    const auto it = frames_.find(key);
    if (it == frames_.end() || it->second.frame.serial == out.serial)
        return false;
    out = it->second.frame;
    return true;
}
