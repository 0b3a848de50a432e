// The catalogue on SQLite through dvrtool: the query table, re-indexing,
// files that change, vanish or are damaged, schema versions, the player's
// command and the usage errors.
#include <sqlite3.h>
#include <utime.h>

#include "catalogue_fixture.h"

using namespace cattest;

namespace {

// Runs dvrtool as a separate program on a SQLite catalogue file and then reads the file through a
// connection of its own. Sqlite closes that connection at the end of its scope, and tests that
// alter the file put it in an inner block so that it is closed before dvrtool runs again. The
// fixture names the database but does not create it; the first dvrtool command that opens it does.
// everything() compares what a user can find, while counts() compares the stored rows and set ids.
struct Sqlite {
    sqlite3 *db = nullptr;
    explicit Sqlite(const fs::path &p) { EXPECT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK); }
    ~Sqlite() { sqlite3_close(db); }
    // Gives the first column of the first row as text, and an empty string for no row, for NULL or
    // for a statement that does not compile. The text is copied before sqlite3_finalize, which
    // ends the life of SQLite's own buffer. Only the first statement of the string is run; several
    // go through exec().
    std::string one(const std::string &sql)
    {
        sqlite3_stmt *s = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql << ": " << sqlite3_errmsg(db);
        std::string out;
        if (s && sqlite3_step(s) == SQLITE_ROW && sqlite3_column_text(s, 0))
            out = reinterpret_cast<const char *>(sqlite3_column_text(s, 0));
        sqlite3_finalize(s);
        return out;
    }
    // sqlite3_exec runs all statements separated by semicolons, which the migration test relies
    // on.
    void exec(const std::string &sql) { EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db); }
};

class CatalogueSqlite : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_dir();
        fleet = dir / "fleet";
        make_fleet(fleet);
        db_path = dir / "cat.db";
        db = "sqlite:" + db_path.string();
    }
    RunResult index() { return dvrtool({"index", fleet.string(), "--db", db}, dir); }
    // Everything a search can see: every track moment and every gap, as JSON.
    std::string everything()
    {
        const RunResult t = dvrtool({"find", "--db", db, "--format", "json"}, dir);
        const RunResult g = dvrtool({"find", "--db", db, "--format", "json", "--gaps"}, dir);
        EXPECT_EQ(t.exit_code, 0) << t.err;
        EXPECT_EQ(g.exit_code, 0) << g.err;
        return t.out + g.out;
    }
    std::string counts()
    {
        Sqlite s(db_path);
        // The ids at the end reveal a set that was deleted and written again. With no sets
        // group_concat is NULL and makes the whole text NULL, so one() returns an empty string;
        // call this after something has been indexed.
        return s.one("SELECT (SELECT count(*) FROM sets) || ' ' || (SELECT count(*) FROM files) || ' ' || "
                     "(SELECT count(*) FROM runs) || ' ' || (SELECT count(*) FROM track) || ' ' || "
                     "(SELECT count(*) FROM track_pos) || ' ' || (SELECT count(*) FROM events) || ' ' || "
                     "(SELECT group_concat(id) FROM sets)");
    }
    fs::path dir, fleet, db_path;
    std::string db;
};

TEST_F(CatalogueSqlite, QueryTable)
{
    const RunResult r = index();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("sets: 3 (3 indexed, 0 unchanged), files: 7"), std::string::npos) << r.out;
    check_query_table(db, dir);
}

TEST_F(CatalogueSqlite, ConcurrentIndexRunsKeepOneCopyOfEachSet)
{
    add_vans(fleet);
    // The fleet's 3 sets and 5 added ones. Each must be reported as indexed by one of the runs,
    // not by several.
    EXPECT_EQ(concurrent_index_runs(fleet, db, dir), 8);
    Sqlite s(db_path);
    EXPECT_EQ(s.one("SELECT count(*) || ' ' || count(DISTINCT folder || date_prefix || extension) FROM sets"), "8 8");
    EXPECT_EQ(s.one("SELECT count(*) FROM files"), "12");
    EXPECT_EQ(s.one("SELECT count(*) FROM track"), std::to_string(kFleetTrackRows + 5 * 20));
    // Each track row needs its own entry in the position table, so both tables must have the same
    // count.
    EXPECT_EQ(s.one("SELECT count(*) FROM track_pos"), std::to_string(kFleetTrackRows + 5 * 20));
}

TEST_F(CatalogueSqlite, WithoutDbTheCatalogueLivesInTheUsersDataFolder)
{
    const std::string home = (dir / "home").string();
    const char *old_home = std::getenv("HOME");
    // Copied at once, because the pointer from getenv may no longer be valid after setenv.
    const std::string saved = old_home ? old_home : "";
    setenv("HOME", home.c_str(), 1);
    // The variable would otherwise choose the catalogue in place of the home folder.
    unsetenv("DVRSUITE_DB");
    const RunResult r = dvrtool({"index", fleet.string()}, dir);
    const RunResult f = dvrtool({"find", "--vehicle", "O'NEIL-7", "--speed-over", "100", "--format", "json"}, dir);
    // Put back before the first ASSERT, so a failure does not leave later tests with this home.
    setenv("HOME", saved.c_str(), 1);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(fs::exists(fs::path(home) / ".local/share/dvrsuite/catalogue.db"));
    ASSERT_EQ(f.exit_code, 0) << f.err;
    EXPECT_EQ(moments(f.out), query_table().front().expected);
}

TEST_F(CatalogueSqlite, StoresHeaderTextsAsTheyAreInWalMode)
{
    ASSERT_EQ(index().exit_code, 0);
    Sqlite s(db_path);
    // WAL mode is recorded in the database file, so this second connection sees what dvrtool set.
    EXPECT_EQ(s.one("PRAGMA journal_mode"), "wal");
    EXPECT_EQ(s.one("SELECT driver FROM sets WHERE vehicle = 'O''NEIL-7'"), "R. O'BRIEN'; DROP TABLE sets;--");
    EXPECT_EQ(s.one("SELECT company FROM sets WHERE vehicle = 'O''NEIL-7'"), "O'HARA & SONS");
    EXPECT_EQ(s.one("SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    // One row a second, each with its position in the R*Tree.
    EXPECT_EQ(s.one("SELECT count(*) FROM track t JOIN track_pos p ON p.id = t.id"), "300");
    // Sensor line 1 of set a switches on every 4 s from second 2 of its 120.
    EXPECT_EQ(s.one("SELECT count(*) FROM events e JOIN sets s ON s.id = e.set_id "
                    "WHERE s.date = '2011-06-01' AND s.vehicle = 'BUS-0042' AND e.line = 1"),
              "30");
}

TEST_F(CatalogueSqlite, ReindexingAnUnchangedFolderChangesNothing)
{
    ASSERT_EQ(index().exit_code, 0);
    const std::string before = everything(), rows = counts();
    const RunResult again = index();
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.out.find("sets: 3 (0 indexed, 3 unchanged), files: 7"), std::string::npos) << again.out;
    EXPECT_EQ(everything(), before);
    EXPECT_EQ(counts(), rows); // not even rewritten: the same set ids

    // A file with a new modification time makes its set read again, with the same result.
    const fs::path touched = fleet / "b" / "110601-090000-090200-1000a.h264";
    // Any time other than the stored one will do; the content of the file stays the same.
    struct utimbuf t{1'300'000'000, 1'300'000'000};
    ASSERT_EQ(utime(touched.c_str(), &t), 0);
    const RunResult changed = index();
    EXPECT_NE(changed.out.find("sets: 3 (1 indexed, 2 unchanged)"), std::string::npos) << changed.out;
    // Only the search results are compared here. counts() includes set ids, and a set that is read
    // again may get a new one.
    EXPECT_EQ(everything(), before);
}

TEST_F(CatalogueSqlite, VanishedFilesAreMarkedGoneAndLeaveTheMoments)
{
    ASSERT_EQ(index().exit_code, 0);
    const fs::path second = fleet / "c" / "110602-100040-100110-2000a.h264";
    fs::remove(second);
    // The whole folder goes, so set b has no file left for the walk to find, yet its file must
    // still be reported.
    fs::remove_all(fleet / "b");
    const RunResult r = index();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("gone: " + second.string()), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("gone: " + (fleet / "b" / "110601-090000-090200-1000a.h264").string()), std::string::npos);
    // One file of set c and the only file of set b.
    EXPECT_NE(r.out.find("gone: 2"), std::string::npos) << r.out;
    Sqlite s(db_path);
    EXPECT_EQ(s.one("SELECT gone FROM files WHERE path = '" + second.string() + "'"), "1");
    // The moment of the changed set no longer names the vanished file.
    const RunResult f =
        dvrtool({"find", "--db", db, "--format", "json", "--from", "2011-06-02 10:00:45", "--to", "2011-06-02 10:00:46"}, dir);
    ASSERT_EQ(f.exit_code, 0) << f.err;
    const auto j = nlohmann::json::parse(f.out);
    // The sizes are asserted before the elements are used, since reading past the end of a const
    // json array is undefined.
    ASSERT_EQ(j.size(), 1u);
    ASSERT_EQ(j[0]["files"].size(), 1u);
    EXPECT_EQ(j[0]["files"][0]["channel"], 1);
}

TEST_F(CatalogueSqlite, DamagedAndUnreadableFilesAreIndexedWithTheirDamage)
{
    const fs::path cut = dir / "cut";
    fs::create_directories(cut);
    ASSERT_EQ(generate(cut, {"--channels", "1", "--length", "20", "--vehicle", "CUT-1", "--truncate", "30000"}).exit_code, 0);
    // A file named as a recording that holds no video is refused with the reason.
    std::ofstream(fleet / "a" / "110601-120000-120100-1000a.dat") << std::string(300, 'x');
    const RunResult r = dvrtool({"index", fleet.string(), cut.string(), "--db", db}, dir);
    // A refused file is reported but does not make the run fail.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("refused files: 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("refused: " + (fleet / "a" / "110601-120000-120100-1000a.dat").string() + ": not a recording"),
              std::string::npos)
        << r.out;
    const RunResult g = dvrtool({"find", "--db", db, "--format", "json", "--gaps", "--vehicle", "CUT-1"}, dir);
    ASSERT_EQ(g.exit_code, 0) << g.err;
    const auto m = moments(g.out);
    ASSERT_EQ(m.size(), 1u) << g.out;
    // These 20 characters fix the vehicle, the date and the hour. The minute and second where the
    // damage begins are left open.
    EXPECT_EQ(m[0].substr(0, 20), "CUT-1 2011-06-01 08:");
    // The recording starts at 08:00:00 and is 20 seconds long, so the damage reaches to its
    // planned end and not just to the last byte that is left.
    EXPECT_NE(m[0].find("-08:00:20 damaged/1"), std::string::npos) << m[0];
}

TEST_F(CatalogueSqlite, NewerCatalogueIsRefusedAndLeftAsItWas)
{
    ASSERT_EQ(index().exit_code, 0);
    {
        Sqlite s(db_path);
        s.exec("UPDATE meta SET value = '3' WHERE key = 'schema_version'");
    }
    const std::string rows = counts();
    // Both a reading and a writing command must refuse, and neither may touch the rows.
    for (const auto &args : std::vector<std::vector<std::string>>{{"find", "--db", db}, {"index", fleet.string(), "--db", db}}) {
        const RunResult r = dvrtool(args, dir);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find(db_path.string() + ": catalogue of schema version 3, newer than this program's 2"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_EQ(counts(), rows);
    Sqlite s(db_path);
    EXPECT_EQ(s.one("SELECT value FROM meta WHERE key = 'schema_version'"), "3");
}

TEST_F(CatalogueSqlite, OlderCatalogueIsMigrated)
{
    ASSERT_EQ(index().exit_code, 0);
    {
        Sqlite s(db_path); // what version 1 looked like: no record of vanished files
        // Both changes are needed: the lower version makes the program migrate, and the dropped
        // column gives the migration something to restore.
        s.exec("ALTER TABLE files DROP COLUMN gone; UPDATE meta SET value = '1' WHERE key = 'schema_version'");
    }
    const RunResult r = index();
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("(0 indexed, 3 unchanged)"), std::string::npos) << r.out;
    Sqlite s(db_path);
    EXPECT_EQ(s.one("SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    // All 7 files are still on disk, so each must come out of the migration as not gone.
    EXPECT_EQ(s.one("SELECT count(*) FROM files WHERE gone = 0"), "7");
    check_query_table(db, dir);
}

TEST_F(CatalogueSqlite, OpenHandsThePlayerTheFileAndTheMoment)
{
    ASSERT_EQ(index().exit_code, 0);
    // With --dry-run the command goes to the error stream and no player starts. The comparison
    // below is exact, so nothing else may be printed there.
    const RunResult r =
        dvrtool({"find", "--db", db, "--vehicle", "O'NEIL-7", "--speed-over", "100", "--open", "--dry-run"}, dir);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The player beside the program when it is built, else the one on PATH.
    const std::string beside = std::string(DVR_BIN_DIR) + "/tripview";
    // The expected name follows what is on disk, so the test holds whether or not the player has
    // been built.
    const std::string player = fs::exists(beside) ? beside : "tripview";
    EXPECT_EQ(r.err, player + " " + (fleet / "b" / "110601-090000-090200-1000a.h264").string() + " --at 09:01:29\n");
    const RunResult gap = dvrtool({"find", "--db", db, "--gaps", "--open", "--dry-run"}, dir);
    // 10:00:19 lies within this file, which covers 10:00:00-10:00:30.
    EXPECT_NE(gap.err.find((fleet / "c" / "110602-100000-100030-1000a.h264").string() + " --at 10:00:19"),
              std::string::npos)
        << gap.err;
    const RunResult none = dvrtool({"find", "--db", db, "--vehicle", "NOBODY", "--open", "--dry-run"}, dir);
    // With no moment found there is no command to print, and the run counts as failed.
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_NE(none.err.find("nothing to open"), std::string::npos) << none.err;
}

TEST_F(CatalogueSqlite, BadOptionsAreUsageErrorsNamingTheOption)
{
    // Each entry has the options after "find" and a part of the message they must cause. Apart
    // from the fault under test the options are valid, so no other check can answer first. The
    // dates tell a wrong form, "yesterday", from a well-formed day that does not exist,
    // 2011-02-30.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--near", "90.5,10", "--radius", "5"}, "--near: latitude 90.5 outside -90..90"},
        {{"--near", "10,-180.1", "--radius", "5"}, "--near: longitude -180.1 outside -180..180"},
        {{"--near", "10;20", "--radius", "5"}, "--near: want LAT,LON"},
        {{"--near", "10,20", "--radius", "0"}, "--radius: want more than 0 metres"},
        {{"--near", "10,20", "--radius", "-3"}, "--radius: want more than 0 metres"},
        {{"--near", "10,20"}, "--near needs --radius"},
        {{"--from", "2011-02-30"}, "--from: no such date: 2011-02-30"},
        {{"--to", "2011-13-01 10:00:00"}, "--to: no such date"},
        {{"--from", "yesterday"}, "--from: want YYYY-MM-DD"},
        {{"--from", "2011-06-01 25:00:00"}, "--from: no such time of day"},
        {{"--from", "2011-06-02", "--to", "2011-06-01"}, "--to is not after --from"},
        {{"--sensor", "8"}, "--sensor: want a sensor line 1-7"},
        {{"--speed-over", "fast"}, "--speed-over: not a number"},
        {{"--format", "xml"}, "--format: want table, csv, json or geojson"},
    };
    for (const auto &[extra, text] : cases) {
        std::vector<std::string> args = {"find", "--db", db};
        args.insert(args.end(), extra.begin(), extra.end());
        const RunResult r = dvrtool(args, dir);
        // Exit code 2 is for a wrong command line; a command that is well formed but fails gives
        // 1, as the missing folder below does.
        EXPECT_EQ(r.exit_code, 2) << text;
        EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(db_path)); // refused before the catalogue was opened
    // Kept after the check above, since this command is correctly formed and may get as far as
    // opening the catalogue.
    const RunResult r = dvrtool({"index", "--db", db, (dir / "nowhere").string()}, dir);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("nowhere: no such folder"), std::string::npos) << r.err;
}

TEST_F(CatalogueSqlite, FormatsCarryTheSameMoments)
{
    ASSERT_EQ(index().exit_code, 0);
    // Ends with --format on purpose: with() copies the list and adds the name of the format as its
    // value.
    const std::vector<std::string> q = {"find", "--db", db, "--vehicle", "O'NEIL-7", "--speed-over", "100", "--format"};
    auto with = [&](const char *f) {
        auto a = q;
        a.push_back(f);
        const RunResult r = dvrtool(a, dir);
        // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
        // has to return the output.
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return r.out;
    };
    const auto geo = nlohmann::json::parse(with("geojson"));
    ASSERT_EQ(geo["features"].size(), 1u);
    EXPECT_EQ(geo["features"][0]["geometry"]["type"], "Point");
    EXPECT_EQ(geo["features"][0]["properties"]["from"], "09:01:29");
    // The first speed over the limit of 100, not the highest one, which the table gives as 120.
    EXPECT_EQ(geo["features"][0]["properties"]["speed"], 101);
    const auto csv = lines_of(with("csv"));
    ASSERT_EQ(csv.size(), 2u);
    // rfind from position 0 tests only the start of the line. The 31 is the length in seconds from
    // 09:01:29 to 09:02:00. The other of the two lines is the heading.
    EXPECT_EQ(csv[1].rfind("O'NEIL-7,2011-06-01,09:01:29,09:02:00,31,track,,", 0), 0u) << csv[1];
    const auto table = lines_of(with("table"));
    ASSERT_EQ(table.size(), 2u);
    // The table has no heading above the moment, so its text is in the first line, unlike in the
    // CSV.
    EXPECT_NE(table[0].find("09:01:29-09:02:00"), std::string::npos) << table[0];
    EXPECT_NE(table[0].find("101 km/h (top 120)"), std::string::npos) << table[0];
}

} // namespace
