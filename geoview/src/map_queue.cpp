#include "map_queue.h"

#include <iterator>

namespace geoview {

void TMap_queue::push(Map_command command)
{
    if (command.kind == Map_command::Kind::move) {
        // Back to front, up to the last command that is not a move.
        for (auto it = waiting_.rbegin(); it != waiting_.rend() && it->kind == Map_command::Kind::move; ++it) {
            if (it->channel == command.channel) {
                waiting_.erase(std::next(it).base());
                break;
            }
        }
    }
    waiting_.push_back(std::move(command));
    if (waiting_.size() > kMaxWaiting)
        waiting_.pop_front();
}

std::optional<Map_command> TMap_queue::take()
{
    if (waiting_.empty())
        return std::nullopt;
    Map_command c = std::move(waiting_.front());
    waiting_.pop_front();
    return c;
}

} // namespace geoview
