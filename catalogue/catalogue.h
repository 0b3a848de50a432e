// The fleet catalogue: what every indexed recording set holds (header texts,
// files, recorded, missing and damaged runs, one track row a second, sensor
// switch-on events), kept in SQLite or PostgreSQL behind one interface, and
// the search for moments by vehicle, time, place, speed and sensor.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace catalogue {

// The catalogue cannot be opened, read or written; the text names it and the cause.
struct CatalogueError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr int kSchemaVersion = 2;

// Times are the recorder's own clock without a time zone, as seconds since
// 1970-01-01 00:00 of that clock ("t"); a set's seconds past midnight carry
// on into the next day.
struct FileEntry {
    std::string path;
    int channel = 0; // 1..35
    std::int64_t size = 0;
    std::int64_t mtime = 0; // seconds since the epoch
    bool gone = false;      // the file was catalogued once and has disappeared
};

enum class RunKind { recorded, missing, damaged };
const char *kind_name(RunKind k);

struct Run {
    int channel = 0; // 1..35; 0 for the set as a whole (a second recorded on any channel)
    RunKind kind = RunKind::recorded;
    std::int64_t start = 0, end = 0; // t, [start, end)
};

inline constexpr int kSensorLines = 7;

struct TrackRow {
    std::int64_t t = 0;
    double latitude = 0, longitude = 0;
    int speed = 0; // km/h
    std::array<int, kSensorLines> sensors{};
};

struct SensorEvent {
    std::int64_t t = 0;
    int line = 0; // 1..7: the line switched on in that second
};

// One recording set: the files of one day with one date prefix and extension in one folder.
struct SetRecord {
    std::string folder, date_prefix, extension; // the key
    std::string company, vehicle, driver;       // from the first readable file header
    std::string date;                           // YYYY-MM-DD
    std::int64_t day_start = 0;                 // t of 00:00:00 of that date
    std::vector<int> channels;
    std::vector<FileEntry> files;
    std::vector<Run> runs;
    std::vector<TrackRow> track; // by t, at most one a second
    std::vector<SensorEvent> events;
};

// A search; every given criterion must hold for a second to match.
struct Query {
    std::optional<std::string> vehicle;
    std::optional<std::int64_t> from, to; // t, [from, to)
    std::optional<double> near_lat, near_lon;
    double radius_m = 0;
    std::optional<int> speed_over; // km/h, strictly more
    std::optional<int> sensor;     // 1..7, the line is on
    bool gaps = false;             // the unrecorded and damaged runs instead of track seconds
};

// A track row found by a search with what its set says.
struct Hit {
    std::int64_t set_id = 0;
    TrackRow row;
};

// A stored set as a search sees it.
struct SetInfo {
    std::int64_t id = 0;
    std::string folder, vehicle, date;
    std::int64_t day_start = 0;
    std::vector<FileEntry> files;
};

// The interface both engines give. Each set is written in one transaction:
// a reader or a failure sees the set as it was or as it is, never half.
class Engine {
public:
    virtual ~Engine() = default;
    virtual std::string name() const = 0; // "sqlite:PATH" or "postgresql" with the server's PostGIS state
    // The files stored for a set (gone ones too); empty when the set is not catalogued.
    virtual std::vector<FileEntry> stored_files(const std::string &folder, const std::string &date_prefix,
                                                const std::string &extension) = 0;
    // The stored files, runs and track rows of a set (the parts a re-reading
    // reuses for its unchanged files); all empty when the set is not catalogued.
    virtual SetRecord stored_set(const std::string &folder, const std::string &date_prefix,
                                 const std::string &extension) = 0;
    // Replaces the set with the same key, or adds it. False when another
    // writer stored the very same files meanwhile (nothing written).
    virtual bool put_set(const SetRecord &set) = 0;
    // Files under `root` (a folder path) that are not marked gone.
    virtual std::vector<FileEntry> present_files_under(const std::string &root) = 0;
    virtual void mark_gone(const std::vector<std::string> &paths) = 0;
    // Track rows that may match `q` (the place only by its bounding box), by set then t.
    virtual std::vector<Hit> track_candidates(const Query &q) = 0;
    // Missing and damaged runs of the sets that `q.vehicle` names, overlapping [q.from, q.to).
    virtual std::vector<std::pair<std::int64_t, Run>> gap_runs(const Query &q) = 0;
    // The track row of a set at `t`, if any.
    virtual std::optional<TrackRow> track_at(std::int64_t set_id, std::int64_t t) = 0;
    virtual SetInfo set_info(std::int64_t set_id) = 0;
    // Counts over the whole catalogue.
    struct Totals {
        std::int64_t sets = 0, files = 0, track_rows = 0;
    };
    virtual Totals totals() = 0;
};

// "sqlite:PATH", a plain path, or "postgresql://…" / "postgres://…"; empty:
// the DVRSUITE_DB variable, else ~/.local/share/dvrsuite/catalogue.db.
std::string resolve_location(const std::string &given);
// Opens (creating or migrating) the catalogue. Throws CatalogueError, e.g.
// for a catalogue of a newer schema or a server that cannot be reached.
std::unique_ptr<Engine> open_catalogue(const std::string &location);

// ---- searching -----------------------------------------------------------
struct Moment {
    std::string vehicle, date;
    std::string folder;
    std::int64_t day_start = 0;
    std::int64_t start = 0, end = 0; // t, [start, end)
    int channel = 0;                  // gaps: the channel (0: every channel); else 0
    std::string kind;                 // "track", "missing" or "damaged"
    double latitude = 0, longitude = 0; // at the first second (gaps: the last second before)
    int speed = 0, top_speed = 0;
    bool has_position = false;
    // Channel, path: the file holding the start (a gap: the first second after it, else the last before).
    std::vector<std::pair<int, std::string>> files;
};

// Great-circle distance in metres.
double distance_m(double lat1, double lon1, double lat2, double lon2);
// Whether a row satisfies every track criterion of `q` (vehicle and time aside).
bool row_matches(const Query &q, const TrackRow &row);
// The matching moments, consecutive matching seconds of a set merged into one.
std::vector<Moment> find_moments(Engine &engine, const Query &q);

} // namespace catalogue
