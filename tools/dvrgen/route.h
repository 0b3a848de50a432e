// The vehicle the generator pretends to follow: a loop through a start point
// at a speed that rises and falls, and seven sensor lines that switch in a
// chosen pattern. Everything is a pure function of the time since the first
// recorded second, so every channel and file of a set agrees.
#pragma once

#include <cstdint>
#include <string_view>

namespace dvrgen {

struct RouteSettings {
    double start_latitude = 22.5083333; // degrees, south negative
    double start_longitude = 113.9;     // degrees, west negative
    double radius_km = 1.0;             // the loop's radius
    int top_speed = 60;                 // km/h; the speed swings between 0 and this
};

// The files carry no heading: a viewer takes it from successive positions
// (the loop starts heading east and turns left).
struct Fix {
    double latitude = 0, longitude = 0;
    int speed = 0; // km/h
};

// Where the vehicle is `t` seconds after the first recorded second.
Fix route_fix(const RouteSettings &route, double t);

enum class SensorPattern { toggle, count, off };
// "toggle", "count" or "off"; false for anything else.
bool parse_sensor_pattern(std::string_view text, SensorPattern &out);

// The seven sensor lines during second `t` (w1..w3 16-bit, w4..w7 8-bit).
// toggle: line k (1..7) is 1 during odd periods of k + 1 seconds.
// count:  line k holds t * k, cut to its width.
void sensor_lines(SensorPattern pattern, std::int64_t t, std::uint16_t out[7]);

} // namespace dvrgen
