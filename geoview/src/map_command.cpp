/*
 * Turns a datagram into page script in two stages. The parse keeps no state and yields either a
 * complete command or nothing. The second stage compares a move with the last drawn position,
 * computes the heading from it and builds the text. That position changes only once a script
 * exists, so moves must be handled in the order they arrive.
 */
#include "map_command.h"

#include "paramstr.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace geoview {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Appends "%.18f" of v, written the same way whatever the C locale says.
bool append_fixed18(std::string &out, double v)
{
    // The largest double has 309 digits before the point; with a sign, the point and 18 decimals
    // that makes 329 characters, so every finite value fits.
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
    // Room for one character past the limit plus the terminator, so the length test below can tell
    // a text of 64 characters from one of exactly 63.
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
    // The sign is left out of the range and applied at the end, because from_chars accepts no
    // leading plus.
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
    // An exponent counts only when a digit follows it: "12e+3" is 12000, while "12e+" ends after
    // the 12 and gives 12.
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
    // Only the scanned characters are passed on, so words such as "inf" never get here. A text
    // like "1e999" passes the scan but is out of range and gives 0.
    const auto [end, ec] = std::from_chars(value.data() + start, value.data() + i, v, std::chars_format::general);
    if (ec != std::errc() || end != value.data() + i || !std::isfinite(v))
        return 0.0;
    return negative ? -v : v;
}

double heading_degrees(double last_latitude, double last_longitude, double latitude, double longitude)
{
    // The latitude difference is taken old minus new, so the angle is a half turn for north, a
    // quarter for east, 0 for south and minus a quarter for west. Subtracted from the half turn,
    // these become about 0, 90, 180 and 270 degrees. The rounded constant makes north slightly
    // negative, which fabs turns positive.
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
    // A finite number can still be hundreds of digits long in fixed notation, so the length is
    // tested on the finished text.
    if (script.size() > kMaxScript)
        return std::nullopt;
    return script;
}

std::optional<Map_command> parse_map_command(std::string_view datagram)
{
    if (datagram.empty() || datagram.size() > kMaxDatagram)
        return std::nullopt;
    datagram = datagram.substr(0, datagram.find('\0'));
    const size_t blank = datagram.find(' ');
    const std::string_view word = datagram.substr(0, blank);
    // The test for npos is needed: npos + 1 wraps to 0, and the rest would then repeat the command
    // word.
    const std::string_view rest = blank == std::string_view::npos ? std::string_view() : datagram.substr(blank + 1);
    if (word.size() > kMaxCommandWord)
        return std::nullopt;
    Map_command c;
    // Text after these three words is ignored, so "clean now" is still a clean.
    if (word == "clean" || word == "setmapmove" || word == "setcarmove") {
        c.kind = word == "clean"        ? Map_command::Kind::clean
                 : word == "setmapmove" ? Map_command::Kind::set_map_move
                                        : Map_command::Kind::set_car_move;
        return c;
    }
    if (word != "move" || rest.size() > kMaxMoveRest)
        return std::nullopt;
    const std::string text(rest);
    c.kind = Map_command::Kind::move;
    c.longitude = move_value(text, "longitude");
    c.latitude = move_value(text, "latitude");
    // Zero is also what a missing or unreadable value gives, so a zero in either coordinate drops
    // the whole move.
    if (c.latitude == 0.0 || c.longitude == 0.0)
        return std::nullopt;
    char channel[kMaxValue + 2];
    if (param_get_text(text.c_str(), "ch", ',', channel, sizeof channel))
        c.channel = channel;
    return c;
}

std::optional<std::string> TMap_commands::script_for(const Map_command &c)
{
    switch (c.kind) {
    case Map_command::Kind::clean:
        return std::string("javascript:Remove()");
    case Map_command::Kind::set_map_move:
        return std::string("javascript:CarSetCenter(1);");
    case Map_command::Kind::set_car_move:
        return std::string("javascript:CarSetCenter(0);");
    case Map_command::Kind::move:
        break;
    }
    // Exact comparison is enough to catch a repeated report, since the same text reads as the same
    // double. A parsed move never equals the starting (0, 0), so the first one is drawn, with its
    // heading taken from there.
    if (c.longitude == last_longitude_ && c.latitude == last_latitude_)
        return std::nullopt;
    const double heading = heading_degrees(last_latitude_, last_longitude_, c.latitude, c.longitude);
    std::optional<std::string> script = car_move_script(c.latitude, c.longitude, heading);
    if (!script)
        return std::nullopt; // not drawn, so not the last drawn position
    last_latitude_ = c.latitude;
    last_longitude_ = c.longitude;
    return script;
}

std::optional<std::string> TMap_commands::handle(std::string_view datagram)
{
    const std::optional<Map_command> c = parse_map_command(datagram);
    return c ? script_for(*c) : std::nullopt;
}

} // namespace geoview
