// The SQLite engine: one file in WAL mode, an R*Tree over the track's
// positions and an index over its times. Every text reaches SQL as a bound
// parameter.
#include <sqlite3.h>

#include <filesystem>
#include <functional>

#include "engines.h"
#include "set_record.h"

namespace catalogue {

namespace {

// Used for an empty database only, so a change of tables must also go into a migration. Each track
// row has one track_pos row with the same id, but a virtual table cannot take part in foreign
// keys, so deleting a set does not reach it and put_locked clears it by hand. UNIQUE(set_id, t)
// allows one row per second of a set. The path of a file is unique over the whole catalogue, not
// per set.
const char *const kSchemaV2 = R"(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE sets(id INTEGER PRIMARY KEY, folder TEXT NOT NULL, date_prefix TEXT NOT NULL, extension TEXT NOT NULL,
  company TEXT NOT NULL, vehicle TEXT NOT NULL, driver TEXT NOT NULL, date TEXT NOT NULL, day_start INTEGER NOT NULL,
  channels TEXT NOT NULL, UNIQUE(folder, date_prefix, extension));
CREATE INDEX sets_vehicle ON sets(vehicle);
CREATE TABLE files(set_id INTEGER NOT NULL REFERENCES sets(id) ON DELETE CASCADE, path TEXT NOT NULL UNIQUE,
  channel INTEGER NOT NULL, size INTEGER NOT NULL, mtime INTEGER NOT NULL, gone INTEGER NOT NULL DEFAULT 0);
CREATE INDEX files_set ON files(set_id);
CREATE TABLE runs(set_id INTEGER NOT NULL REFERENCES sets(id) ON DELETE CASCADE, channel INTEGER NOT NULL,
  kind TEXT NOT NULL CHECK(kind IN ('recorded', 'missing', 'damaged')), start_t INTEGER NOT NULL, end_t INTEGER NOT NULL);
CREATE INDEX runs_set ON runs(set_id);
CREATE INDEX runs_time ON runs(start_t);
CREATE TABLE track(id INTEGER PRIMARY KEY, set_id INTEGER NOT NULL REFERENCES sets(id) ON DELETE CASCADE,
  t INTEGER NOT NULL, lat REAL NOT NULL, lon REAL NOT NULL, speed INTEGER NOT NULL,
  w1 INTEGER NOT NULL, w2 INTEGER NOT NULL, w3 INTEGER NOT NULL, w4 INTEGER NOT NULL, w5 INTEGER NOT NULL,
  w6 INTEGER NOT NULL, w7 INTEGER NOT NULL, UNIQUE(set_id, t));
CREATE INDEX track_time ON track(t);
CREATE VIRTUAL TABLE track_pos USING rtree(id, min_lat, max_lat, min_lon, max_lon);
CREATE TABLE events(set_id INTEGER NOT NULL REFERENCES sets(id) ON DELETE CASCADE, t INTEGER NOT NULL,
  line INTEGER NOT NULL);
CREATE INDEX events_set ON events(set_id, t);
INSERT INTO meta VALUES('schema_version', '2');
)";

// Version 1 did not record files that disappeared.
const char *const kMigrate1to2 = R"(
ALTER TABLE files ADD COLUMN gone INTEGER NOT NULL DEFAULT 0;
UPDATE meta SET value = '2' WHERE key = 'schema_version';
)";

// As a member it is destroyed even when the engine's constructor throws, so a handle from a failed
// open is released too. Closing a null handle does nothing.
struct Db {
    sqlite3 *db = nullptr;
    ~Db() { sqlite3_close_v2(db); }
};

// Owns one prepared statement and turns SQLite's step errors into CatalogueError, prefixed with
// `where`. Copying is forbidden because two owners would finalize the same statement. Parameters
// count from 1, result columns from 0.
class Stmt {
public:
    Stmt(sqlite3 *db, const std::string &sql, const std::string &where) : where_(where)
    {
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK)
            throw CatalogueError(where + ": " + sqlite3_errmsg(db));
    }
    ~Stmt() { sqlite3_finalize(s_); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    Stmt &bind(int i, const std::string &v)
    {
        // SQLITE_TRANSIENT makes SQLite copy the text at once, so callers may bind temporaries.
        sqlite3_bind_text(s_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
        return *this;
    }
    Stmt &bind(int i, std::int64_t v)
    {
        sqlite3_bind_int64(s_, i, v);
        return *this;
    }
    // Without this overload an int would be ambiguous between the 64-bit and the double one.
    Stmt &bind(int i, int v) { return bind(i, static_cast<std::int64_t>(v)); }
    Stmt &bind(int i, double v)
    {
        sqlite3_bind_double(s_, i, v);
        return *this;
    }
    // True while a row is there.
    bool step()
    {
        const int rc = sqlite3_step(s_);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            throw CatalogueError(where_ + ": " + sqlite3_errmsg(sqlite3_db_handle(s_)));
        return false;
    }
    // For statements whose rows are not wanted. The reset lets the same statement run again in a
    // loop, and clearing sets every parameter back to NULL, so a value forgotten in the next round
    // cannot silently repeat the last one.
    void run()
    {
        step();
        sqlite3_reset(s_);
        sqlite3_clear_bindings(s_);
    }
    std::int64_t i64(int c) { return sqlite3_column_int64(s_, c); }
    double real(int c) { return sqlite3_column_double(s_, c); }
    std::string text(int c)
    {
        // A NULL column reads as an empty text, since a std::string cannot be built from a null
        // pointer.
        const auto *p = sqlite3_column_text(s_, c);
        return p ? reinterpret_cast<const char *>(p) : "";
    }

private:
    sqlite3_stmt *s_ = nullptr;
    std::string where_;
};

class SqliteEngine : public Engine {
public:
    explicit SqliteEngine(const std::string &path) : path_(path)
    {
        std::error_code ec;
        const auto parent = std::filesystem::path(path).parent_path();
        // An error here is not reported on its own; if the folder is really absent, the open below
        // fails and says so.
        if (!parent.empty())
            std::filesystem::create_directories(parent, ec);
        if (sqlite3_open_v2(path.c_str(), &db_.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
            throw CatalogueError(path + ": cannot open: " +
                                 (db_.db ? sqlite3_errmsg(db_.db) : std::string("out of memory")));
        // In milliseconds: a statement waits up to 30 seconds for another program's lock before it
        // fails.
        sqlite3_busy_timeout(db_.db, 30000);
        // SQLite keeps this setting per connection and ignores it inside a transaction, so it must
        // come before BEGIN. The ON DELETE CASCADE clauses depend on it.
        exec("PRAGMA foreign_keys = ON");
        switch_to_wal();
        // IMMEDIATE takes the write lock before the schema is looked at. Two programs opening the
        // same new file therefore cannot both find it empty and both create the tables.
        exec("BEGIN IMMEDIATE");
        try {
            prepare_schema();
            exec("COMMIT");
        } catch (...) {
            // The quiet form never throws, so a failing rollback cannot replace the error being
            // passed on.
            exec_quiet("ROLLBACK");
            throw;
        }
    }

    std::string name() const override { return "sqlite:" + path_; }

    // Files marked gone are included, with their flag set. An unknown set gives an empty list.
    std::vector<FileEntry> stored_files(const std::string &folder, const std::string &prefix,
                                        const std::string &ext) override
    {
        Stmt s(db_.db,
               "SELECT f.path, f.channel, f.size, f.mtime, f.gone FROM files f JOIN sets s ON s.id = f.set_id "
               "WHERE s.folder = ?1 AND s.date_prefix = ?2 AND s.extension = ?3",
               path_);
        s.bind(1, folder).bind(2, prefix).bind(3, ext);
        return files_of(s);
    }

    // Fills in the files, runs and track, which are the parts build_record reads from its
    // `previous`; header texts, channels and events are left out. A set that is not stored comes
    // back with its three key texts alone, so build_record would then read every file.
    SetRecord stored_set(const std::string &folder, const std::string &prefix, const std::string &ext) override
    {
        SetRecord r;
        r.folder = folder;
        r.date_prefix = prefix;
        r.extension = ext;
        std::int64_t id = -1;
        {
            Stmt s(db_.db, "SELECT id FROM sets WHERE folder = ?1 AND date_prefix = ?2 AND extension = ?3", path_);
            s.bind(1, folder).bind(2, prefix).bind(3, ext);
            if (!s.step())
                return r;
            id = s.i64(0);
        }
        Stmt f(db_.db, "SELECT path, channel, size, mtime, gone FROM files WHERE set_id = ?1", path_);
        f.bind(1, id);
        r.files = files_of(f);
        Stmt runs(db_.db, "SELECT channel, kind, start_t, end_t FROM runs WHERE set_id = ?1", path_);
        runs.bind(1, id);
        while (runs.step()) {
            const std::string kind = runs.text(1);
            // The table's CHECK admits three words, so what is neither damaged nor missing is
            // recorded.
            r.runs.push_back({static_cast<int>(runs.i64(0)),
                              kind == "damaged"   ? RunKind::damaged
                              : kind == "missing" ? RunKind::missing
                                                  : RunKind::recorded,
                              runs.i64(2), runs.i64(3)});
        }
        Stmt t(db_.db, "SELECT t, lat, lon, speed, w1, w2, w3, w4, w5, w6, w7 FROM track WHERE set_id = ?1 ORDER BY t",
               path_);
        t.bind(1, id);
        while (t.step())
            r.track.push_back(row_of(t, 0));
        return r;
    }

    // Takes the write lock before put_locked compares files, so no other writer can slip in
    // between the comparison and the inserts. Returns false, with nothing changed, if the same
    // files are already stored.
    bool put_set(const SetRecord &r) override
    {
        exec("BEGIN IMMEDIATE");
        try {
            const bool wrote = put_locked(r);
            exec(wrote ? "COMMIT" : "ROLLBACK");
            return wrote;
        } catch (...) {
            exec_quiet("ROLLBACK");
            throw;
        }
    }

    std::vector<FileEntry> present_files_under(const std::string &root) override
    {
        // Compares the first characters instead of using LIKE, so "%" and "_" in a folder name
        // stand for themselves. For the root "/rec/a" the first seven characters must be
        // "/rec/a/", which keeps "/rec/ab/x" out. The root is expected without a trailing slash.
        Stmt s(db_.db,
               "SELECT path, channel, size, mtime, gone FROM files WHERE gone = 0 AND "
               "substr(path, 1, length(?1) + 1) = ?1 || '/'",
               path_);
        s.bind(1, root);
        return files_of(s);
    }

    // Keeps the rows and only sets their flag, all in one transaction, so either every path is
    // marked or none. A path that is not stored changes nothing.
    void mark_gone(const std::vector<std::string> &paths) override
    {
        if (paths.empty())
            return;
        exec("BEGIN IMMEDIATE");
        try {
            Stmt s(db_.db, "UPDATE files SET gone = 1 WHERE path = ?1", path_);
            for (const auto &p : paths)
                s.bind(1, p).run();
            exec("COMMIT");
        } catch (...) {
            exec_quiet("ROLLBACK");
            throw;
        }
    }

    std::vector<Hit> track_candidates(const Query &q) override
    {
        // The WHERE 1 = 1 lets every condition be added with a leading AND, whichever ones the
        // query has.
        std::string sql = "SELECT t.set_id, t.t, t.lat, t.lon, t.speed, t.w1, t.w2, t.w3, t.w4, t.w5, t.w6, t.w7 "
                          "FROM track t JOIN sets s ON s.id = t.set_id WHERE 1 = 1";
        std::vector<std::function<void(Stmt &, int)>> binds;
        // The number written after "?" is the place the value takes in binds, so text and value
        // must be added together. With a vehicle and an end time but no start, they become ?1 and
        // ?2. Each lambda holds a copy of its value, whose type picks the bind overload.
        const auto cond = [&](const std::string &text, auto value) {
            sql += " AND " + text + std::to_string(binds.size() + 1);
            binds.push_back([value](Stmt &s, int i) { s.bind(i, value); });
        };
        if (q.vehicle)
            cond("s.vehicle = ?", *q.vehicle);
        if (q.from)
            cond("t.t >= ?", *q.from);
        if (q.to)
            cond("t.t < ?", *q.to);
        if (q.speed_over)
            cond("t.speed > ?", *q.speed_over);
        // A column name cannot be a bound parameter, so it comes from sensor_column and takes no
        // number.
        if (q.sensor)
            sql += " AND t." + sensor_column(*q.sensor) + " <> 0";
        if (q.near_lat && q.near_lon) {
            const Box b = box_of(q);
            sql += " AND t.id IN (SELECT id FROM track_pos WHERE 1 = 1";
            // Tests whether the boxes overlap. The R*Tree stores 32-bit floats, rounding minimums
            // down and maximums up, so a position on the edge is not lost but one slightly outside
            // may be returned. The rows are therefore candidates, not exact matches.
            cond("max_lat >= ?", b.min_lat);
            cond("min_lat <= ?", b.max_lat);
            // With lon_all the box covers every longitude, so latitude alone decides.
            if (!b.lon_all) {
                cond("max_lon >= ?", b.min_lon);
                cond("min_lon <= ?", b.max_lon);
            }
            sql += ")";
        }
        sql += " ORDER BY t.set_id, t.t";
        Stmt s(db_.db, sql, path_);
        // Element i belongs to parameter i + 1. Values can be bound only now, because the
        // statement is prepared from the finished text.
        for (std::size_t i = 0; i < binds.size(); ++i)
            binds[i](s, static_cast<int>(i + 1));
        std::vector<Hit> out;
        while (s.step()) {
            Hit h;
            h.set_id = s.i64(0);
            h.row = row_of(s, 1);
            out.push_back(h);
        }
        return out;
    }

    // Returns missing and damaged runs that overlap the half-open time range, whole and not cut to
    // it. A run from 100 to 200 is left out when the range starts at 200 or ends at 100. Runs of
    // channel 0, the set as a whole, are among them.
    std::vector<std::pair<std::int64_t, Run>> gap_runs(const Query &q) override
    {
        Stmt s(db_.db,
               "SELECT r.set_id, r.channel, r.kind, r.start_t, r.end_t FROM runs r JOIN sets s ON s.id = r.set_id "
               "WHERE r.kind <> 'recorded' AND (?1 IS NULL OR s.vehicle = ?1) AND (?2 IS NULL OR r.end_t > ?2) "
               "AND (?3 IS NULL OR r.start_t < ?3) ORDER BY r.start_t, r.set_id, r.channel",
               path_);
        // A parameter left unbound is NULL, which makes its "IS NULL OR" condition true and so
        // drops that filter.
        if (q.vehicle)
            s.bind(1, *q.vehicle);
        if (q.from)
            s.bind(2, *q.from);
        if (q.to)
            s.bind(3, *q.to);
        std::vector<std::pair<std::int64_t, Run>> out;
        while (s.step()) {
            Run r;
            r.channel = static_cast<int>(s.i64(1));
            const std::string kind = s.text(2);
            r.kind = kind == "damaged" ? RunKind::damaged : RunKind::missing;
            r.start = s.i64(3);
            r.end = s.i64(4);
            out.emplace_back(s.i64(0), r);
        }
        return out;
    }

    // Looks for exactly this second, not the nearest one. The unique pair of set and time means
    // there is at most one row.
    std::optional<TrackRow> track_at(std::int64_t set_id, std::int64_t t) override
    {
        Stmt s(db_.db, "SELECT t, lat, lon, speed, w1, w2, w3, w4, w5, w6, w7 FROM track WHERE set_id = ?1 AND t = ?2",
               path_);
        s.bind(1, set_id).bind(2, t);
        if (!s.step())
            return std::nullopt;
        return row_of(s, 0);
    }

    // An unknown id is no error: the result then carries just the id and an empty file list. Files
    // marked gone are listed as well.
    SetInfo set_info(std::int64_t id) override
    {
        SetInfo info;
        info.id = id;
        {
            Stmt s(db_.db, "SELECT folder, vehicle, date, day_start FROM sets WHERE id = ?1", path_);
            s.bind(1, id);
            if (s.step()) {
                info.folder = s.text(0);
                info.vehicle = s.text(1);
                info.date = s.text(2);
                info.day_start = s.i64(3);
            }
        }
        Stmt f(db_.db, "SELECT path, channel, size, mtime, gone FROM files WHERE set_id = ?1 ORDER BY channel, path",
               path_);
        f.bind(1, id);
        info.files = files_of(f);
        return info;
    }

    // Files marked gone are not counted, though track rows read from them still are.
    Totals totals() override
    {
        Totals t;
        Stmt s(db_.db,
               "SELECT (SELECT count(*) FROM sets), (SELECT count(*) FROM files WHERE gone = 0), "
               "(SELECT count(*) FROM track)",
               path_);
        if (s.step()) {
            t.sets = s.i64(0);
            t.files = s.i64(1);
            t.track_rows = s.i64(2);
        }
        return t;
    }

private:
    // sqlite3_exec runs all statements of a text, which the schema and the migration need; a
    // prepared statement would take just the first.
    void exec(const std::string &sql)
    {
        char *err = nullptr;
        if (sqlite3_exec(db_.db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
            // The message is copied before it is freed, because SQLite allocated it.
            const std::string text = err ? err : sqlite3_errmsg(db_.db);
            sqlite3_free(err);
            throw CatalogueError(path_ + ": " + text);
        }
    }
    void exec_quiet(const char *sql) { sqlite3_exec(db_.db, sql, nullptr, nullptr, nullptr); }

    // The first switch of a new file to WAL needs it alone, and SQLite does not
    // wait for that itself: another program opening the same new catalogue
    // retries for as long as the busy time-out.
    void switch_to_wal()
    {
        // Up to 3000 waits of 10 milliseconds make the same 30 seconds as the busy time-out. The
        // statement is handled directly here because Stmt::step would throw on the first busy
        // answer.
        for (int attempt = 0;; ++attempt) {
            sqlite3_stmt *s = nullptr;
            int rc = sqlite3_prepare_v2(db_.db, "PRAGMA journal_mode = WAL", -1, &s, nullptr);
            std::string mode;
            if (rc == SQLITE_OK && (rc = sqlite3_step(s)) == SQLITE_ROW && sqlite3_column_text(s, 0))
                mode = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
            sqlite3_finalize(s);
            if (mode == "wal")
                return;
            if ((rc != SQLITE_BUSY && rc != SQLITE_LOCKED && rc != SQLITE_ROW) || attempt >= 3000)
                throw CatalogueError(path_ + ": cannot switch to WAL mode: " + sqlite3_errmsg(db_.db));
            sqlite3_sleep(10);
        }
    }

    // Runs inside the constructor's transaction, so a failure halfway through creating or
    // migrating tables leaves the file as it was.
    void prepare_schema()
    {
        bool has_meta = false;
        {
            Stmt s(db_.db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'meta'", path_);
            has_meta = s.step() && s.i64(0) > 0;
        }
        if (!has_meta) {
            // A file without meta is taken as new only if it holds nothing at all. This keeps the
            // catalogue's tables from being added to some other program's database.
            Stmt s(db_.db, "SELECT count(*) FROM sqlite_master", path_);
            if (s.step() && s.i64(0) > 0)
                throw CatalogueError(path_ + ": not a catalogue (a database without the catalogue's tables)");
            exec(kSchemaV2);
            return;
        }
        // Stays 0 if the row is absent or its text is not a number, and then ends in the last
        // error below.
        int version = 0;
        {
            Stmt s(db_.db, "SELECT value FROM meta WHERE key = 'schema_version'", path_);
            if (s.step())
                version = std::atoi(s.text(0).c_str());
        }
        if (version > kSchemaVersion)
            throw CatalogueError(newer_schema_text(path_, version));
        // The migration goes straight from 1 to 2 and the version is not looked at again, so a
        // later schema needs its own step here.
        if (version == 1)
            exec(kMigrate1to2);
        else if (version != kSchemaVersion)
            throw CatalogueError(path_ + ": catalogue without a schema version");
    }

    // Reads the statement to its end and expects the columns path, channel, size, mtime and gone
    // in that order. The caller must have bound the parameters already.
    static std::vector<FileEntry> files_of(Stmt &s)
    {
        std::vector<FileEntry> out;
        while (s.step())
            out.push_back({s.text(0), static_cast<int>(s.i64(1)), s.i64(2), s.i64(3), s.i64(4) != 0});
        return out;
    }

    // Reads the current row; `c` is the column of t, with the others following in table order. It
    // is 0 where t comes first and 1 in track_candidates, where the set's id precedes it. The
    // sensors start four columns after t.
    static TrackRow row_of(Stmt &s, int c)
    {
        TrackRow r;
        r.t = s.i64(c);
        r.latitude = s.real(c + 1);
        r.longitude = s.real(c + 2);
        r.speed = static_cast<int>(s.i64(c + 3));
        for (int k = 0; k < kSensorLines; ++k)
            r.sensors[k] = static_cast<int>(s.i64(c + 4 + k));
        return r;
    }

    // Must run inside a transaction, since it deletes the old set and inserts the new one in many
    // steps. The set is written as a new row, so an id read earlier may no longer name it.
    bool put_locked(const SetRecord &r)
    {
        std::int64_t old = -1;
        {
            Stmt s(db_.db, "SELECT id FROM sets WHERE folder = ?1 AND date_prefix = ?2 AND extension = ?3", path_);
            s.bind(1, r.folder).bind(2, r.date_prefix).bind(3, r.extension);
            if (s.step())
                old = s.i64(0);
        }
        if (old >= 0) {
            Stmt f(db_.db, "SELECT path, channel, size, mtime, gone FROM files WHERE set_id = ?1", path_);
            f.bind(1, old);
            // Another run may have stored these very files since we looked.
            if (same_files(files_of(f), r.files))
                return false;
            // The positions must go first: they are found through the track rows, which vanish by
            // cascade once the set is deleted.
            Stmt dp(db_.db, "DELETE FROM track_pos WHERE id IN (SELECT id FROM track WHERE set_id = ?1)", path_);
            dp.bind(1, old).run();
            Stmt ds(db_.db, "DELETE FROM sets WHERE id = ?1", path_);
            ds.bind(1, old).run();
        }
        std::string channels;
        for (const int c : r.channels)
            channels += (channels.empty() ? "" : ",") + std::to_string(c);
        Stmt is(db_.db,
                "INSERT INTO sets(folder, date_prefix, extension, company, vehicle, driver, date, day_start, channels) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
                path_);
        is.bind(1, r.folder).bind(2, r.date_prefix).bind(3, r.extension).bind(4, r.company).bind(5, r.vehicle);
        is.bind(6, r.driver).bind(7, r.date).bind(8, r.day_start).bind(9, channels).run();
        // Has to be read before the next insert on this connection, which would replace it.
        const std::int64_t id = sqlite3_last_insert_rowid(db_.db);
        Stmt fi(db_.db, "INSERT INTO files(set_id, path, channel, size, mtime, gone) VALUES(?1, ?2, ?3, ?4, ?5, ?6)",
                path_);
        // A path that still belongs to another set violates the unique column, and the error
        // undoes the whole put_set.
        for (const auto &f : r.files)
            fi.bind(1, id).bind(2, f.path).bind(3, f.channel).bind(4, f.size).bind(5, f.mtime).bind(6, f.gone ? 1 : 0).run();
        Stmt ri(db_.db, "INSERT INTO runs(set_id, channel, kind, start_t, end_t) VALUES(?1, ?2, ?3, ?4, ?5)", path_);
        for (const auto &run : r.runs)
            ri.bind(1, id).bind(2, run.channel).bind(3, std::string(kind_name(run.kind))).bind(4, run.start).bind(5, run.end).run();
        Stmt ti(db_.db,
                "INSERT INTO track(set_id, t, lat, lon, speed, w1, w2, w3, w4, w5, w6, w7) "
                "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)",
                path_);
        // A position is stored as a box without extent, so parameters 2 and 3 each fill both a
        // minimum and a maximum.
        Stmt pi(db_.db, "INSERT INTO track_pos(id, min_lat, max_lat, min_lon, max_lon) VALUES(?1, ?2, ?2, ?3, ?3)", path_);
        for (const auto &row : r.track) {
            ti.bind(1, id).bind(2, row.t).bind(3, row.latitude).bind(4, row.longitude).bind(5, row.speed);
            for (int k = 0; k < kSensorLines; ++k)
                ti.bind(6 + k, row.sensors[k]);
            ti.run();
            // Gives the position the id of the track row just inserted, which is what
            // track_candidates joins on. The cast picks the 64-bit overload where SQLite's own
            // integer type differs from std::int64_t.
            pi.bind(1, static_cast<std::int64_t>(sqlite3_last_insert_rowid(db_.db)))
                .bind(2, row.latitude)
                .bind(3, row.longitude)
                .run();
        }
        Stmt ei(db_.db, "INSERT INTO events(set_id, t, line) VALUES(?1, ?2, ?3)", path_);
        for (const auto &e : r.events)
            ei.bind(1, id).bind(2, e.t).bind(3, e.line).run();
        return true;
    }

    std::string path_;
    Db db_;
};

} // namespace

// Creates the file and its tables if needed, and throws CatalogueError if the file cannot be
// opened or is not a usable catalogue.
std::unique_ptr<Engine> open_sqlite(const std::string &path) { return std::make_unique<SqliteEngine>(path); }

} // namespace catalogue
