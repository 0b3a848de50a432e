// The catalogue on PostgreSQL, on a private server per test: the same query
// table as on SQLite (with PostGIS and with plain positions), re-indexing,
// concurrent index runs, and a server that is down, refuses the user or fails
// in the middle of a set.
#include <cstdlib>

#include "catalogue_fixture.h"
#include "pg_server.h"

using namespace cattest;

namespace {

// Runs dvrtool as a separate program against a PostgreSQL server that lives as long as the
// fixture, then asks that server through psql what was stored. SetUp builds the fleet first and
// the server second; a failed ASSERT there keeps the test body from running. Most checks take
// counts() before and after an action and compare the two texts. The server's default user is the
// one that made the cluster, so tests that need fewer rights pass another user and database.
class CataloguePg : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_dir();
        fleet = dir / "fleet";
        make_fleet(fleet);
        ASSERT_TRUE(server.start()) << "cannot start the private PostgreSQL server: " << server.why();
        db = server.url();
    }
    RunResult index(const std::string &where) { return dvrtool({"index", fleet.string(), "--db", where}, dir); }
    std::string counts(const std::string &user = "nobody", const std::string &database = "postgres")
    {
        // Joining text with NULL gives NULL in SQL, and string_agg over no rows is NULL, so
        // coalesce keeps the counts readable when there are no sets. The ids show whether a set
        // was deleted and written again even when the counts agree.
        return server.sql("SELECT (SELECT count(*) FROM sets) || ' ' || (SELECT count(*) FROM files) || ' ' || "
                          "(SELECT count(*) FROM runs) || ' ' || (SELECT count(*) FROM track) || ' ' || "
                          "(SELECT count(*) FROM events) || ' ' || coalesce((SELECT string_agg(id::text, ',' ORDER BY id) FROM sets), '')",
                          user, database);
    }
    fs::path dir, fleet;
    PgServer server;
    std::string db;
};

TEST_F(CataloguePg, QueryTableWithPostgis)
{
    const RunResult r = index(db);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.out.find("sets: 3 (3 indexed, 0 unchanged), files: 7"), std::string::npos) << r.out;
    EXPECT_EQ(server.sql("SELECT value FROM meta WHERE key = 'positions'"), "postgis");
    EXPECT_EQ(server.sql("SELECT driver FROM sets WHERE vehicle = 'O''NEIL-7'"), "R. O'BRIEN'; DROP TABLE sets;--");
    check_query_table(db, dir);

    // The DVRSUITE_DB variable chooses the catalogue when --db is not given.
    setenv("DVRSUITE_DB", db.c_str(), 1);
    const RunResult f = dvrtool({"find", "--vehicle", "O'NEIL-7", "--speed-over", "100", "--format", "json"}, dir);
    // Removed before the first ASSERT, which would leave the test on failure and let later tests
    // in this process inherit the variable.
    unsetenv("DVRSUITE_DB");
    ASSERT_EQ(f.exit_code, 0) << f.err;
    // The search above has to stay the same as the first entry of query_table().
    EXPECT_EQ(moments(f.out), query_table().front().expected);
}

TEST_F(CataloguePg, QueryTableWithPlainPositions)
{
    // A user who may not create the extension gets latitude/longitude indexes.
    server.sql("CREATE ROLE reviewer LOGIN");
    // A call of its own, because CREATE DATABASE cannot run inside a transaction, and psql sends
    // several statements in one -c as a single transaction. Owning the database lets the role
    // create its tables there.
    server.sql("CREATE DATABASE fleet OWNER reviewer");
    const std::string where = server.url("reviewer", "fleet");
    const RunResult r = index(where);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(server.sql("SELECT value FROM meta WHERE key = 'positions'", "reviewer", "fleet"), "plain");
    check_query_table(where, dir);
}

TEST_F(CataloguePg, ReindexingAnUnchangedFolderChangesNothing)
{
    ASSERT_EQ(index(db).exit_code, 0);
    const std::string rows = counts();
    const RunResult again = index(db);
    ASSERT_EQ(again.exit_code, 0) << again.err;
    EXPECT_NE(again.out.find("sets: 3 (0 indexed, 3 unchanged), files: 7"), std::string::npos) << again.out;
    EXPECT_EQ(counts(), rows);
}

TEST_F(CataloguePg, ConcurrentIndexRunsKeepOneCopyOfEachSet)
{
    add_vans(fleet);
    EXPECT_EQ(concurrent_index_runs(fleet, db, dir), 8); // each set written by exactly one run
    // Equal numbers mean that no two rows share folder, prefix and extension.
    EXPECT_EQ(server.sql("SELECT count(*) || ' ' || count(DISTINCT (folder, date_prefix, extension)) FROM sets"), "8 8");
    EXPECT_EQ(server.sql("SELECT count(*) FROM files"), "12");
    EXPECT_EQ(server.sql("SELECT count(*) FROM track"), std::to_string(kFleetTrackRows + 5 * 20));
}

TEST_F(CataloguePg, DownOrRefusingServerGivesAClearErrorAndLeavesTheCatalogue)
{
    ASSERT_EQ(index(db).exit_code, 0);
    const std::string rows = counts();

    // The server has no role of this name, so it turns the connection away although it is running.
    const RunResult refused = index(server.url("intruder"));
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find("cannot connect"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("\"intruder\""), std::string::npos) << refused.err;
    // A password in the location never reaches the message.
    const RunResult secret = index(server.url("intruder") + "&password=hunter2");
    EXPECT_EQ(secret.exit_code, 1);
    EXPECT_EQ(secret.err.find("hunter2"), std::string::npos) << secret.err;
    EXPECT_NE(secret.err.find("password=***"), std::string::npos) << secret.err;

    server.stop();
    for (const auto &args : std::vector<std::vector<std::string>>{{"index", fleet.string(), "--db", db}, {"find", "--db", db}}) {
        const RunResult r = dvrtool(args, dir);
        EXPECT_EQ(r.exit_code, 1) << args[0];
        EXPECT_NE(r.err.find("dvrtool: postgresql://nobody@/postgres?host="), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": cannot connect: "), std::string::npos) << r.err;
    }
    // stop() leaves the data folder in place, and start() skips initdb when it has one, so the
    // same cluster comes back at the same location. The immediate stop makes PostgreSQL recover
    // from its log on this start.
    ASSERT_TRUE(server.start()) << server.why();
    EXPECT_EQ(counts(), rows);
}

TEST_F(CataloguePg, NewerCatalogueIsRefusedOlderOneMigrated)
{
    ASSERT_EQ(index(db).exit_code, 0);
    const std::string rows = counts();
    server.sql("UPDATE meta SET value = '3' WHERE key = 'schema_version'");
    const RunResult newer = index(db);
    EXPECT_EQ(newer.exit_code, 1);
    EXPECT_NE(newer.err.find("catalogue of schema version 3, newer than this program's 2"), std::string::npos)
        << newer.err;
    EXPECT_EQ(counts(), rows);

    // What version 1 looked like: no record of vanished files.
    server.sql("ALTER TABLE files DROP COLUMN gone; UPDATE meta SET value = '1' WHERE key = 'schema_version'");
    const RunResult older = index(db);
    ASSERT_EQ(older.exit_code, 0) << older.err;
    // Nothing is indexed, so the missing column is restored without reading the recordings again.
    EXPECT_NE(older.out.find("(0 indexed, 3 unchanged)"), std::string::npos) << older.out;
    EXPECT_EQ(server.sql("SELECT value FROM meta WHERE key = 'schema_version'"), "2");
    EXPECT_EQ(server.sql("SELECT count(*) FROM files WHERE gone = 0"), "7");
    EXPECT_EQ(counts(), rows);
}

TEST_F(CataloguePg, AFailureInTheMiddleOfASetLeavesNoHalfOfIt)
{
    // The catalogue exists; then its last table refuses rows, as a full disk would.
    ASSERT_EQ(dvrtool({"find", "--db", db}, dir).exit_code, 0);
    server.sql("CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'no space left'; END$$");
    // A statement trigger fires once per INSERT, before its rows go in, so the failure comes when
    // the set's other rows may already have been sent.
    server.sql("CREATE TRIGGER refuse BEFORE INSERT ON events FOR EACH STATEMENT EXECUTE FUNCTION refuse()");
    const RunResult r = index(db);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no space left"), std::string::npos) << r.err;
    // Five zeros, then the space before an empty list of ids; sql() strips only newlines, so that
    // space stays.
    EXPECT_EQ(counts(), "0 0 0 0 0 ");
}

} // namespace
