#include "map_command.h"

#include "paramstr.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace geoview {

namespace {

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// Appends "%.18f" of v, written the same way whatever the C locale says.
bool append_fixed18(std::string &out, double v)
{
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
    char value[kMaxValue + 2];
    if (!param_get_text(rest.c_str(), key, ',', value, sizeof value))
        return 0.0;
    if (std::strlen(value) > kMaxValue)
        return 0.0;
    return decimal_value(value);
}

} // namespace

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
    const auto [end, ec] = std::from_chars(value.data() + start, value.data() + i, v,
                                           std::chars_format::general);
    if (ec != std::errc() || end != value.data() + i || !std::isfinite(v))
        return 0.0;
    return negative ? -v : v;
}

double heading_degrees(double last_latitude, double last_longitude, double latitude,
                       double longitude)
{
    const double angle = std::atan2(longitude - last_longitude, last_latitude - latitude);
    return std::fabs((kHalfTurn - angle) / kHalfTurn * 180.0);
}

std::optional<std::string> car_move_script(double latitude, double longitude, double heading)
{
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

std::optional<std::string> TMap_commands::handle(std::string_view datagram)
{
    if (datagram.empty() || datagram.size() > kMaxDatagram)
        return std::nullopt;
    datagram = datagram.substr(0, datagram.find('\0'));
    const size_t blank = datagram.find(' ');
    const std::string_view word = datagram.substr(0, blank);
    const std::string_view rest =
        blank == std::string_view::npos ? std::string_view() : datagram.substr(blank + 1);
    if (word.size() > kMaxCommandWord)
        return std::nullopt;
    if (word == "clean")
        return std::string("javascript:Remove()");
    if (word == "setmapmove")
        return std::string("javascript:CarSetCenter(1);");
    if (word == "setcarmove")
        return std::string("javascript:CarSetCenter(0);");
    if (word == "move")
        return move(rest);
    return std::nullopt;
}

std::optional<std::string> TMap_commands::move(std::string_view rest)
{
    if (rest.size() > kMaxMoveRest)
        return std::nullopt;
    const std::string text(rest);
    const double longitude = move_value(text, "longitude");
    const double latitude = move_value(text, "latitude");
    if (latitude == 0.0 || longitude == 0.0)
        return std::nullopt;
    if (longitude == last_longitude_ && latitude == last_latitude_)
        return std::nullopt;
    const double heading = heading_degrees(last_latitude_, last_longitude_, latitude, longitude);
    std::optional<std::string> script = car_move_script(latitude, longitude, heading);
    if (!script)
        return std::nullopt;  // not drawn, so not the last drawn position
    last_latitude_ = latitude;
    last_longitude_ = longitude;
    return script;
}

} // namespace geoview
