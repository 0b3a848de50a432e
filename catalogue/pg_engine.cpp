// The PostgreSQL engine (libpq): the same tables as the SQLite one, with
// PostGIS geography points and a GiST index when the server offers the
// extension and the user may create it, plain latitude/longitude indexes
// otherwise (recorded in meta "positions"). Every value is a bound parameter.
// Writers of one set serialise on an advisory lock of its key; the unique
// key on (folder, date prefix, extension) keeps one copy whatever happens.
#include <libpq-fe.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engines.h"
#include "set_record.h"

namespace catalogue {

namespace {

// Common to both position layouts; "%GEOG%" becomes the geography column or nothing.
const char *const kSchemaV2 = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE sets(id BIGSERIAL PRIMARY KEY, folder TEXT NOT NULL, date_prefix TEXT NOT NULL, extension TEXT NOT NULL,
  company TEXT NOT NULL, vehicle TEXT NOT NULL, driver TEXT NOT NULL, date TEXT NOT NULL, day_start BIGINT NOT NULL,
  channels TEXT NOT NULL, UNIQUE(folder, date_prefix, extension));
CREATE INDEX sets_vehicle ON sets(vehicle);
CREATE TABLE files(set_id BIGINT NOT NULL REFERENCES sets(id) ON DELETE CASCADE, path TEXT NOT NULL UNIQUE,
  channel INTEGER NOT NULL, size BIGINT NOT NULL, mtime BIGINT NOT NULL, gone INTEGER NOT NULL DEFAULT 0);
CREATE INDEX files_set ON files(set_id);
CREATE TABLE runs(set_id BIGINT NOT NULL REFERENCES sets(id) ON DELETE CASCADE, channel INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('recorded', 'missing', 'damaged')), start_t BIGINT NOT NULL, end_t BIGINT NOT NULL);
CREATE INDEX runs_set ON runs(set_id);
CREATE INDEX runs_time ON runs(start_t);
CREATE TABLE track(id BIGSERIAL PRIMARY KEY, set_id BIGINT NOT NULL REFERENCES sets(id) ON DELETE CASCADE,
  t BIGINT NOT NULL, lat DOUBLE PRECISION NOT NULL, lon DOUBLE PRECISION NOT NULL, speed INTEGER NOT NULL,
  w1 INTEGER NOT NULL, w2 INTEGER NOT NULL, w3 INTEGER NOT NULL, w4 INTEGER NOT NULL, w5 INTEGER NOT NULL,
  w6 INTEGER NOT NULL, w7 INTEGER NOT NULL%GEOG%, UNIQUE(set_id, t));
CREATE INDEX track_time ON track(t);
CREATE TABLE events(set_id BIGINT NOT NULL REFERENCES sets(id) ON DELETE CASCADE, t BIGINT NOT NULL,
  line INTEGER NOT NULL);
CREATE INDEX events_set ON events(set_id, t);
INSERT INTO meta VALUES('schema_version', '2');
)";
// Has to run after kSchemaV2, which creates the track table and its geog column. The meta row is
// what prepare_schema reads at later starts to choose between the two kinds of position query.
const char *const kPostgisIndex = "CREATE INDEX track_geog ON track USING GIST(geog);"
                                  "INSERT INTO meta VALUES('positions', 'postgis');";
// Counterpart for a track table without geog: the index serves the latitude and longitude ranges
// that track_candidates builds from box_of.
const char *const kPlainIndex = "CREATE INDEX track_lat_lon ON track(lat, lon);"
                                "INSERT INTO meta VALUES('positions', 'plain');";
// The default of 0 makes every file stored before the change count as present. The column and the
// new version number are committed together, because prepare_schema runs inside the constructor's
// transaction.
const char *const kMigrate1to2 = "ALTER TABLE files ADD COLUMN gone INTEGER NOT NULL DEFAULT 0;"
                                 "UPDATE meta SET value = '2' WHERE key = 'schema_version';";
// The lock that serialises creating and migrating the schema.
constexpr long long kSchemaLock = 0x6476'7263'6174LL;

// Lets unique_ptr release libpq results with PQclear, so a result is also freed when an exception
// passes through.
struct ResultFree {
    void operator()(PGresult *r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultFree>;

// The location without a password (in "user:password@" or "password="), for messages.
std::string redacted(std::string url)
{
    const auto scheme = url.find("://");
    const auto at = url.find('@');
    if (scheme != std::string::npos && at != std::string::npos) {
        const auto colon = url.find(':', scheme + 3);
        if (colon != std::string::npos && colon < at)
            url = url.substr(0, colon + 1) + "***" + url.substr(at);
    }
    // Restarting at p + 1 keeps the loop from finding the same parameter again after its value was
    // replaced.
    for (auto p = url.find("password="); p != std::string::npos; p = url.find("password=", p + 1)) {
        // The value ends at the next "&": "?password=p&x=1" becomes "?password=***&x=1". Without
        // an "&" everything up to the end is replaced, which may hide other settings but keeps the
        // password out of messages.
        const auto end = url.find('&', p);
        url.replace(p + 9, (end == std::string::npos ? url.size() : end) - (p + 9), "***");
    }
    return url;
}

// There are overloads for std::int64_t and double only. A plain int converts equally well to both
// and would be ambiguous, hence the casts to std::int64_t at the callers.
std::string num(std::int64_t v) { return std::to_string(v); }
std::string num(double v)
{
    // 17 significant digits are enough for a double to come back from its text unchanged.
    char b[40];
    std::snprintf(b, sizeof b, "%.17g", v);
    return b;
}

// Collects the values of one statement while its SQL text is being put together, so that the
// values never become part of the text.
class Params {
public:
    // Returns the position of the value counted from 1, as PostgreSQL numbers its placeholders.
    int add(std::string v)
    {
        values_.push_back(std::move(v));
        return static_cast<int>(values_.size());
    }
    // Stores the value and returns its placeholder, "$3" for the third one. As each placeholder
    // names its own slot, several calls within one expression may be evaluated in any order and
    // still match their values.
    std::string ref(std::string v) { return "$" + std::to_string(add(std::move(v))); }
    std::vector<const char *> pointers() const
    {
        // The pointers refer to the strings in values_, so they hold only while this object lives
        // and nothing more is added.
        std::vector<const char *> p;
        for (const auto &v : values_)
            p.push_back(v.c_str());
        return p;
    }
    int size() const { return static_cast<int>(values_.size()); }

private:
    std::vector<std::string> values_;
};

// Works over a single connection that the constructor opens. put_set and the constructor open
// explicit transactions; the other methods run each statement on its own. A failed statement
// becomes a CatalogueError through check.
class PgEngine : public Engine {
public:
    // Connects, then creates, checks or migrates the schema in one transaction, so a failure on
    // the way leaves the database as it was. The url with its password is used for connecting
    // only; messages use the redacted form.
    explicit PgEngine(const std::string &url) : where_(redacted(url))
    {
        conn_ = PQconnectdb(url.c_str());
        if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
            // The message belongs to the connection, so it is copied before PQfinish frees it.
            // PQfinish accepts the null pointer of the out of memory case.
            const std::string why = conn_ ? PQerrorMessage(conn_) : "out of memory";
            PQfinish(conn_);
            conn_ = nullptr;
            throw CatalogueError(where_ + ": cannot connect: " + trimmed(why));
        }
        // Keeps notices, such as the one for an extension that already exists, from being printed
        // by libpq's default handler.
        exec("SET client_min_messages = warning");
        exec("BEGIN");
        try {
            // Held until the COMMIT or ROLLBACK below. When two programs open an empty database
            // together, the second waits here and then finds the tables of the first instead of
            // creating them too.
            exec_params("SELECT pg_advisory_xact_lock($1)", {num(static_cast<std::int64_t>(kSchemaLock))});
            prepare_schema();
            exec("COMMIT");
        } catch (...) {
            exec_quiet("ROLLBACK");
            throw;
        }
    }
    ~PgEngine() override { PQfinish(conn_); }

    std::string name() const override { return where_ + (postgis_ ? " (PostGIS)" : " (plain positions)"); }

    // Returns an empty list when the set is not stored. Files marked gone are included, with their
    // flag.
    std::vector<FileEntry> stored_files(const std::string &folder, const std::string &prefix,
                                        const std::string &ext) override
    {
        return files_of(exec_params("SELECT f.path, f.channel, f.size, f.mtime, f.gone FROM files f JOIN sets s ON "
                                    "s.id = f.set_id WHERE s.folder = $1 AND s.date_prefix = $2 AND s.extension = $3",
                                    {folder, prefix, ext}));
    }

    // Reads back the files, runs and track of a set. The other fields, such as vehicle, channels
    // and events, are not filled. For a set that is not stored, the record holds just the three
    // key fields.
    SetRecord stored_set(const std::string &folder, const std::string &prefix, const std::string &ext) override
    {
        SetRecord r;
        r.folder = folder;
        r.date_prefix = prefix;
        r.extension = ext;
        const Result s = exec_params("SELECT id FROM sets WHERE folder = $1 AND date_prefix = $2 AND extension = $3",
                                     {folder, prefix, ext});
        if (PQntuples(s.get()) == 0)
            return r;
        const std::string id = PQgetvalue(s.get(), 0, 0);
        r.files = files_of(exec_params("SELECT path, channel, size, mtime, gone FROM files WHERE set_id = $1::bigint", {id}));
        const Result runs = exec_params("SELECT channel, kind, start_t, end_t FROM runs WHERE set_id = $1::bigint", {id});
        for (int i = 0; i < PQntuples(runs.get()); ++i) {
            const std::string kind = PQgetvalue(runs.get(), i, 1);
            // The CHECK on runs.kind admits three words, so the last branch stands for "recorded".
            r.runs.push_back({static_cast<int>(i64(runs, i, 0)),
                              kind == "damaged"   ? RunKind::damaged
                              : kind == "missing" ? RunKind::missing
                                                  : RunKind::recorded,
                              i64(runs, i, 2), i64(runs, i, 3)});
        }
        // Without ORDER BY the server may return rows in any order; callers get the track in time
        // order.
        const Result t = exec_params("SELECT t, lat, lon, speed, w1, w2, w3, w4, w5, w6, w7 FROM track WHERE "
                                     "set_id = $1::bigint ORDER BY t",
                                     {id});
        for (int i = 0; i < PQntuples(t.get()); ++i)
            r.track.push_back(row_of(t, i, 0));
        return r;
    }

    // Replaces the whole set or changes nothing. Returns false when the same files were already
    // stored, in which case the transaction is rolled back as there is nothing to keep.
    bool put_set(const SetRecord &r) override
    {
        exec("BEGIN");
        try {
            const bool wrote = put_locked(r);
            exec(wrote ? "COMMIT" : "ROLLBACK");
            return wrote;
        } catch (...) {
            // Ends the failed transaction; otherwise the server would reject every later statement
            // on this connection.
            exec_quiet("ROLLBACK");
            throw;
        }
    }

    // Compares the beginning of the path with the root plus a slash. For "/a/b" the first 5
    // characters must be "/a/b/", so "/a/b/c" matches and "/a/bc" does not. Unlike LIKE, this
    // takes "%" and "_" in folder names literally. The root is expected without a trailing slash.
    std::vector<FileEntry> present_files_under(const std::string &root) override
    {
        return files_of(exec_params("SELECT path, channel, size, mtime, gone FROM files WHERE gone = 0 AND "
                                    "left(path, length($1) + 1) = $1 || '/'",
                                    {root}));
    }

    // Marks all paths with one statement. The rows stay, so the set's runs and track can still be
    // searched; paths that are not in the catalogue are ignored.
    void mark_gone(const std::vector<std::string> &paths) override
    {
        if (paths.empty())
            return;
        exec_params("UPDATE files SET gone = 1 WHERE path = ANY($1::text[])", {text_array(paths)});
    }

    // Turns the given conditions into SQL. The place test may let through rows that are slightly
    // too far away; find_moments removes them with row_matches.
    std::vector<Hit> track_candidates(const Query &q) override
    {
        Params p;
        // WHERE TRUE lets every optional condition start with AND, whichever of them is present.
        std::string sql = "SELECT t.set_id, t.t, t.lat, t.lon, t.speed, t.w1, t.w2, t.w3, t.w4, t.w5, t.w6, t.w7 "
                          "FROM track t JOIN sets s ON s.id = t.set_id WHERE TRUE";
        if (q.vehicle)
            sql += " AND s.vehicle = " + p.ref(*q.vehicle);
        // The time range includes its start and excludes its end, so adjoining ranges share no
        // row.
        if (q.from)
            sql += " AND t.t >= " + p.ref(num(*q.from)) + "::bigint";
        if (q.to)
            sql += " AND t.t < " + p.ref(num(*q.to)) + "::bigint";
        if (q.speed_over)
            sql += " AND t.speed > " + p.ref(num(static_cast<std::int64_t>(*q.speed_over))) + "::int";
        // A column name cannot be a bound parameter. sensor_column gives a fixed name and throws
        // for a line outside the range.
        if (q.sensor)
            sql += " AND t." + sensor_column(*q.sensor) + " <> 0";
        if (q.near_lat && q.near_lon) {
            if (postgis_) {
                // A little wider than the rule: the exact test (on the sphere) follows in the search.
                sql += " AND ST_DWithin(t.geog, ST_SetSRID(ST_MakePoint(" + p.ref(num(*q.near_lon)) +
                       "::float8, " + p.ref(num(*q.near_lat)) + "::float8), 4326)::geography, " +
                       p.ref(num(q.radius_m * 1.01 + 1)) + "::float8)";
            } else {
                // Without PostGIS a latitude and longitude rectangle around the circle does the
                // narrowing, and its corners lie outside the radius.
                const Box b = box_of(q);
                sql += " AND t.lat BETWEEN " + p.ref(num(b.min_lat)) + "::float8 AND " + p.ref(num(b.max_lat)) +
                       "::float8";
                // When the box reaches a pole or crosses the 180 degree meridian, a single
                // longitude range cannot describe it, so the latitude alone narrows the rows.
                if (!b.lon_all)
                    sql += " AND t.lon BETWEEN " + p.ref(num(b.min_lon)) + "::float8 AND " + p.ref(num(b.max_lon)) +
                           "::float8";
            }
        }
        // find_moments joins consecutive seconds by looking at the previous row only, so it
        // depends on this order.
        sql += " ORDER BY t.set_id, t.t";
        const Result res = run(sql, p);
        std::vector<Hit> out;
        for (int i = 0; i < PQntuples(res.get()); ++i) {
            Hit h;
            h.set_id = i64(res, i, 0);
            // The set's id is in column 0, so the track columns start at 1.
            h.row = row_of(res, i, 1);
            out.push_back(h);
        }
        return out;
    }

    // Narrows by vehicle and time only. Place, speed and sensor need a track row and are tested in
    // find_moments.
    std::vector<std::pair<std::int64_t, Run>> gap_runs(const Query &q) override
    {
        Params p;
        std::string sql = "SELECT r.set_id, r.channel, r.kind, r.start_t, r.end_t FROM runs r JOIN sets s ON "
                          "s.id = r.set_id WHERE r.kind <> 'recorded'";
        if (q.vehicle)
            sql += " AND s.vehicle = " + p.ref(*q.vehicle);
        // Selects runs that overlap the range, even in part. A run from 100 to 200 is found for a
        // range starting at 199 but not for one starting at 200, as ends are exclusive.
        if (q.from)
            sql += " AND r.end_t > " + p.ref(num(*q.from)) + "::bigint";
        if (q.to)
            sql += " AND r.start_t < " + p.ref(num(*q.to)) + "::bigint";
        sql += " ORDER BY r.start_t, r.set_id, r.channel";
        const Result res = run(sql, p);
        std::vector<std::pair<std::int64_t, Run>> out;
        for (int i = 0; i < PQntuples(res.get()); ++i) {
            Run r;
            r.channel = static_cast<int>(i64(res, i, 1));
            // The query leaves out recorded runs, so anything that is not damaged is missing.
            r.kind = std::string(PQgetvalue(res.get(), i, 2)) == "damaged" ? RunKind::damaged : RunKind::missing;
            r.start = i64(res, i, 3);
            r.end = i64(res, i, 4);
            out.emplace_back(i64(res, i, 0), r);
        }
        return out;
    }

    // The UNIQUE(set_id, t) of the track table means there is at most one row. Returns nothing
    // when the track has no entry for that second.
    std::optional<TrackRow> track_at(std::int64_t set_id, std::int64_t t) override
    {
        const Result res = exec_params("SELECT t, lat, lon, speed, w1, w2, w3, w4, w5, w6, w7 FROM track WHERE "
                                       "set_id = $1::bigint AND t = $2::bigint",
                                       {num(set_id), num(t)});
        if (PQntuples(res.get()) == 0)
            return std::nullopt;
        return row_of(res, 0, 0);
    }

    // An unknown id gives an info with the id and an empty file list rather than an error. Files
    // marked gone are listed too; files_at passes over them.
    SetInfo set_info(std::int64_t id) override
    {
        SetInfo info;
        info.id = id;
        const Result s = exec_params("SELECT folder, vehicle, date, day_start FROM sets WHERE id = $1::bigint", {num(id)});
        if (PQntuples(s.get()) > 0) {
            info.folder = PQgetvalue(s.get(), 0, 0);
            info.vehicle = PQgetvalue(s.get(), 0, 1);
            info.date = PQgetvalue(s.get(), 0, 2);
            info.day_start = i64(s, 0, 3);
        }
        info.files = files_of(exec_params(
            "SELECT path, channel, size, mtime, gone FROM files WHERE set_id = $1::bigint ORDER BY channel, path",
            {num(id)}));
        return info;
    }

    // Counts sets, present files and track rows, in the order of the fields of Totals. Files
    // marked gone are not counted.
    Totals totals() override
    {
        const Result r = exec_params("SELECT (SELECT count(*) FROM sets), (SELECT count(*) FROM files WHERE gone = 0), "
                                     "(SELECT count(*) FROM track)",
                                     {});
        return {i64(r, 0, 0), i64(r, 0, 1), i64(r, 0, 2)};
    }

private:
    // libpq ends its messages with a newline, which would break up the one-line error texts.
    static std::string trimmed(std::string s)
    {
        while (!s.empty() && (s.back() == '\n' || s.back() == ' '))
            s.pop_back();
        return s;
    }

    // Takes ownership of the raw result first, so it is freed when this throws. A null result,
    // which libpq returns when out of memory or unable to send, counts as a failure.
    Result check(PGresult *raw, const std::string &what)
    {
        Result r(raw);
        const auto status = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
            throw CatalogueError(where_ + ": " + what + ": " + trimmed(PQerrorMessage(conn_)));
        return r;
    }
    // PQexec accepts several statements separated by semicolons, which the schema and migration
    // texts need; PQexecParams accepts only one.
    void exec(const std::string &sql) { check(PQexec(conn_, sql.c_str()), "cannot run the catalogue's SQL"); }
    // Ignores failure on purpose: it runs in catch blocks, where a second exception would replace
    // the one that explains the problem.
    void exec_quiet(const char *sql) { PQclear(PQexec(conn_, sql)); }
    // Binds the values in order, the first as $1.
    Result exec_params(const std::string &sql, const std::vector<std::string> &values)
    {
        Params p;
        for (const auto &v : values)
            p.add(v);
        return run(sql, p);
    }
    // All values travel as text and the server infers their types, which is why numeric
    // placeholders carry casts such as ::bigint. The final 0 asks for text results, which i64 and
    // real then parse.
    Result run(const std::string &sql, const Params &p)
    {
        const auto ptrs = p.pointers();
        return check(PQexecParams(conn_, sql.c_str(), p.size(), nullptr, ptrs.data(), nullptr, nullptr, 0),
                     "query failed");
    }

    static std::int64_t i64(const Result &r, int row, int col) { return std::strtoll(PQgetvalue(r.get(), row, col), nullptr, 10); }
    static double real(const Result &r, int row, int col) { return std::strtod(PQgetvalue(r.get(), row, col), nullptr); }

    // Expects the columns path, channel, size, mtime, gone in exactly this order; every query
    // passed here must select them so.
    static std::vector<FileEntry> files_of(const Result &r)
    {
        std::vector<FileEntry> out;
        for (int i = 0; i < PQntuples(r.get()); ++i)
            out.push_back({PQgetvalue(r.get(), i, 0), static_cast<int>(i64(r, i, 1)), i64(r, i, 2), i64(r, i, 3),
                           i64(r, i, 4) != 0});
        return out;
    }
    // Expects t, lat, lon, speed and w1 onwards in a row from column c: 0 when the query selects
    // only the track, 1 when the set's id comes first.
    static TrackRow row_of(const Result &r, int row, int c)
    {
        TrackRow t;
        t.t = i64(r, row, c);
        t.latitude = real(r, row, c + 1);
        t.longitude = real(r, row, c + 2);
        t.speed = static_cast<int>(i64(r, row, c + 3));
        // sensors[0] holds w1. With c = 1 that is column 5.
        for (int k = 0; k < kSensorLines; ++k)
            t.sensors[k] = static_cast<int>(i64(r, row, c + 4 + k));
        return t;
    }

    // A text[] literal of `items`, each quoted.
    static std::string text_array(const std::vector<std::string> &items)
    {
        std::string out = "{";
        for (const auto &s : items) {
            // The opening brace alone has size 1, so a longer text means an item came before and a
            // comma is needed.
            out += out.size() > 1 ? ",\"" : "\"";
            for (const char c : s) {
                // Within quotes only the quote and the backslash are special in an array literal;
                // commas and braces stand for themselves. A name a"b is written "a\"b".
                if (c == '"' || c == '\\')
                    out += '\\';
                out += c;
            }
            out += '"';
        }
        return out + "}";
    }
    // Builds an array literal such as {1,2,3} from one field of each item, picked by `value`. Its
    // return type selects the num overload, so it must be std::int64_t or double. No items give
    // "{}".
    template <typename T, typename F>
    static std::string number_array(const std::vector<T> &items, F value)
    {
        std::string out = "{";
        for (const auto &i : items)
            out += (out.size() > 1 ? "," : "") + num(value(i));
        return out + "}";
    }

    // Runs under the constructor's lock and transaction. A database without a meta table is
    // treated as empty and gets the current schema.
    void prepare_schema()
    {
        // to_regclass gives NULL for an unknown table instead of an error, which would abort the
        // transaction. A boolean arrives as the text "t" or "f".
        const Result has = exec_params("SELECT to_regclass('meta') IS NOT NULL", {});
        if (std::string(PQgetvalue(has.get(), 0, 0)) != "t") {
            create_schema();
            return;
        }
        const Result v = exec_params("SELECT key, value FROM meta", {});
        // Stays 0 when meta has no version row, which ends in the error at the bottom.
        int version = 0;
        for (int i = 0; i < PQntuples(v.get()); ++i) {
            const std::string key = PQgetvalue(v.get(), i, 0), value = PQgetvalue(v.get(), i, 1);
            if (key == "schema_version")
                version = std::atoi(value.c_str());
            // Follows the recorded layout rather than what the server offers now, since the track
            // table either has the geog column or has not.
            if (key == "positions")
                postgis_ = value == "postgis";
        }
        // Checked before anything is changed, so a catalogue with a newer schema is left
        // untouched.
        if (version > kSchemaVersion)
            throw CatalogueError(newer_schema_text(where_, version));
        if (version == 1)
            exec(kMigrate1to2);
        else if (version != kSchemaVersion)
            throw CatalogueError(where_ + ": catalogue without a schema version");
    }

    void create_schema()
    {
        const Result avail = exec_params("SELECT count(*) FROM pg_available_extensions WHERE name = 'postgis'", {});
        if (i64(avail, 0, 0) > 0) {
            // A failed statement blocks the rest of a transaction. Going back to the savepoint
            // undoes just the failed CREATE EXTENSION, so the tables can still be created.
            exec("SAVEPOINT postgis");
            // Calls PQexec directly, not exec, because failure is an accepted answer here and must
            // not throw.
            if (PQresultStatus(Result(PQexec(conn_, "CREATE EXTENSION IF NOT EXISTS postgis")).get()) == PGRES_COMMAND_OK) {
                postgis_ = true;
                exec("RELEASE SAVEPOINT postgis");
            } else {
                exec("ROLLBACK TO SAVEPOINT postgis"); // e.g. a user who may not create it: plain positions
            }
        }
        std::string sql = kSchemaV2;
        // The placeholder is 6 characters long and follows w7 directly, so the replacement brings
        // its own leading comma.
        sql.replace(sql.find("%GEOG%"), 6, postgis_ ? ", geog geography(Point, 4326) NOT NULL" : "");
        exec(sql);
        exec(postgis_ ? kPostgisIndex : kPlainIndex);
    }

    // Must run inside put_set's transaction, which holds the lock and makes deletion and inserts
    // take effect together. Returns false when nothing needs writing.
    bool put_locked(const SetRecord &r)
    {
        const std::string key = r.folder + "/" + r.date_prefix + "." + r.extension;
        // The key text is hashed to the 64-bit number the lock needs. Two sets with the same hash
        // would merely wait for each other. The lock is taken in its own statement, before the
        // lookup that relies on it.
        exec_params("SELECT pg_advisory_xact_lock(hashtextextended($1, 0))", {key});
        const Result old = exec_params(
            "SELECT id FROM sets WHERE folder = $1 AND date_prefix = $2 AND extension = $3", {r.folder, r.date_prefix, r.extension});
        if (PQntuples(old.get()) > 0) {
            const std::string id = PQgetvalue(old.get(), 0, 0);
            // Another run may have stored these very files since we looked.
            if (same_files(files_of(exec_params("SELECT path, channel, size, mtime, gone FROM files WHERE set_id = $1::bigint", {id})),
                           r.files))
                return false;
            // ON DELETE CASCADE removes the old files, runs, track and events too. This must come
            // before the inserts, as the set key and each file path are unique.
            exec_params("DELETE FROM sets WHERE id = $1::bigint", {id});
        }
        std::string channels;
        // Joined with commas: channels 1, 2 and 4 are stored as "1,2,4".
        for (const int c : r.channels)
            channels += (channels.empty() ? "" : ",") + std::to_string(c);
        const Result ins = exec_params(
            "INSERT INTO sets(folder, date_prefix, extension, company, vehicle, driver, date, day_start, channels) "
            "VALUES($1, $2, $3, $4, $5, $6, $7, $8::bigint, $9) RETURNING id",
            {r.folder, r.date_prefix, r.extension, r.company, r.vehicle, r.driver, r.date, num(r.day_start), channels});
        // The id is kept as text, as it is only passed on as a parameter.
        const std::string id = PQgetvalue(ins.get(), 0, 0);
        for (const auto &f : r.files)
            exec_params("INSERT INTO files(set_id, path, channel, size, mtime, gone) VALUES($1::bigint, $2, $3::int, "
                        "$4::bigint, $5::bigint, $6::int)",
                        {id, f.path, num(static_cast<std::int64_t>(f.channel)), num(f.size), num(f.mtime),
                         f.gone ? "1" : "0"});
        for (const auto &run : r.runs)
            exec_params("INSERT INTO runs(set_id, channel, kind, start_t, end_t) VALUES($1::bigint, $2::int, $3, "
                        "$4::bigint, $5::bigint)",
                        {id, num(static_cast<std::int64_t>(run.channel)), kind_name(run.kind), num(run.start),
                         num(run.end)});
        if (!r.track.empty()) {
            // One statement for the whole track: the columns as arrays.
            std::vector<std::string> v = {id, number_array(r.track, [](const TrackRow &t) { return t.t; }),
                                          number_array(r.track, [](const TrackRow &t) { return t.latitude; }),
                                          number_array(r.track, [](const TrackRow &t) { return t.longitude; }),
                                          number_array(r.track, [](const TrackRow &t) {
                                              return static_cast<std::int64_t>(t.speed);
                                          })};
            // The statement below names w1 to w7 as $6 to $12, so kSensorLines and this SQL must
            // change together.
            for (int k = 0; k < kSensorLines; ++k)
                v.push_back(number_array(r.track, [k](const TrackRow &t) {
                    return static_cast<std::int64_t>(t.sensors[static_cast<std::size_t>(k)]);
                }));
            // unnest pairs the arrays by position, giving one row per track entry. A second that
            // occurs twice violates UNIQUE(set_id, t), and put_set then rolls the whole set back.
            exec_params(std::string("INSERT INTO track(set_id, t, lat, lon, speed, w1, w2, w3, w4, w5, w6, w7") +
                            (postgis_ ? ", geog" : "") +
                            ") SELECT $1::bigint, u.* " + (postgis_ ? ", ST_SetSRID(ST_MakePoint(u.lon, u.lat), 4326)::geography " : "") +
                            "FROM unnest($2::bigint[], $3::float8[], $4::float8[], $5::int[], $6::int[], $7::int[], "
                            "$8::int[], $9::int[], $10::int[], $11::int[], $12::int[]) "
                            "AS u(t, lat, lon, speed, w1, w2, w3, w4, w5, w6, w7)",
                        v);
        }
        // Uses the same array method; the star stands for the two unnested columns, t and line.
        if (!r.events.empty())
            exec_params("INSERT INTO events(set_id, t, line) SELECT $1::bigint, * FROM unnest($2::bigint[], $3::int[])",
                        {id, number_array(r.events, [](const SensorEvent &e) { return e.t; }),
                         number_array(r.events, [](const SensorEvent &e) { return static_cast<std::int64_t>(e.line); })});
        return true;
    }

    // The redacted location, used in name and in error messages.
    std::string where_;
    PGconn *conn_ = nullptr;
    // Whether track has the geog column. Set while the schema is prepared, then read when the
    // track is queried or inserted.
    bool postgis_ = false;
};

} // namespace

// The engine returned is connected and its schema is current; otherwise this throws
// CatalogueError.
std::unique_ptr<Engine> open_postgres(const std::string &url) { return std::make_unique<PgEngine>(url); }

} // namespace catalogue
