#include "map_route.h"

#include "rec_set.h"
#include "track_out.h"

namespace {

struct TCancelled {};

} // namespace

std::vector<geoview::Route_point> read_route(const QString &path, const std::atomic<bool> *cancel)
{
    std::vector<geoview::Route_point> points;
    try {
        const dvrtool::RecSet set = dvrtool::find_set(path.toStdString());
        if (set.channels.empty())
            return {};
        // Every channel carries the same vehicle's position.
        dvrtool::visit_track(set, set.channels.front(), nullptr, [&](long long day_us, const dvr::rec::Info &info) {
            if (cancel && cancel->load())
                throw TCancelled{};
            if (!geoview::usable_position(info.latitude, info.longitude))
                return; // frames between key frames carry no position
            const int second = int(day_us / 1'000'000);
            if (!points.empty() && points.back().second >= second)
                return; // one point per second (the key frame's), in time order
            points.push_back({info.latitude, info.longitude, second});
        });
    } catch (const TCancelled &) {
        return {};
    } catch (const dvrtool::ToolError &) {
        return {};
    }
    return points;
}
