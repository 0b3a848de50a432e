#include "message_lock.h"

#include "ex_funcs.h"

namespace vh {

void TMessage_Lock::lock()
{
    mutex_.lock();
    if (depth_++ == 0)
        owner_ = std::this_thread::get_id();
}

bool TMessage_Lock::try_lock()
{
    if (!mutex_.try_lock())
        return false;
    if (depth_++ == 0)
        owner_ = std::this_thread::get_id();
    return true;
}

void TMessage_Lock::unlock()
{
    if (--depth_ > 0) {
        mutex_.unlock();
        return;
    }
    std::vector<std::function<void()>> work;
    work.swap(after_release_);
    owner_ = std::thread::id{};
    mutex_.unlock();
    for (auto& w : work) {
        try {
            w();
        } catch (...) {
            trace_caught("message lock: after release");
        }
    }
}

void TMessage_Lock::AfterRelease(std::function<void()> work)
{
    if (!work)
        return;
    if (HeldHere()) {
        after_release_.push_back(std::move(work));
        return;
    }
    work();
}

}  // namespace vh
