#include "route.h"

#include <cmath>

namespace dvrgen {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kKmPerDegree = 111.32;
constexpr double kSpeedPeriod = 240.0; // seconds of one speed swing

} // namespace

Fix route_fix(const RouteSettings &r, double t)
{
    // speed v(t) = top/2 * (1 - cos(wt)) km/h; distance is its integral.
    const double w = 2 * kPi / kSpeedPeriod;
    const double half = r.top_speed / 2.0;
    const double km = half * (t - std::sin(w * t) / w) / 3600.0;
    const double angle = r.radius_km > 0 ? km / r.radius_km : 0;

    // The loop's centre lies one radius north of the start point; the vehicle
    // starts heading east and turns left (anticlockwise).
    const double north_km = r.radius_km * (1 - std::cos(angle));
    const double east_km = r.radius_km * std::sin(angle);
    const double lat = r.start_latitude + north_km / kKmPerDegree;
    const double lon_scale = kKmPerDegree * std::cos(r.start_latitude * kPi / 180.0);
    Fix f;
    f.latitude = lat;
    f.longitude = r.start_longitude + (lon_scale > 1e-9 ? east_km / lon_scale : 0);
    f.speed = static_cast<int>(std::lround(half * (1 - std::cos(w * t))));
    return f;
}

bool parse_sensor_pattern(std::string_view text, SensorPattern &out)
{
    if (text == "toggle")
        out = SensorPattern::toggle;
    else if (text == "count")
        out = SensorPattern::count;
    else if (text == "off")
        out = SensorPattern::off;
    else
        return false;
    return true;
}

void sensor_lines(SensorPattern pattern, std::int64_t t, std::uint16_t out[7])
{
    for (int k = 1; k <= 7; ++k) {
        std::uint32_t v = 0;
        if (pattern == SensorPattern::toggle)
            v = static_cast<std::uint32_t>(t / (k + 1) % 2);
        else if (pattern == SensorPattern::count)
            v = static_cast<std::uint32_t>(t * k);
        out[k - 1] = static_cast<std::uint16_t>(k <= 3 ? v & 0xffff : v & 0xff);
    }
}

} // namespace dvrgen
