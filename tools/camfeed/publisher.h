// The thread that pushes a frame source's frames through the camera agent in
// real time while the server wants video.
//
// Threads: Start and Stop come from the agent's callback thread, Run's loop
// owns the source and calls the agent's send.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "frame_source.h"
#include "vidhub_cam.h"

namespace camfeed {

class Publisher {
public:
    Publisher(ICam_core_intf *agent, std::unique_ptr<FrameSource> source);
    ~Publisher(); // ends the thread
    Publisher(const Publisher &) = delete;
    Publisher &operator=(const Publisher &) = delete;

    // Any thread.
    void Start();
    void Stop();
    // Frames handed to the agent so far.
    long long sent() const;

private:
    void Run();

    ICam_core_intf *const agent_;
    std::unique_ptr<FrameSource> source_; // the thread's

    // -- Guarded by lock_.
    mutable std::mutex lock_;
    std::condition_variable wanted_or_ending_;
    bool wanted_ = false;
    bool ending_ = false;
    long long sent_ = 0;

    std::thread thread_;
};

} // namespace camfeed
