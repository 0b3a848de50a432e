// dvrtool find: the moments of the catalogue that match every given
// criterion, as a table, CSV, JSON or GeoJSON; --open hands the first one to
// the player.
#include <spawn.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include "catalogue.h"
#include "commands.h"
#include "rec_set.h"

// POSIX leaves this declaration to the program; it passes our environment on to the player.
extern char **environ;

namespace fs = std::filesystem;

namespace dvrtool {

namespace {

namespace chr = std::chrono;

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]" or with "T"; `end_of_day`: a bare date
// means the end of that day (for --to).
std::int64_t parse_moment(const std::string &option, const std::string &value, bool end_of_day)
{
    int y = 0, mo = 0, d = 0, used = 0;
    // %n stores how many characters were read and does not count as a match. "2024-3-5" gives
    // three numbers but stops at 8, so it is refused.
    if (std::sscanf(value.c_str(), "%4d-%2d-%2d%n", &y, &mo, &d, &used) != 3 || used != 10)
        throw UsageError(option + ": want YYYY-MM-DD[ HH:MM:SS], got \"" + value + "\"");
    // ok() knows the length of each month and leap years, so 2023-02-29 is refused.
    const chr::year_month_day ymd{chr::year{y}, chr::month{static_cast<unsigned>(mo)}, chr::day{static_cast<unsigned>(d)}};
    if (!ymd.ok())
        throw UsageError(option + ": no such date: " + value.substr(0, 10));
    // Whole days since 1970-01-01 times 86,400, with no time zone applied: 1970-01-02 gives
    // 86,400.
    const std::int64_t day = chr::sys_days(ymd).time_since_epoch().count() * 86400LL;
    if (value.size() == 10)
        return end_of_day ? day + 86400 : day;
    // The value is longer than 10 characters here, so index 10 exists.
    if (value[10] != ' ' && value[10] != 'T')
        throw UsageError(option + ": want YYYY-MM-DD[ HH:MM:SS], got \"" + value + "\"");
    std::string clock = value.substr(11);
    // "10:30" becomes "10:30:00"; other lengths go to parse_clock as they are.
    if (clock.size() == 5)
        clock += ":00";
    return day + parse_clock(option, clock);
}

std::pair<double, double> parse_near(const std::string &value)
{
    const auto comma = value.find(',');
    if (comma == std::string::npos)
        throw UsageError("--near: want LAT,LON, got \"" + value + "\"");
    const double lat = to_number("--near", value.substr(0, comma)), lon = to_number("--near", value.substr(comma + 1));
    // Written as a negated range so that a NaN, for which every comparison is false, is refused as
    // well.
    if (!(lat >= -90 && lat <= 90))
        throw UsageError("--near: latitude " + value.substr(0, comma) + " outside -90..90");
    if (!(lon >= -180 && lon <= 180))
        throw UsageError("--near: longitude " + value.substr(comma + 1) + " outside -180..180");
    return {lat, lon};
}

// Counts from the moment's own day, so an end after midnight is passed to hms as more than 86,400
// seconds.
std::string clock_of(const catalogue::Moment &m, std::int64_t t) { return hms(t - m.day_start); }

// Channel 0 stands for all channels.
std::string channel_text(int channel) { return channel ? std::to_string(channel) : "all"; }

// Keys that do not apply are left out rather than set to null: a track has no channel, and a
// moment without a position has no coordinates or speeds. Channel 0 stays a number here, unlike in
// the table and the CSV.
nlohmann::json json_of(const catalogue::Moment &m)
{
    nlohmann::json files = nlohmann::json::array();
    for (const auto &[c, path] : m.files)
        files.push_back({{"channel", c}, {"path", path}});
    nlohmann::json j = {{"vehicle", m.vehicle}, {"date", m.date},          {"from", clock_of(m, m.start)},
                        {"to", clock_of(m, m.end)}, {"seconds", m.end - m.start}, {"kind", m.kind},
                        {"folder", m.folder},     {"files", files}};
    if (m.kind != "track")
        j["channel"] = m.channel;
    if (m.has_position) {
        j["latitude"] = m.latitude;
        j["longitude"] = m.longitude;
        j["speed"] = m.speed;
        j["top_speed"] = m.top_speed;
    }
    return j;
}

// Quotes a field only if it holds a comma, a quote or a line feed, and doubles the quotes inside:
// a"b becomes "a""b".
std::string csv_field(const std::string &s)
{
    if (s.find_first_of(",\"\n") == std::string::npos)
        return s;
    std::string out = "\"";
    for (const char c : s)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

void print(const std::vector<catalogue::Moment> &moments, const std::string &format)
{
    if (format == "json" || format == "geojson") {
        nlohmann::json out = nlohmann::json::array();
        for (const auto &m : moments) {
            if (format == "json") {
                out.push_back(json_of(m));
                continue;
            }
            // GeoJSON requires the geometry key, so a moment without a position keeps it as null.
            // Coordinates are longitude first, the reverse of --near.
            nlohmann::json f = {{"type", "Feature"}, {"properties", json_of(m)}, {"geometry", nullptr}};
            if (m.has_position)
                f["geometry"] = {{"type", "Point"}, {"coordinates", {m.longitude, m.latitude}}};
            out.push_back(f);
        }
        // Wraps the finished array, so a search without matches still prints a valid collection
        // with an empty list.
        if (format == "geojson")
            out = {{"type", "FeatureCollection"}, {"features", out}};
        std::printf("%s\n", out.dump(2).c_str());
        return;
    }
    if (format == "csv") {
        std::printf("vehicle,date,from,to,seconds,kind,channel,latitude,longitude,speed,top_speed,files\n");
        for (const auto &m : moments) {
            // All files share the last column as channel=path pairs separated by spaces, for
            // example "1=/a 2=/b", and are quoted as one field.
            std::string files;
            for (const auto &[c, path] : m.files)
                files += (files.empty() ? "" : " ") + std::to_string(c) + "=" + path;
            std::printf("%s,%s,%s,%s,%lld,%s,%s,", csv_field(m.vehicle).c_str(), m.date.c_str(),
                        clock_of(m, m.start).c_str(), clock_of(m, m.end).c_str(),
                        static_cast<long long>(m.end - m.start), m.kind.c_str(),
                        m.kind == "track" ? "" : channel_text(m.channel).c_str());
            // Both branches print four columns, so the files stay in the twelfth.
            if (m.has_position)
                std::printf("%.7f,%.7f,%d,%d,", m.latitude, m.longitude, m.speed, m.top_speed);
            else
                std::printf(",,,,");
            std::printf("%s\n", csv_field(files).c_str());
        }
        return;
    }
    for (const auto &m : moments) {
        std::printf("%-12s %s %s-%s %5llds", m.vehicle.c_str(), m.date.c_str(), clock_of(m, m.start).c_str(),
                    clock_of(m, m.end).c_str(), static_cast<long long>(m.end - m.start));
        if (m.kind != "track")
            std::printf("  %s, channel %s", m.kind.c_str(), channel_text(m.channel).c_str());
        if (m.has_position)
            std::printf("  %.7f,%.7f  %d km/h (top %d)", m.latitude, m.longitude, m.speed, m.top_speed);
        std::printf("\n");
        for (const auto &[c, path] : m.files)
            std::printf("    channel %d: %s\n", c, path.c_str());
    }
}

// The player beside this program, else the one on PATH.
std::string player_path()
{
    // On Linux this link names the running program. If it cannot be read or no player lies beside
    // it, the bare name is returned, which posix_spawnp looks up on PATH.
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::exists(self.parent_path() / "tripview", ec))
        return (self.parent_path() / "tripview").string();
    return "tripview";
}

// Used only for the line that --dry-run prints. An empty string becomes '' so that it stays an
// argument, and a'b becomes 'a'\''b', because a single quote cannot be escaped inside single
// quotes.
std::string shell_quoted(const std::string &s)
{
    if (!s.empty() && s.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-:+=,") ==
                          std::string::npos)
        return s;
    std::string out = "'";
    for (const char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

} // namespace

// Checks the whole command line before the catalogue is opened, then prints the matches and, with
// --open, starts the player on the first one.
int run_find(const Args &args)
{
    const auto p = parse_words(args,
                               {"--db", "--vehicle", "--from", "--to", "--near", "--radius", "--speed-over", "--sensor",
                                "--format"},
                               {"--gaps", "--open", "--dry-run"});
    if (!p.words.empty())
        throw UsageError("unexpected argument " + p.words.front());
    catalogue::Query q;
    if (const auto *v = p.find("--vehicle"))
        q.vehicle = *v;
    if (const auto *v = p.find("--from"))
        q.from = parse_moment("--from", *v, false);
    if (const auto *v = p.find("--to"))
        q.to = parse_moment("--to", *v, true);
    // Equal moments are refused, yet the same bare date for both options covers that one day,
    // because --to then means its end.
    if (q.from && q.to && *q.to <= *q.from)
        throw UsageError("--to is not after --from");
    const auto *near = p.find("--near");
    const auto *radius = p.find("--radius");
    // --near and --radius need each other; the two blocks refuse either one alone.
    if (near) {
        const auto [lat, lon] = parse_near(*near);
        q.near_lat = lat;
        q.near_lon = lon;
        if (!radius)
            throw UsageError("--near needs --radius METRES");
    }
    if (radius) {
        if (!near)
            throw UsageError("--radius needs --near LAT,LON");
        q.radius_m = to_number("--radius", *radius);
        // The first test also refuses NaN, the second an infinite radius.
        if (!(q.radius_m > 0) || !std::isfinite(q.radius_m))
            throw UsageError("--radius: want more than 0 metres, got " + *radius);
    }
    if (const auto *v = p.find("--speed-over")) {
        const double s = to_number("--speed-over", *v);
        // Comparing with floor refuses fractions such as 12.5, and also NaN, which is unequal to
        // itself.
        if (s < 0 || s > 1000 || s != std::floor(s))
            throw UsageError("--speed-over: want whole km/h 0-1000, got " + *v);
        q.speed_over = static_cast<int>(s);
    }
    if (const auto *v = p.find("--sensor")) {
        const double s = to_number("--sensor", *v);
        if (s < 1 || s > catalogue::kSensorLines || s != std::floor(s))
            throw UsageError("--sensor: want a sensor line 1-7, got " + *v);
        q.sensor = static_cast<int>(s);
    }
    q.gaps = p.find("--gaps") != nullptr;
    const std::string format = p.find("--format") ? *p.find("--format") : "table";
    if (format != "table" && format != "csv" && format != "json" && format != "geojson")
        throw UsageError("--format: want table, csv, json or geojson, got " + format);
    // find returns a pointer, so a flag is true when it was given.
    const bool open = p.find("--open"), dry_run = p.find("--dry-run");
    if (dry_run && !open)
        throw UsageError("--dry-run goes with --open");

    const std::string *db = p.find("--db");
    auto engine = catalogue::open_catalogue(catalogue::resolve_location(db ? *db : ""));
    const auto moments = catalogue::find_moments(*engine, q);
    // Printed before --open is handled, so the results appear even if the player cannot be
    // started. The note about no matches goes to stderr and leaves stdout parseable.
    print(moments, format);
    if (moments.empty())
        std::fprintf(stderr, "dvrtool: no matching moments\n");
    if (!open)
        return 0;
    // With --open an empty result is an error, not just a note; a first moment without files has
    // nothing to play either.
    if (moments.empty() || moments.front().files.empty())
        throw ToolError("nothing to open: no match");
    const auto &m = moments.front();
    // The player gets the first file of the first moment and that moment's start as a clock time.
    const std::vector<std::string> argv = {player_path(), m.files.front().second, "--at", clock_of(m, m.start)};
    if (dry_run) {
        std::string line;
        for (const auto &a : argv)
            line += (line.empty() ? "" : " ") + shell_quoted(a);
        // Written to stderr so that it does not mix with the results on stdout.
        std::fprintf(stderr, "%s\n", line.c_str());
        return 0;
    }
    // These pointers refer to the strings in `argv`, which must stay alive and unchanged until the
    // spawn. The call needs a null pointer at the end.
    std::vector<char *> cargv;
    for (const auto &a : argv)
        cargv.push_back(const_cast<char *>(a.c_str()));
    cargv.push_back(nullptr);
    pid_t pid = 0;
    // The arguments go to the player directly, without a shell, so they need no quoting. The
    // command does not wait for the player, which runs on after it returns.
    if (posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0)
        throw ToolError("cannot start the player " + argv[0]);
    return 0;
}

} // namespace dvrtool
