/*
 * Translates between the text datagrams of the map link and typed values, in both directions, and
 * turns commands into scripts for the map page. An incoming datagram goes through
 * parse_map_command, which returns nothing for text it cannot use, and then through script_for,
 * which returns the script to run, if there is one. The builders write key=value fields closed by
 * commas, which the parsers here read back. Between calls only TMap_commands keeps state, the last
 * drawn position, so moves must reach script_for in drawing order.
 */
#include "map_command.h"

#include "paramstr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace geoview {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends "%.18f" of v, written the same way whatever the C locale says.
bool append_fixed18(std::string &out, double v)
{
    // Room for any finite double: the largest has 309 digits before the point, which with sign,
    // point and 18 decimals makes 329 characters.
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 18);
    if (ec != std::errc())
        return false;
    out.append(buf, end);
    return true;
}

// Value of `key` in a move's text, read like every parameter string; a value
// longer than kMaxValue counts as no number.
double move_value(const std::string &rest, const char *key)
{
    // Space for kMaxValue + 1 characters and the terminator, so a value one over the limit can
    // still be told from one exactly at it.
    char value[kMaxValue + 2];
    if (!param_get_text(rest.c_str(), key, ',', value, sizeof value))
        return 0.0;
    if (std::strlen(value) > kMaxValue)
        return 0.0;
    return decimal_value(value);
}

// Appends "%.7f" of v (about a centimetre on the ground), locale-independent.
void append_fixed7(std::string &out, double v)
{
    char buf[64];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, 7);
    if (ec == std::errc())
        out.append(buf, end);
}

// The text after "key=" up to the next ',' (plain search from the start or
// after a ','); nothing when the key is missing.
std::optional<std::string_view> field(std::string_view text, std::string_view key)
{
    for (size_t at = 0; at <= text.size();) {
        // The "=" must follow at once, so key part does not match parts=3. In "id=7,part=0" the
        // search for part fails at 0, jumps behind the comma to 5 and returns "0". The second
        // substr runs only after a full key match, so its start cannot lie beyond the text. The
        // first match wins if a key is repeated.
        if (text.substr(at, key.size()) == key && text.substr(at + key.size(), 1) == "=") {
            const size_t from = at + key.size() + 1;
            const size_t end = text.find(',', from);
            return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
        }
        const size_t comma = text.find(',', at);
        if (comma == std::string_view::npos)
            break;
        at = comma + 1;
    }
    return std::nullopt;
}

// A whole decimal integer in [low, high].
std::optional<long long> whole_number(std::string_view text, long long low, long long high)
{
    long long v = 0;
    // from_chars skips no blanks and takes no plus sign, and the end test refuses trailing text,
    // so "12a", "+5" and an empty text all give nothing.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || v < low || v > high)
        return std::nullopt;
    return v;
}

std::optional<Route_point> route_point(std::string_view text)
{
    // Form is latitude:longitude:second, as in 51.5:-0.12:3600. A third colon stays in the last
    // piece and makes whole_number refuse it. The second may span two days, 0 to 172800.
    const size_t a = text.find(':');
    const size_t b = a == std::string_view::npos ? a : text.find(':', a + 1);
    if (b == std::string_view::npos)
        return std::nullopt;
    Route_point p;
    p.latitude = decimal_value(text.substr(0, a));
    p.longitude = decimal_value(text.substr(a + 1, b - a - 1));
    const std::optional<long long> second = whole_number(text.substr(b + 1), 0, 2 * 86'400);
    if (!second || !usable_position(p.latitude, p.longitude))
        return std::nullopt;
    p.second = static_cast<int>(*second);
    return p;
}

std::string token_field(std::string_view token) { return "token=" + std::string(token) + ","; }

} // namespace

bool usable_position(double latitude, double longitude)
{
    // decimal_value returns 0 for text that is no number, so an exact 0 in either coordinate
    // counts as missing. The limits themselves, 90 and 180 degrees, pass.
    return std::isfinite(latitude) && std::isfinite(longitude) && std::fabs(latitude) <= 90 &&
           std::fabs(longitude) <= 180 && latitude != 0 && longitude != 0;
}

std::vector<std::string> route_messages(unsigned id, const std::vector<Route_point> &points)
{
    // Division rounded up: one point more than a full part gives two parts. An empty list still
    // gives one part with no points, which differs from the parts=0 of no_route_message.
    const size_t parts = std::max<size_t>(1, (points.size() + kRoutePointsPerPart - 1) / kRoutePointsPerPart);
    std::vector<std::string> out;
    for (size_t k = 0; k < parts; ++k) {
        std::string m = "route id=" + std::to_string(id) + ",part=" + std::to_string(k) +
                        ",parts=" + std::to_string(parts) + ",points=";
        const size_t end = std::min(points.size(), (k + 1) * kRoutePointsPerPart);
        for (size_t i = k * kRoutePointsPerPart; i < end; ++i) {
            append_fixed7(m, points[i].latitude);
            m += ':';
            append_fixed7(m, points[i].longitude);
            m += ':';
            m += std::to_string(points[i].second);
            m += ';';
        }
        m += ',';
        out.push_back(std::move(m));
    }
    return out;
}

std::string no_route_message(unsigned id) { return "route id=" + std::to_string(id) + ",parts=0,"; }

std::optional<Route_part> parse_route_part(std::string_view datagram)
{
    if (datagram.size() > kMaxDatagram || datagram.substr(0, 6) != "route ")
        return std::nullopt;
    const std::string_view rest = datagram.substr(6);
    const auto id = field(rest, "id");
    const auto parts = field(rest, "parts");
    if (!id || !parts)
        return std::nullopt;
    Route_part r;
    const auto id_value = whole_number(*id, 0, 0xffffffffLL);
    const auto parts_value = whole_number(*parts, 0, 1'000'000);
    if (!id_value || !parts_value)
        return std::nullopt;
    r.id = static_cast<unsigned>(*id_value);
    r.parts = static_cast<int>(*parts_value);
    // no_route_message writes neither part nor points, so this return must come before those
    // fields are demanded.
    if (r.parts == 0)
        return r; // no route
    const auto part = field(rest, "part");
    const auto points = field(rest, "points");
    if (!part || !points)
        return std::nullopt;
    const auto part_value = whole_number(*part, 0, r.parts - 1);
    if (!part_value)
        return std::nullopt;
    r.part = static_cast<int>(*part_value);
    // The builder ends each point with a semicolon, so the list runs empty after the last one;
    // empty pieces are skipped. One bad point, or one more than kRoutePointsPerPart, refuses the
    // whole part rather than leaving a route with a gap.
    for (std::string_view list = *points; !list.empty();) {
        const size_t semi = list.find(';');
        const std::string_view one = list.substr(0, semi);
        list = semi == std::string_view::npos ? std::string_view() : list.substr(semi + 1);
        if (one.empty())
            continue;
        const std::optional<Route_point> p = route_point(one);
        if (!p || r.points.size() == kRoutePointsPerPart)
            return std::nullopt;
        r.points.push_back(*p);
    }
    return r;
}

std::string car_clock_message(int second, int speed_kmh)
{
    char text[64];
    // Clamping keeps each clock field at two digits, the length parse_map_command demands. Hours
    // wrap at midnight: 90000 seconds is hour 25 and prints as 01:00:00. The speed is written as
    // given, but the parser accepts only 0 to 9999.
    second = std::clamp(second, 0, 2 * 86'400);
    std::snprintf(text, sizeof text, "carclock time=%02d:%02d:%02d,speed=%d,", second / 3600 % 24, second / 60 % 60,
                  second % 60, speed_kmh);
    return text;
}

int nearest_route_point(const std::vector<Route_point> &points, double latitude, double longitude)
{
    constexpr double kRadian = 3.14159265358979323846 / 180.0;
    // A degree of longitude shrinks with the cosine of the latitude; at 60 degrees it counts half
    // as much as a degree of latitude. Squared distances are enough for comparing, so no root is
    // taken.
    const double shrink = std::cos(latitude * kRadian);
    int best = -1;
    double best_distance = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        double east = points[i].longitude - longitude;
        // From 179.9 to -179.9 the plain difference is 359.8 degrees, which remainder turns into
        // -0.2.
        east = std::remainder(east, 360.0) * shrink; // across the date line the short way
        const double north = points[i].latitude - latitude;
        const double d = east * east + north * north;
        // The strict comparison keeps the earliest of equally near points. With no points the
        // result stays -1, which callers must test before using it as an index.
        if (best < 0 || d < best_distance) {
            best = static_cast<int>(i);
            best_distance = d;
        }
    }
    return best;
}

std::string ready_message(std::string_view token) { return "ready " + token_field(token); }

std::string seek_message(std::string_view token, double latitude, double longitude)
{
    std::string m = "seek " + token_field(token) + "latitude=";
    append_fixed7(m, latitude);
    m += ",longitude=";
    append_fixed7(m, longitude);
    m += ',';
    return m;
}

std::optional<Map_answer> parse_map_answer(std::string_view datagram, std::string_view token)
{
    // Without this test an empty expected token would match a datagram that carries "token=,".
    if (token.empty() || datagram.size() > 1024)
        return std::nullopt;
    const size_t blank = datagram.find(' ');
    if (blank == std::string_view::npos)
        return std::nullopt;
    const std::string_view word = datagram.substr(0, blank), rest = datagram.substr(blank + 1);
    const auto given = field(rest, "token");
    if (!given || *given != token)
        return std::nullopt;
    Map_answer a;
    if (word == "ready")
        return a;
    if (word != "seek")
        return std::nullopt;
    const auto latitude = field(rest, "latitude"), longitude = field(rest, "longitude");
    if (!latitude || !longitude)
        return std::nullopt;
    a.kind = Map_answer::Kind::seek;
    a.latitude = decimal_value(*latitude);
    a.longitude = decimal_value(*longitude);
    if (!usable_position(a.latitude, a.longitude))
        return std::nullopt;
    return a;
}

// Reads the longest leading number and ignores what follows: " -1.5e2x" gives -150. Text without
// digits, text longer than kMaxValue and a number out of range all give 0, so callers cannot tell
// these from a real zero and treat 0 as no value.
double decimal_value(std::string_view value)
{
    if (value.size() > kMaxValue)
        return 0.0;
    size_t i = 0;
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-'))
        negative = value[i++] == '-';
    const size_t start = i;
    size_t digits = 0;
    while (i < value.size() && is_digit(value[i]))
        ++i, ++digits;
    if (i < value.size() && value[i] == '.') {
        ++i;
        while (i < value.size() && is_digit(value[i]))
            ++i, ++digits;
    }
    if (digits == 0)
        return 0.0;
    // An exponent counts only if it has digits; otherwise i stays before the "e", so "1e" and
    // "1e+" both read as 1.
    if (i < value.size() && (value[i] == 'e' || value[i] == 'E')) {
        size_t j = i + 1;
        if (j < value.size() && (value[j] == '+' || value[j] == '-'))
            ++j;
        if (j < value.size() && is_digit(value[j])) {
            while (j < value.size() && is_digit(value[j]))
                ++j;
            i = j;
        }
    }
    double v = 0.0;
    // The sign was taken off above because from_chars does not accept a plus.
    const auto [end, ec] = std::from_chars(value.data() + start, value.data() + i, v, std::chars_format::general);
    if (ec != std::errc() || end != value.data() + i || !std::isfinite(v))
        return 0.0;
    return negative ? -v : v;
}

double heading_degrees(double last_latitude, double last_longitude, double latitude, double longitude)
{
    // The latitude difference is reversed, so the angle is measured from south. With kHalfTurn as
    // pi, a move north gives angle pi and heading 0, east gives 90, south 180, and west, at angle
    // -pi/2, gives 270.
    const double angle = std::atan2(longitude - last_longitude, last_latitude - latitude);
    return std::fabs((kHalfTurn - angle) / kHalfTurn * 180.0);
}

std::optional<std::string> car_move_script(double latitude, double longitude, double heading)
{
    // The numbers are parted by commas, so a decimal comma would change the argument count;
    // append_fixed18 writes a point. Any failed step gives nothing instead of a cut-off script.
    std::string script = "javascript:CarMove('car',";
    if (!append_fixed18(script, latitude))
        return std::nullopt;
    script += ',';
    if (!append_fixed18(script, longitude))
        return std::nullopt;
    script += ',';
    if (!append_fixed18(script, heading))
        return std::nullopt;
    script += ')';
    if (script.size() > kMaxScript)
        return std::nullopt;
    return script;
}

std::optional<Map_command> parse_map_command(std::string_view datagram)
{
    if (datagram.empty() || datagram.size() > kMaxDatagram)
        return std::nullopt;
    // Text behind the first NUL is dropped, as the parameter reader used for moves takes a C
    // string. Without a NUL, find returns npos and substr keeps everything.
    datagram = datagram.substr(0, datagram.find('\0'));
    const size_t blank = datagram.find(' ');
    const std::string_view word = datagram.substr(0, blank);
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : datagram.substr(blank + 1);
    if (word.size() > kMaxCommandWord)
        return std::nullopt;
    Map_command c;
    if (word == "clean" || word == "setmapmove" || word == "setcarmove") {
        c.kind = word == "clean"        ? Map_command::Kind::clean
                 : word == "setmapmove" ? Map_command::Kind::set_map_move
                                        : Map_command::Kind::set_car_move;
        return c;
    }
    if (word == "route") {
        // Gets the whole datagram, not rest, because parse_route_part checks the leading "route "
        // itself.
        std::optional<Route_part> route = parse_route_part(datagram);
        if (!route)
            return std::nullopt;
        c.kind = Map_command::Kind::route;
        c.route = std::move(*route);
        return c;
    }
    if (word == "carclock") {
        const auto time = field(rest, "time"), speed = field(rest, "speed");
        if (!time || time->size() != 8 || !speed)
            return std::nullopt;
        // Places 2 and 5 must be colons and the other six digits. Only the shape is checked, so
        // 99:99:99 passes. script_for puts this text between single quotes, and the test keeps a
        // quote from ending that string early.
        for (size_t i = 0; i < 8; ++i)
            if (i == 2 || i == 5 ? (*time)[i] != ':' : !is_digit((*time)[i]))
                return std::nullopt;
        const auto kmh = whole_number(*speed, 0, 9999);
        if (!kmh)
            return std::nullopt;
        c.kind = Map_command::Kind::car_clock;
        c.time = std::string(*time);
        c.speed = static_cast<int>(*kmh);
        return c;
    }
    if (word != "move" || rest.size() > kMaxMoveRest)
        return std::nullopt;
    const std::string text(rest);
    c.kind = Map_command::Kind::move;
    c.longitude = move_value(text, "longitude");
    c.latitude = move_value(text, "latitude");
    // move_value gives 0 for a missing or unreadable field, so a move needs both coordinates.
    if (c.latitude == 0.0 || c.longitude == 0.0)
        return std::nullopt;
    char channel[kMaxValue + 2];
    // A move without ch is still valid; the channel then keeps its initial value. script_for does
    // not use it.
    if (param_get_text(text.c_str(), "ch", ',', channel, sizeof channel))
        c.channel = channel;
    return c;
}

namespace {

std::string route_script(const Route_part &r)
{
    if (r.parts == 0)
        return "javascript:RouteClear()";
    // One point gives for example RouteAdd(7,0,1,[[51.5000000,-0.1200000,3600]]) behind the
    // prefix; a part without points gives an empty list.
    std::string s = "javascript:RouteAdd(" + std::to_string(r.id) + "," + std::to_string(r.part) + "," +
                    std::to_string(r.parts) + ",[";
    for (size_t i = 0; i < r.points.size(); ++i) {
        if (i)
            s += ',';
        s += '[';
        append_fixed7(s, r.points[i].latitude);
        s += ',';
        append_fixed7(s, r.points[i].longitude);
        s += ',' + std::to_string(r.points[i].second) + ']';
    }
    return s + "])";
}

} // namespace

std::optional<std::string> TMap_commands::script_for(const Map_command &c)
{
    switch (c.kind) {
    case Map_command::Kind::clean:
        return std::string("javascript:Remove()");
    case Map_command::Kind::set_map_move:
        return std::string("javascript:CarSetCenter(1);");
    case Map_command::Kind::set_car_move:
        return std::string("javascript:CarSetCenter(0);");
    case Map_command::Kind::route:
        return route_script(c.route);
    case Map_command::Kind::car_clock:
        return "javascript:CarClock('" + c.time + "'," + std::to_string(c.speed) + ")";
    case Map_command::Kind::move:
        break;
    }
    // A repeated position has no direction of travel and would be drawn with heading 180, so it
    // yields no script and the heading on the page stays.
    if (c.longitude == last_longitude_ && c.latitude == last_latitude_)
        return std::nullopt;
    const double heading = heading_degrees(last_latitude_, last_longitude_, c.latitude, c.longitude);
    std::optional<std::string> script = car_move_script(c.latitude, c.longitude, heading);
    if (!script)
        return std::nullopt; // not drawn, so not the last drawn position
    // Stored only once the script exists, because the next heading is measured from here.
    last_latitude_ = c.latitude;
    last_longitude_ = c.longitude;
    return script;
}

std::optional<std::string> TMap_commands::handle(std::string_view datagram)
{
    // Nothing comes back both for refused text and for a command that needs no drawing. TGeoview
    // calls the two steps separately, so that its queue can sit between them.
    const std::optional<Map_command> c = parse_map_command(datagram);
    return c ? script_for(*c) : std::nullopt;
}

} // namespace geoview
