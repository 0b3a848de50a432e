// A small fleet made by dvrgen, the queries over it with their expected
// moments, and helpers to index and search through dvrtool; shared by the
// SQLite and the PostgreSQL tests so that both engines meet the same table.
#pragma once

#include <nlohmann/json.hpp>

#include "tool_fixture.h"

namespace cattest {

using namespace tooltest;

// Three sets in three folders:
//  a/ BUS-0042 2011-06-01 08:00:00-08:02:00, 2 channels, the default loop
//     (top speed 60), sensors toggling (line k on in odd periods of k+1 s);
//  b/ O'NEIL-7 2011-06-01 09:00:00-09:02:00, 1 channel, a loop in London with
//     top speed 120, sensors off, header texts with quotes and SQL;
//  c/ BUS-0042 2011-06-02 10:00:00-10:00:30 and 10:00:40-10:01:10, 2
//     channels, 64 garbage bytes before the key frame of second 20 of each
//     file of channel 1.
inline void make_fleet(const fs::path &root)
{
    const std::vector<std::pair<const char *, std::vector<std::string>>> sets = {
        {"a", {"--channels", "2", "--length", "120"}},
        {"b",
         {"--channels", "1", "--length", "120", "--start", "090000", "--vehicle", "O'NEIL-7", "--company",
          "O'HARA & SONS", "--driver", "R. O'BRIEN'; DROP TABLE sets;--", "--lat", "51.5", "--lon", "-0.12",
          "--top-speed", "120", "--sensors", "off"}},
        {"c",
         {"--date", "110602", "--channels", "2", "--files", "2", "--length", "30", "--gap", "10", "--start",
          "100000", "--garbage", "64", "--damage-at", "20"}},
    };
    for (const auto &[dir, args] : sets) {
        fs::create_directories(root / dir);
        const RunResult r = generate(root / dir, args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
    }
}

// Track rows of the fleet: a, b and c.
constexpr int kFleetTrackRows = 120 + 120 + 60;

// Five more one-channel sets of 20 s (VAN-0..VAN-4), so that concurrent runs
// meet on several sets.
inline void add_vans(const fs::path &root)
{
    for (int k = 0; k < 5; ++k) {
        const fs::path d = root / ("more" + std::to_string(k));
        fs::create_directories(d);
        ASSERT_EQ(generate(d, {"--channels", "1", "--length", "20", "--vehicle", "VAN-" + std::to_string(k)}).exit_code, 0);
    }
}

// Starts `runs` `dvrtool index ROOT --db DB` at once and waits for them; each
// must succeed and see 8 sets. The sum of the sets they say they indexed.
inline int concurrent_index_runs(const fs::path &root, const std::string &db, const fs::path &scratch, int runs = 4)
{
    std::vector<pid_t> pids;
    for (int k = 0; k < runs; ++k) {
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string out = (scratch / ("run" + std::to_string(k) + ".out")).string();
            const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            const std::string prog = std::string(DVR_BIN_DIR) + "/dvrtool";
            execl(prog.c_str(), prog.c_str(), "index", root.c_str(), "--db", db.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        pids.push_back(pid);
    }
    int indexed = 0;
    for (int k = 0; k < runs; ++k) {
        int status = 0;
        EXPECT_EQ(waitpid(pids[static_cast<std::size_t>(k)], &status, 0), pids[static_cast<std::size_t>(k)]);
        const std::string out = slurp(scratch / ("run" + std::to_string(k) + ".out"));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
        int n = 0;
        const auto at = out.find("sets: 8 (");
        EXPECT_NE(at, std::string::npos) << out;
        if (at != std::string::npos)
            std::sscanf(out.c_str() + at, "sets: 8 (%d indexed", &n);
        indexed += n;
    }
    return indexed;
}

inline RunResult dvrtool(const std::vector<std::string> &args, const fs::path &scratch)
{
    return run_tool("dvrtool", args, scratch);
}

// "VEHICLE DATE FROM-TO KIND[/CHANNEL] FILE-OF-CHANNEL-1" per moment of `find --format json`.
inline std::vector<std::string> moments(const std::string &json)
{
    std::vector<std::string> out;
    for (const auto &m : nlohmann::json::parse(json)) {
        std::string kind = m.at("kind").get<std::string>();
        if (m.contains("channel"))
            kind += "/" + std::to_string(m.at("channel").get<int>());
        std::string file = "-";
        for (const auto &f : m.at("files"))
            if (f.at("channel") == 1)
                file = fs::path(f.at("path").get<std::string>()).filename().string();
        out.push_back(m.at("vehicle").get<std::string>() + " " + m.at("date").get<std::string>() + " " +
                      m.at("from").get<std::string>() + "-" + m.at("to").get<std::string>() + " " + kind + " " + file);
    }
    return out;
}

struct QueryCase {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> expected;
};

// Positions: the loop of `a` and `c` leaves its start 33 m behind after 33 s
// (36 m after 34 s); that of `b` 60 m after 32 s (66 m after 33 s).
inline const std::vector<QueryCase> &query_table()
{
    static const std::vector<QueryCase> cases = {
        {"speed_over",
         {"--vehicle", "O'NEIL-7", "--speed-over", "100"},
         {"O'NEIL-7 2011-06-01 09:01:29-09:02:00 track 110601-090000-090200-1000a.h264"}},
        {"near_a_place", {"--near", "51.5,-0.12", "--radius", "63"},
         {"O'NEIL-7 2011-06-01 09:00:00-09:00:33 track 110601-090000-090200-1000a.h264"}},
        {"near_on_two_days",
         {"--near", "22.5083333,113.9", "--radius", "35"},
         {"BUS-0042 2011-06-01 08:00:00-08:00:34 track 110601-080000-080200-1000a.h264",
          "BUS-0042 2011-06-02 10:00:00-10:00:30 track 110602-100000-100030-1000a.h264"}},
        {"near_and_time",
         {"--near", "22.5083333,113.9", "--radius", "35", "--from", "2011-06-02 10:00:10", "--to",
          "2011-06-02 10:00:20"},
         {"BUS-0042 2011-06-02 10:00:10-10:00:20 track 110602-100000-100030-1000a.h264"}},
        {"sensor_in_range",
         {"--sensor", "3", "--from", "2011-06-01 08:00:00", "--to", "2011-06-01 08:00:30"},
         {"BUS-0042 2011-06-01 08:00:04-08:00:08 track 110601-080000-080200-1000a.h264",
          "BUS-0042 2011-06-01 08:00:12-08:00:16 track 110601-080000-080200-1000a.h264",
          "BUS-0042 2011-06-01 08:00:20-08:00:24 track 110601-080000-080200-1000a.h264",
          "BUS-0042 2011-06-01 08:00:28-08:00:30 track 110601-080000-080200-1000a.h264"}},
        {"sensor_never_on", {"--vehicle", "O'NEIL-7", "--sensor", "1"}, {}},
        {"a_day_and_a_speed",
         {"--from", "2011-06-02", "--to", "2011-06-02", "--speed-over", "10"},
         {"BUS-0042 2011-06-02 10:00:40-10:01:10 track 110602-100040-100110-1000a.h264"}},
        {"vehicle_with_quote",
         {"--vehicle", "O'NEIL-7"},
         {"O'NEIL-7 2011-06-01 09:00:00-09:02:00 track 110601-090000-090200-1000a.h264"}},
        {"vehicle_text_is_no_sql", {"--vehicle", "x' OR '1'='1"}, {}},
        {"gaps_of_a_vehicle",
         {"--gaps", "--vehicle", "BUS-0042"},
         {"BUS-0042 2011-06-02 10:00:19-10:00:21 damaged/1 110602-100000-100030-1000a.h264",
          "BUS-0042 2011-06-02 10:00:30-10:00:40 missing/0 110602-100040-100110-1000a.h264",
          "BUS-0042 2011-06-02 10:00:59-10:01:01 damaged/1 110602-100040-100110-1000a.h264"}},
        {"gaps_near_a_place",
         {"--gaps", "--near", "22.5083333,113.9", "--radius", "35"},
         {"BUS-0042 2011-06-02 10:00:19-10:00:21 damaged/1 110602-100000-100030-1000a.h264",
          "BUS-0042 2011-06-02 10:00:30-10:00:40 missing/0 110602-100040-100110-1000a.h264"}},
        {"nothing_there", {"--near", "0,0", "--radius", "1000"}, {}},
    };
    return cases;
}

// Runs the whole table against one catalogue; failures name the case.
inline void check_query_table(const std::string &db, const fs::path &scratch)
{
    for (const auto &c : query_table()) {
        std::vector<std::string> args = {"find", "--db", db, "--format", "json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const RunResult r = dvrtool(args, scratch);
        ASSERT_EQ(r.exit_code, 0) << c.name << ": " << r.err;
        EXPECT_EQ(moments(r.out), c.expected) << c.name;
    }
}

} // namespace cattest
