// The map commands that arrive as datagrams ("clean", "setmapmove",
// "setcarmove", "move <track record>") and the page script each one becomes.
// Pure logic: the window runs the returned script and nothing else.
#ifndef GEOVIEW_MAP_COMMAND_H
#define GEOVIEW_MAP_COMMAND_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geoview {

// Fixed limits of the command texts.
inline constexpr size_t kMaxDatagram = 65536;  // bytes of one datagram
inline constexpr size_t kMaxCommandWord = 255; // text before the first blank
inline constexpr size_t kMaxMoveRest = 511;    // a move's text after the blank
inline constexpr size_t kMaxValue = 63;        // value of one key of a move
inline constexpr size_t kMaxScript = 255;      // script text of a move

// The heading uses this eight-decimal constant, not the full value of pi:
// the page and its users expect exactly these values (north is 0.0000002).
inline constexpr double kHalfTurn = 3.14159265;

// The value as a finite decimal number: leading blanks, an optional sign,
// digits with an optional point and fraction, an optional exponent; the
// number ends at the first character that does not fit. "nan", "inf",
// hexadecimal forms, values longer than kMaxValue and results out of range
// give 0 (no number). Independent of the C locale.
double decimal_value(std::string_view value);

// Degrees clockwise from north from the last drawn position to the new one,
// on plain latitude/longitude differences.
double heading_degrees(double last_latitude, double last_longitude, double latitude, double longitude);

// "javascript:CarMove('car',%.18f,%.18f,%.18f)" with the three numbers, or
// nothing when the text would exceed kMaxScript characters.
std::optional<std::string> car_move_script(double latitude, double longitude, double heading);

// ---- The day's route and the car's clock (player to map) -------------------
//
//   "route id=<n>,part=<k>,parts=<count>,points=<lat>:<lon>:<second>;...;,"
//   "carclock time=HH:MM:SS,speed=<km/h>,"
//
// A route is sent once per opened recording, in parts of at most
// kRoutePointsPerPart points (a datagram holds 65,536 bytes); `id` tells the
// routes apart, part 0 begins a new one. One part with no point: the
// recording holds no position. parts=0: no recording is open (no route).

inline constexpr size_t kRoutePointsPerPart = 1500;

// A position the map draws: finite, on the globe, and neither coordinate 0
// (the recorder writes 0 when it has no fix; a move drops it the same way).
bool usable_position(double latitude, double longitude);

struct Route_point {
    double latitude = 0, longitude = 0;
    int second = 0; // of the recording day
    bool operator==(const Route_point &) const = default;
};

struct Route_part {
    unsigned id = 0;
    int part = 0, parts = 0;
    std::vector<Route_point> points;
    bool operator==(const Route_part &) const = default;
};

// The datagrams of a whole route, in order (one part when `points` is empty).
std::vector<std::string> route_messages(unsigned id, const std::vector<Route_point> &points);
// The datagram that removes the route (no recording is open).
std::string no_route_message(unsigned id);
// A route datagram, or nothing when it is not one or is malformed (a part
// outside 0..parts-1, more than kRoutePointsPerPart points, a coordinate that
// is no finite number or out of range, a second outside 0..2 days).
std::optional<Route_part> parse_route_part(std::string_view datagram);

std::string car_clock_message(int second, int speed_kmh);

// Index of the point of `points` nearest to the position (distance on the
// ground, the longitude shrunk by the cosine of the latitude); the first of
// equally near points; -1 when there are none.
int nearest_route_point(const std::vector<Route_point> &points, double latitude, double longitude);

// ---- Answers of the map (map to player) -------------------------------------
//
//   "ready token=<token>,"                                the page is up: send the route
//   "seek token=<token>,latitude=<lat>,longitude=<lon>,"  a click on the route
//
// Sent to the answer port given on the map's command line; the player takes
// only those that carry the token it gave the map it started.

std::string ready_message(std::string_view token);
std::string seek_message(std::string_view token, double latitude, double longitude);

struct Map_answer {
    enum class Kind { ready, seek };
    Kind kind = Kind::ready;
    double latitude = 0, longitude = 0; // seek
};
// The answer, or nothing when it is no answer, its token differs from
// `token` (an empty expected token accepts nothing) or its position is unusable.
std::optional<Map_answer> parse_map_answer(std::string_view datagram, std::string_view token);

// One map command as a datagram gives it, before the window's state is applied.
struct Map_command {
    enum class Kind { clean, set_map_move, set_car_move, move, route, car_clock };
    Kind kind = Kind::clean;
    std::string channel;                // move: the value of "ch" (empty when absent)
    double latitude = 0, longitude = 0; // move: both non-zero
    Route_part route;                   // route
    std::string time;                   // car_clock: HH:MM:SS
    int speed = 0;                      // car_clock: km/h
    bool operator==(const Map_command &) const = default;
};

// The command of a datagram, or nothing when the datagram is dropped whatever
// the window's state: an unknown command word, a text over its limits, a move
// without both coordinates. The text ends at its first zero byte, as the
// sender's C string does.
std::optional<Map_command> parse_map_command(std::string_view datagram);

// Turns map commands into page scripts; one per window, used on the window
// thread only. Keeps the last drawn position (0, 0 at start), which only a
// drawn move changes ("clean" keeps it).
class TMap_commands {
public:
    // The script for one command, or nothing when it draws nothing (a move to
    // the last drawn position, a script over its limit). Route parts become
    // RouteAdd(id, part, parts, [[lat, lon, second], ...]), the clock
    // CarClock('HH:MM:SS', speed), no route RouteClear().
    std::optional<std::string> script_for(const Map_command &command);
    // parse_map_command, then script_for.
    std::optional<std::string> handle(std::string_view datagram);

    double last_latitude() const { return last_latitude_; }
    double last_longitude() const { return last_longitude_; }

private:
    double last_latitude_ = 0.0;
    double last_longitude_ = 0.0;
};

} // namespace geoview

#endif
