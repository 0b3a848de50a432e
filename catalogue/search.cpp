// The search both engines share: the engine narrows the rows (vehicle, time,
// speed, sensor, the place's bounding box), the exact rules and the merging
// into moments live here, so both engines answer alike.
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>

#include "catalogue.h"
#include "engines.h"
#include "rec_format.h"

namespace catalogue {

namespace {

// Per channel, the file that holds second `t` of the set: the latest whose
// name starts at or before it and ends after it (or whose end cannot be trusted).
std::vector<std::pair<int, std::string>> files_at(const SetInfo &set, std::int64_t t)
{
    // Start second and path of the best file so far. The map's order gives the result sorted by
    // channel.
    std::map<int, std::pair<long long, std::string>> best;
    // File names count seconds from the start of the day, whereas `t` is absolute.
    const long long second = t - set.day_start;
    for (const auto &f : set.files) {
        if (f.gone)
            continue;
        dvr::rec::Name n;
        const std::string name = std::filesystem::path(f.path).filename().string();
        // With files covering 0 to 3600 and 3600 to 7200, second 3600 belongs to the second one,
        // as the end is exclusive. Files whose names cannot be parsed are passed over.
        if (!dvr::rec::parse_name(name, n) || n.start > second ||
            (second >= n.end && !dvr::rec::end_field_suspect(name)))
            continue;
        auto it = best.find(f.channel);
        // On equal starts the file listed later wins.
        if (it == best.end() || it->second.first <= n.start)
            best[f.channel] = {n.start, f.path};
    }
    std::vector<std::pair<int, std::string>> out;
    for (const auto &[channel, file] : best)
        out.emplace_back(channel, file.second);
    return out;
}

} // namespace

// Great-circle distance in metres by the haversine formula, on a sphere with the mean earth
// radius.
double distance_m(double lat1, double lon1, double lat2, double lon2)
{
    constexpr double kEarthRadius = 6'371'008.8, kRad = 3.14159265358979323846 / 180;
    const double dlat = (lat2 - lat1) * kRad, dlon = (lon2 - lon1) * kRad;
    const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                     std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dlon / 2) * std::sin(dlon / 2);
    // Rounding can lift the root slightly above 1 for opposite points, where asin would give NaN.
    return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

// Conditions that are not set pass. Vehicle and time are not tested here, since the engine's query
// has already applied them exactly.
bool row_matches(const Query &q, const TrackRow &row)
{
    if (q.near_lat && q.near_lon && distance_m(*q.near_lat, *q.near_lon, row.latitude, row.longitude) > q.radius_m)
        return false;
    // Strictly over: a speed of 80 does not match a limit of 80.
    if (q.speed_over && row.speed <= *q.speed_over)
        return false;
    // Sensor lines count from 1 and the array from 0; the line must lie within 1 to kSensorLines.
    if (q.sensor && row.sensors[static_cast<std::size_t>(*q.sensor - 1)] == 0)
        return false;
    return true;
}

// Builds moments from matching track rows or, with q.gaps, from missing and damaged runs, then
// sorts them by time across all sets.
std::vector<Moment> find_moments(Engine &engine, const Query &q)
{
    // Caches each set, so many moments of one set cost one lookup. References into a std::map stay
    // valid as more sets are added.
    std::map<std::int64_t, SetInfo> sets;
    const auto set_of = [&](std::int64_t id) -> const SetInfo & {
        auto it = sets.find(id);
        if (it == sets.end())
            it = sets.emplace(id, engine.set_info(id)).first;
        return it->second;
    };
    const auto moment_of = [&](std::int64_t set_id, std::int64_t start, std::int64_t end) {
        const SetInfo &s = set_of(set_id);
        Moment m;
        m.vehicle = s.vehicle;
        m.date = s.date;
        m.folder = s.folder;
        m.day_start = s.day_start;
        m.start = start;
        m.end = end;
        m.files = files_at(s, start);
        return m;
    };
    std::vector<Moment> out;
    if (!q.gaps) {
        std::int64_t set_id = -1;
        for (const Hit &h : engine.track_candidates(q)) {
            if (!row_matches(q, h.row))
                continue;
            // Matching seconds 100, 101 and 103 give two moments, 100 to 102 and 103 to 104. This
            // relies on rows sorted by set and time. A joined moment keeps the position and speed
            // of its first row.
            if (!out.empty() && set_id == h.set_id && out.back().end == h.row.t) {
                out.back().end = h.row.t + 1;
                out.back().top_speed = std::max(out.back().top_speed, h.row.speed);
                continue;
            }
            set_id = h.set_id;
            Moment m = moment_of(h.set_id, h.row.t, h.row.t + 1);
            m.kind = "track";
            m.latitude = h.row.latitude;
            m.longitude = h.row.longitude;
            m.speed = m.top_speed = h.row.speed;
            m.has_position = true;
            out.push_back(std::move(m));
        }
    } else {
        // These conditions can only be judged on a track row, so a gap without one is dropped when
        // any of them is set.
        const bool by_row = (q.near_lat && q.near_lon) || q.speed_over || q.sensor;
        const auto runs = engine.gap_runs(q);
        // A channel's gap inside a gap of the whole set says nothing more.
        const auto inside_set_gap = [&](std::int64_t set_id, const Run &r) {
            // Channel 0 stands for the whole set. Channel 2 missing from 100 to 200 is dropped
            // when channel 0 is missing from 50 to 300, but kept when that wider run is damaged
            // instead.
            return r.channel != 0 && std::any_of(runs.begin(), runs.end(), [&](const auto &other) {
                       return other.first == set_id && other.second.channel == 0 && other.second.kind == r.kind &&
                              other.second.start <= r.start && r.end <= other.second.end;
                   });
        };
        for (const auto &[set_id, run] : runs) {
            if (inside_set_gap(set_id, run))
                continue;
            // A gap is placed where the vehicle was in the last second before it.
            std::optional<TrackRow> before = engine.track_at(set_id, run.start - 1);
            // Used when the track has no row just before the gap, for instance when the gap opens
            // the recording.
            if (!before)
                before = engine.track_at(set_id, run.start);
            if (by_row && (!before || !row_matches(q, *before)))
                continue;
            Moment m = moment_of(set_id, run.start, run.end);
            // The files where playback goes on after the gap, else those before it.
            m.files = files_at(set_of(set_id), run.end);
            if (m.files.empty())
                m.files = files_at(set_of(set_id), run.start - 1);
            m.kind = kind_name(run.kind);
            m.channel = run.channel;
            if (before) {
                m.has_position = true;
                m.latitude = before->latitude;
                m.longitude = before->longitude;
                m.speed = m.top_speed = before->speed;
            }
            out.push_back(std::move(m));
        }
    }
    // Moments equal in all four fields keep the order in which they were found.
    std::stable_sort(out.begin(), out.end(), [](const Moment &a, const Moment &b) {
        return std::tie(a.start, a.vehicle, a.folder, a.channel) < std::tie(b.start, b.vehicle, b.folder, b.channel);
    });
    return out;
}

} // namespace catalogue

namespace catalogue {

// Smallest latitude and longitude box around the search circle; near_lat and near_lon must be set.
// A radius of 1000 m is about 0.009 degrees of latitude and, near 60 degrees north, about 0.018 of
// longitude.
Box box_of(const Query &q)
{
    constexpr double kMetresPerDegree = 111'194.9; // of latitude, on the sphere distance_m uses
    Box b;
    const double dlat = q.radius_m / kMetresPerDegree;
    b.min_lat = std::max(-90.0, *q.near_lat - dlat);
    b.max_lat = std::min(90.0, *q.near_lat + dlat);
    // Degrees of longitude are shortest at the edge farthest from the equator, so that edge
    // decides the width. Near a pole the cosine approaches 0, and 360 avoids the division.
    const double c = std::cos(std::max(std::abs(b.min_lat), std::abs(b.max_lat)) * 3.14159265358979323846 / 180);
    const double dlon = c > 1e-6 ? dlat / c : 360;
    b.min_lon = *q.near_lon - dlon;
    b.max_lon = *q.near_lon + dlon;
    // At longitude 179.995 a half width of 0.009 ends at 180.004, while stored points beyond the
    // meridian have negative longitudes, so the longitude limits are dropped.
    b.lon_all = b.max_lat >= 90 || b.min_lat <= -90 || b.min_lon < -180 || b.max_lon > 180;
    return b;
}

std::string newer_schema_text(const std::string &where, int version)
{
    return where + ": catalogue of schema version " + std::to_string(version) + ", newer than this program's " +
           std::to_string(kSchemaVersion) + "; use a newer dvrtool (the catalogue was left unchanged)";
}

std::string sensor_column(int line)
{
    if (line < 1 || line > kSensorLines)
        throw CatalogueError("no sensor line " + std::to_string(line));
    return "w" + std::to_string(line);
}

} // namespace catalogue
