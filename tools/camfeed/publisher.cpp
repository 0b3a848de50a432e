/*
 * Runs one worker thread that sleeps until video is wanted, then pulls a frame at each due time,
 * cuts it into pieces and sends them. Start and Stop just set a flag under lock_; the thread acts
 * on it at its waits, and clears it itself when the source runs dry.
 */
#include "publisher.h"

#include <iostream>

#include "pacer.h"

namespace camfeed {

// thread_ is declared last, so the lock, the flags and the source exist before Run can touch them;
// keep it last.
Publisher::Publisher(ICam_core_intf *agent, std::unique_ptr<FrameSource> source)
    : agent_(agent), source_(std::move(source)), thread_([this] { Run(); })
{
}

Publisher::~Publisher()
{
    {
        std::lock_guard<std::mutex> lk(lock_);
        ending_ = true;
    }
    wanted_or_ending_.notify_all();
    thread_.join();
}

void Publisher::Start()
{
    {
        std::lock_guard<std::mutex> lk(lock_);
        wanted_ = true;
    }
    wanted_or_ending_.notify_all();
}

void Publisher::Stop()
{
    std::lock_guard<std::mutex> lk(lock_);
    wanted_ = false;
}

long long Publisher::sent() const
{
    std::lock_guard<std::mutex> lk(lock_);
    return sent_;
}

void Publisher::Run()
{
    Pacer pacer(source_->frame_rate());
    std::unique_lock<std::mutex> lk(lock_);
    for (;;) {
        wanted_or_ending_.wait(lk, [this] { return wanted_ || ending_; });
        if (ending_)
            return;
        // Due times of the new run start from now.
        pacer = Pacer(source_->frame_rate());
        while (wanted_ && !ending_) {
            const auto due = pacer.NextDue(Pacer::Clock::now());
            // True means stopped or ending. A due time already past does not block, so a late
            // sender catches up.
            if (wanted_or_ending_.wait_until(lk, due, [this] { return !wanted_ || ending_; }))
                break;
            // Next and send run unlocked, so Start, Stop and sent never wait for them; a send may
            // therefore still be under way when Stop returns.
            lk.unlock();
            const uint8_t *data = nullptr;
            size_t size = 0;
            const bool got = source_->Next(data, size);
            if (got) {
                for (const Piece &p : frame_pieces(data, size, source_->frame_rate())) {
                    const TCamFrame frame{{p.header[0], p.header[1], p.header[2], p.header[3], p.header[4], p.header[5],
                                           p.header[6], p.header[7]},
                                          p.payload};
                    agent_->lpVtbl->send(agent_, VIDHUB_CAM_SEND_FRAME, &frame);
                }
            }
            lk.lock();
            if (!got) {
                std::cerr << "camfeed: the source has no more frames\n";
                wanted_ = false;
                break;
            }
            ++sent_;
        }
    }
}

} // namespace camfeed
