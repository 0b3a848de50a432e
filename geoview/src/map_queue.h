// The map commands that wait while the page is still running an earlier
// script. The window hands the page one script at a time, so a flood of
// datagrams collects here instead of in the page, and here it is thinned:
// only the latest position of each channel waits, and "clean", "setmapmove"
// and "setcarmove" keep their place between the moves sent before and after
// them. Used on the window thread only.
#ifndef GEOVIEW_MAP_QUEUE_H
#define GEOVIEW_MAP_QUEUE_H

#include "map_command.h"

#include <cstddef>
#include <deque>
#include <optional>

namespace geoview {

class TMap_queue {
public:
    // More never wait (a flood of made-up channel names); the oldest goes first.
    static constexpr std::size_t kMaxWaiting = 1024;

    // A move replaces the waiting move of its channel that came after the last
    // waiting clean/setmapmove/setcarmove, and takes the place at the end, so
    // the latest moves stay in the order they came. Every other command waits.
    void push(Map_command command);
    // The oldest waiting command, or nothing.
    std::optional<Map_command> take();

    std::size_t size() const { return waiting_.size(); }

private:
    std::deque<Map_command> waiting_;
};

} // namespace geoview

#endif
