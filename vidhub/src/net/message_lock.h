// The message lock of a text-protocol client: re-entrant, held while a
// received message is handled and while session state that messages change
// is used from other threads. Work handed to `AfterRelease` while it is held
// runs on the same thread once that thread's outermost hold is released, in
// the order given; so host callbacks can run outside the lock, where a
// command they send (Close waits for the worker, which may be waiting for
// this lock) cannot deadlock.
#ifndef VIDHUB_NET_MESSAGE_LOCK_H
#define VIDHUB_NET_MESSAGE_LOCK_H

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vh {

class TMessage_Lock {
public:
    TMessage_Lock() = default;
    TMessage_Lock(const TMessage_Lock&) = delete;
    TMessage_Lock& operator=(const TMessage_Lock&) = delete;

    // BasicLockable, re-entrant. The outermost unlock runs the work handed
    // over during the hold after the lock is free (exceptions are caught).
    void lock();
    bool try_lock();
    void unlock();
    // True when the calling thread holds the lock.
    bool HeldHere() const { return owner_.load() == std::this_thread::get_id(); }
    // Held here: `work` runs after the outermost unlock; otherwise at once.
    void AfterRelease(std::function<void()> work);

private:
    std::recursive_mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    // -- Guarded by mutex_ (only the holder touches them).
    int depth_ = 0;
    std::vector<std::function<void()>> after_release_;
};

}  // namespace vh

#endif
