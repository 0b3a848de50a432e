// A private PostgreSQL server for one test: a fresh initdb in a temporary
// folder, run as an unprivileged user (nobody when the tests run as root),
// listening only on a Unix socket in that folder; stopped and removed at the
// end. start() says why when the server cannot start, and the test fails.
#pragma once

#include <unistd.h>

#include <cstdlib>

#include "tool_fixture.h"

namespace cattest {

using namespace tooltest;

class PgServer {
public:
    ~PgServer()
    {
        stop();
        std::error_code ec;
        if (!dir_.empty())
            fs::remove_all(dir_, ec);
    }

    // False with `why()` when the server could not be made or started.
    bool start()
    {
        if (bin_.empty() && !find_bin())
            return false;
        if (dir_.empty()) {
            char name[] = "/tmp/dvrpg.XXXXXX"; // short: a socket path holds at most 107 bytes
            if (!mkdtemp(name))
                return fail("cannot make a temporary folder");
            dir_ = name;
            if (geteuid() == 0 && chown(dir_.c_str(), 65534, 65534) != 0)
                return fail("cannot hand " + dir_.string() + " to nobody");
            const RunResult init = as_owner({(bin_ / "initdb").string(), "-D", (dir_ / "data").string(), "-A", "trust",
                                             "-U", "nobody", "-E", "UTF8", "--locale=C", "--no-sync"});
            if (init.exit_code != 0)
                return fail("initdb failed: " + init.out + init.err);
        }
        const RunResult r = as_owner({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-l",
                                      (dir_ / "log").string(), "-w", "-t", "30", "-o",
                                      "-k " + dir_.string() + " -c listen_addresses= -p 5432 -c fsync=off", "start"});
        if (r.exit_code != 0)
            return fail("pg_ctl start failed: " + r.out + r.err + slurp(dir_ / "log"));
        running_ = true;
        return true;
    }

    void stop()
    {
        if (!running_)
            return;
        as_owner({(bin_ / "pg_ctl").string(), "-D", (dir_ / "data").string(), "-m", "immediate", "-w", "-t", "30", "stop"});
        running_ = false;
    }

    std::string url(const std::string &user = "nobody", const std::string &db = "postgres") const
    {
        return "postgresql://" + user + "@/" + db + "?host=" + dir_.string() + "&port=5432";
    }

    // psql -At of `sql` on the server; the output without the last newline.
    std::string sql(const std::string &sql, const std::string &user = "nobody", const std::string &db = "postgres")
    {
        const RunResult r = run_argv({(bin_ / "psql").string(), url(user, db), "-X", "-At", "-v", "ON_ERROR_STOP=1",
                                      "-c", sql},
                                     dir_);
        EXPECT_EQ(r.exit_code, 0) << sql << ": " << r.err;
        std::string out = r.out;
        while (!out.empty() && out.back() == '\n')
            out.pop_back();
        return out;
    }

    const std::string &why() const { return why_; }

private:
    bool fail(const std::string &why)
    {
        why_ = why;
        return false;
    }
    bool find_bin()
    {
        std::error_code ec;
        for (const auto &e : fs::directory_iterator("/usr/lib/postgresql", ec))
            if (fs::exists(e.path() / "bin" / "initdb"))
                bin_ = e.path() / "bin";
        return bin_.empty() ? fail("no PostgreSQL server installed (/usr/lib/postgresql/*/bin/initdb; see scripts/deps.sh)")
                            : true;
    }
    RunResult as_owner(std::vector<std::string> words)
    {
        if (geteuid() == 0)
            words.insert(words.begin(), {"runuser", "-u", "nobody", "--"});
        return run_argv(words, dir_);
    }

    fs::path bin_, dir_;
    std::string why_;
    bool running_ = false;
};

} // namespace cattest
