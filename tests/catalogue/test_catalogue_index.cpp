// The indexer through its listener: files that vanish after the walk found
// them, before or while their set is read, are named and skipped, and a set
// read without all its files is not stored.
#include <chrono>
#include <functional>

#include "catalogue_fixture.h"
#include "indexer.h"
#include "set_record.h"

using namespace cattest;

namespace {

// Runs index_folders inside the test process and steers it through its listener: a test hangs a
// function on the Recorder, and that function changes the folder at a known point of the run. The
// texts the indexer reports are kept in order, and the tests check them together with the returned
// totals and what the engine has stored. CatalogueIndex gives each test a fleet folder and a
// SQLite catalogue of its own. The later tests index the same folder twice, so the second run
// meets the rows the first one stored.
struct Recorder : catalogue::IndexListener {
    std::vector<std::string> lines;
    std::function<void(const std::string &)> on_progress, on_reading;
    void progress(std::size_t, std::size_t, const std::string &set) override
    {
        if (on_progress)
            on_progress(set);
    }
    void line(const std::string &text) override { lines.push_back(text); }
    void reading(const std::string &set) override
    {
        if (on_reading)
            on_reading(set);
    }
};

class CatalogueIndex : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_dir();
        // Sets are looked up and lines compared by the text of their paths, so the path is
        // normalized before others are built from it.
        fleet = catalogue::normal_path(dir / "fleet");
        make_fleet(fleet);
        engine = catalogue::open_catalogue("sqlite:" + (dir / "cat.db").string());
    }
    bool has_line(const Recorder &r, const std::string &text)
    {
        return std::find(r.lines.begin(), r.lines.end(), text) != r.lines.end();
    }
    fs::path dir, fleet;
    std::unique_ptr<catalogue::Engine> engine;
};

TEST_F(CatalogueIndex, AFileThatVanishesBeforeItsSetIsReadIsSkippedWithALine)
{
    const fs::path first = fleet / "c" / "110602-100000-100030-1000a.h264";
    Recorder r;
    // The set's name includes its folder, so only set c loses a file. fs::remove just returns
    // false when the file is already gone, so a repeated call does no harm.
    r.on_progress = [&](const std::string &set) {
        if (set.find("/c/") != std::string::npos)
            fs::remove(first);
    };
    const auto n = catalogue::index_folders(*engine, {fleet.string()}, r);
    EXPECT_TRUE(has_line(r, first.string() + ": vanished before it was read; skipped"));
    EXPECT_EQ(n.skipped, 1);
    EXPECT_EQ(n.indexed, 3);      // the set is found from its next file
    // Sets a and b keep their 2 and 1 files; c has 3 of its 4 left.
    EXPECT_EQ(n.files, 2 + 1 + 3); // without the vanished one
    EXPECT_EQ(engine->stored_files((fleet / "c").string(), "110602", "h264").size(), 3u);
}

TEST_F(CatalogueIndex, ASetWhoseFileVanishesWhileItIsReadIsNotStored)
{
    const fs::path only = fleet / "b" / "110601-090000-090200-1000a.h264";
    Recorder r;
    // This is the one file of set b, so removing it leaves nothing of the set to store.
    r.on_reading = [&](const std::string &set) {
        if (set.find("/b/") != std::string::npos)
            fs::remove(only);
    };
    const auto n = catalogue::index_folders(*engine, {fleet.string()}, r);
    EXPECT_TRUE(has_line(r, only.string() + ": vanished while its set was read; set skipped"));
    EXPECT_EQ(n.skipped, 1);
    EXPECT_EQ(n.indexed, 2);
    EXPECT_TRUE(engine->stored_files((fleet / "b").string(), "110601", "h264").empty());
    EXPECT_EQ(engine->totals().sets, 2);
    // One row a second: 120 for set a and 60 for set c. The 120 of set b must be absent.
    EXPECT_EQ(engine->totals().track_rows, 120 + 60);
}

// Runs and track rows of a stored set as comparable text.
std::vector<std::string> content(catalogue::Engine &e, const fs::path &folder, const std::string &prefix)
{
    const catalogue::SetRecord s = e.stored_set(folder.string(), prefix, "h264");
    std::vector<std::string> out;
    for (const auto &r : s.runs)
        out.push_back("run " + std::to_string(r.channel) + " " + catalogue::kind_name(r.kind) + " " +
                      std::to_string(r.start) + "-" + std::to_string(r.end));
    for (const auto &t : s.track) {
        char b[160];
        std::snprintf(b, sizeof b, "row %lld %.7f %.7f %d %d %d %d %d %d %d %d", static_cast<long long>(t.t), t.latitude,
                      t.longitude, t.speed, t.sensors[0], t.sensors[1], t.sensors[2], t.sensors[3], t.sensors[4],
                      t.sensors[5], t.sensors[6]);
        out.push_back(b);
    }
    // Sorting makes the comparison independent of the order in which rows come back. Duplicates
    // stay in the list, so a row kept twice still makes two lists differ.
    std::sort(out.begin(), out.end());
    return out;
}

TEST_F(CatalogueIndex, ReadingAgainReadsOnlyChangedFilesAndEqualsAFreshIndex)
{
    Recorder r;
    ASSERT_EQ(catalogue::index_folders(*engine, {fleet.string()}, r).indexed, 3);
    // Set c gets a third pair of files, one file of set a a new modification time.
    ASSERT_EQ(generate(fleet / "c", {"--date", "110602", "--channels", "2", "--length", "30", "--start", "100200"}).exit_code, 0);
    const fs::path touched = fleet / "a" / "110601-080000-080200-2000a.h264";
    // The time moves back, not forward: a file counts as changed when its time differs, even if it
    // is now older.
    fs::last_write_time(touched, fs::last_write_time(touched) - std::chrono::hours(1));
    // Only the lines of the second run may satisfy the searches below.
    r.lines.clear();
    const auto n = catalogue::index_folders(*engine, {fleet.string()}, r);
    EXPECT_TRUE(std::any_of(r.lines.begin(), r.lines.end(), [](const std::string &l) {
        return l.find("/c/110602-*.h264: BUS-0042 2011-06-02, 6 files (2 read),") != std::string::npos;
    })) << testing::PrintToString(r.lines);
    EXPECT_TRUE(std::any_of(r.lines.begin(), r.lines.end(), [](const std::string &l) {
        return l.find("/a/110601-*.h264: BUS-0042 2011-06-01, 2 files (1 read),") != std::string::npos;
    })) << testing::PrintToString(r.lines);
    // Sets c and a are indexed again; b is the unchanged one.
    EXPECT_EQ(n.indexed, 2);
    EXPECT_EQ(n.unchanged, 1);

    // What was kept from the catalogue equals what reading everything gives.
    auto fresh = catalogue::open_catalogue("sqlite:" + (dir / "fresh.db").string());
    Recorder quiet;
    ASSERT_EQ(catalogue::index_folders(*fresh, {fleet.string()}, quiet).indexed, 3);
    for (const auto &[folder, prefix] : std::vector<std::pair<std::string, std::string>>{{"a", "110601"}, {"c", "110602"}}) {
        const auto kept = content(*engine, fleet / folder, prefix);
        // Two empty lists would compare equal and prove nothing.
        EXPECT_FALSE(kept.empty());
        EXPECT_EQ(kept, content(*fresh, fleet / folder, prefix)) << folder;
    }
}

TEST_F(CatalogueIndex, ReadingAgainAfterAChangeReplacesTheSetWhole)
{
    Recorder r;
    ASSERT_EQ(catalogue::index_folders(*engine, {fleet.string()}, r).indexed, 3);
    // Set c gets a third pair of files: its runs and track grow, nothing is kept twice.
    ASSERT_EQ(generate(fleet / "c", {"--date", "110602", "--channels", "2", "--length", "30", "--start", "100200"}).exit_code, 0);
    const auto n = catalogue::index_folders(*engine, {fleet.string()}, r);
    EXPECT_EQ(n.indexed, 1);
    EXPECT_EQ(n.unchanged, 2);
    EXPECT_EQ(engine->totals().sets, 3);
    EXPECT_EQ(engine->totals().files, 2 + 1 + 6);
    // Set c grows from 60 rows to 90 with the new 30 seconds. Rows kept twice would push the sum
    // above 330.
    EXPECT_EQ(engine->totals().track_rows, 120 + 120 + 90);
    catalogue::Query q;
    q.gaps = true;
    q.vehicle = "BUS-0042";
    std::vector<std::string> missing;
    for (const auto &m : catalogue::find_moments(*engine, q))
        if (m.kind == "missing")
            missing.push_back(std::to_string(m.start - m.day_start) + "-" + std::to_string(m.end - m.day_start));
    // Seconds of the day: 36030-36040 is 10:00:30-10:00:40, between the first two pairs, and
    // 36070-36120 is 10:01:10-10:02:00, before the new pair that starts at 10:02:00.
    EXPECT_EQ(missing, (std::vector<std::string>{"36030-36040", "36070-36120"}));
}

} // namespace
