// The simulator under bad input and operator control: a line that never
// ends, junk lines, too many clients, stop and restart on the same port,
// the control lines on stdin, and command-line errors.
#include <random>

#include "media_client.h"

namespace {

using namespace simtest;

// The recordings are made once for the suite, while each test has its own simulator in sim_ and
// starts it with the options it needs.
class MediaSimRobust : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("mediasim_robust");
        root_ = make_recordings(dir_ / "rec");
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    std::vector<std::string> Args(std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args{"--root",       root_.string(), "--user",
                                      "alice:secret", "--log",        (dir_ / "log").string()};
        // Extra options follow the standard ones, so a test adds to the root, user and log
        // settings without repeating them.
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    void StartSim(std::vector<std::string> extra = {}) { ASSERT_TRUE(sim_.Start(Args(extra), dir_ / "stderr")); }

    // True when `client` still gets its device list (after any replies still on their way).
    static bool Served(SimClient &client)
    {
        client.Send("getd v=0,a=0,o=0,m=0,rb=0,re=0,");
        const auto got = client.ReadThrough("setd_e");
        // The list is counted from its end: "setd_b", three entries, "setd_e". Earlier replies in
        // front of it therefore do no harm, and the size check keeps the index from going below
        // zero.
        return got.size() >= 5 && got.back() == "setd_e" && got[got.size() - 5] == "setd_b";
    }

    static inline fs::path dir_, root_;
    SimProcess sim_;
};

TEST_F(MediaSimRobust, ALineThatNeverEndsDropsThatClientOnly)
{
    StartSim();
    // One client offends, one was connected before it and one joins afterwards; the last two must
    // not notice.
    SimClient endless, other, fresh;
    ASSERT_TRUE(endless.Enter(sim_.port()));
    ASSERT_TRUE(other.Enter(sim_.port()));
    endless.SendRaw(std::string(200 * 1024, 'x'));
    EXPECT_TRUE(endless.WaitClosed());
    EXPECT_TRUE(Served(other));
    EXPECT_TRUE(fresh.Enter(sim_.port()));
}

TEST_F(MediaSimRobust, JunkLinesAreIgnoredAndTheSessionGoesOn)
{
    StartSim();
    // A fixed seed gives the same noise in each run, so a failure can be repeated.
    std::mt19937 gen(7);
    std::string noise;
    for (int i = 0; i < 4000; ++i) {
        const char c = static_cast<char>(gen() % 256);
        // A line feed would split the noise into several lines, so it becomes a blank.
        noise += c == '\n' ? ' ' : c;
    }
    // Among these are a 20-digit number, too large for 64 bits, a percent escape without hex
    // digits, and -2147483649, one below the smallest 32-bit integer.
    const std::string junk[] = {
        "0000", // an answer with nothing in it
        "0000" + noise.substr(0, 50),
        noise,
        std::string(1000, '\0'),
        "12" + vh::base64_encode("not scrambled with the key"),
        "cli_lg", // a login without fields
        "cli_lg u=,p=,",
        "getfl 99999999999999999999",
        "search_recfile time=%u12,cam_id=x,",
        "cam_info cam_id=-2147483649,",
    };
    // Before the handshake answer, during a refused login and after a good one.
    for (int stage = 0; stage < 2; ++stage) {
        SimClient client;
        ASSERT_TRUE(client.Connect(sim_.port()));
        // Stage 0 sends the junk straight after connecting; stage 1 completes the handshake first
        // and, once logged in, sends the junk a second time through Send.
        if (stage == 1) {
            ASSERT_TRUE(client.Handshake());
        }
        for (const auto &j : junk) {
            if (j.rfind("cli_lg", 0) == 0)
                continue; // a refused login closes the connection; tested elsewhere
            client.SendRaw(j + "\n");
        }
        if (stage == 0) {
            // Plain lines only: the session key was never named.
            ASSERT_TRUE(client.ReadRaw()); // greeting
            client.SendRaw("cli_lg u=alice,p=secret,t=1,s=SN,type=win32,\n");
            // This is the first line read after the greeting, so a reply to any of the junk would
            // show up here and fail the check.
            EXPECT_EQ(client.ReadRaw().value_or("").rfind("rlg t=", 0), 0u);
        } else {
            ASSERT_EQ(client.Login("alice", "secret").rfind("rlg t=", 0), 0u);
            for (const auto &j : junk)
                if (j.rfind("cli_lg", 0) != 0)
                    client.Send(j);
            EXPECT_TRUE(Served(client));
        }
    }
    SimClient refused;
    ASSERT_TRUE(refused.Connect(sim_.port()));
    ASSERT_TRUE(refused.Handshake());
    EXPECT_EQ(refused.Login("", ""), "rlg v=2,");
    EXPECT_TRUE(refused.WaitClosed());
}

TEST_F(MediaSimRobust, ClientsBeyondTheLimitAreClosedAtOnce)
{
    StartSim({"--max-clients", "2"});
    SimClient a, b, c;
    ASSERT_TRUE(a.Enter(sim_.port()));
    ASSERT_TRUE(b.Enter(sim_.port()));
    // Connecting may succeed even for a client over the limit, since the system completes the
    // connection; the refusal shows as the close that follows.
    ASSERT_TRUE(c.Connect(sim_.port()));
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_TRUE(Served(a));
    // Served(a) has shown that the refused client cost the others nothing; now a place is given up
    // so that d can enter.
    b.Close();
    SimClient d;
    EXPECT_TRUE(d.Enter(sim_.port())) << slurp(dir_ / "log"); // the freed place is taken again
}

TEST_F(MediaSimRobust, StopsCleanlyOnSignalsAndRestartsOnTheSamePort)
{
    for (const int sig : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(sig);
        StartSim();
        const int port = sim_.port();
        SimClient before;
        ASSERT_TRUE(before.Enter(port));
        // This media connection never sends a request, so the stop has to close idle connections
        // as well.
        MediaClient stream;
        ASSERT_TRUE(stream.Connect(sim_.media_port()));
        EXPECT_EQ(sim_.Stop(sig), 0);
        EXPECT_TRUE(before.WaitClosed());
        EXPECT_TRUE(stream.WaitClosed());
        // The old connection may sit in TIME_WAIT; address reuse lets the port be taken again.
        StartSim({"--port", std::to_string(port)});
        EXPECT_EQ(sim_.port(), port);
        SimClient after;
        ASSERT_TRUE(after.Enter(port));
        EXPECT_TRUE(Served(after));
        EXPECT_EQ(sim_.Stop(sig), 0);
    }
    const std::string log = slurp(dir_ / "log");
    EXPECT_NE(log.find("server stopped"), std::string::npos) << log;
}

TEST_F(MediaSimRobust, ControlLinesRedirectMessageFloodAndDropClients)
{
    StartSim();
    // Two clients log in and one stops after the handshake. The counts below depend on it:
    // "clients", "redt" and "drop" cover three, "send" and "flood" two.
    SimClient a, b, waiting;
    ASSERT_TRUE(a.Enter(sim_.port()));
    ASSERT_TRUE(b.Enter(sim_.port()));
    ASSERT_TRUE(waiting.Connect(sim_.port()));
    ASSERT_TRUE(waiting.Handshake()); // not logged in
    EXPECT_EQ(sim_.Control("clients").rfind("3 clients: 127.0.0.1:", 0), 0u);

    EXPECT_EQ(sim_.Control("redt 127.0.0.1:7001;127.0.0.1:7002"), "redt sent to 3 clients");
    for (SimClient *c : {&a, &b, &waiting})
        EXPECT_EQ(c->Read().value_or(""), "redt 127.0.0.1:7001;127.0.0.1:7002");

    EXPECT_EQ(sim_.Control("send setfl_b"), "sent to 2 clients"); // logged-in clients only
    EXPECT_EQ(a.Read().value_or(""), "setfl_b");
    EXPECT_EQ(b.Read().value_or(""), "setfl_b");

    // A flood far larger than the socket buffers arrives whole and in order.
    const std::string line = "setfl f=101001,d=2011-06-01+08%3A00%3A00,n=110601-080000-080002-1000a.h264,l=2,";
    // The line has 79 characters, so 20000 of them are about 1.58 MB for each client, before any
    // encoding.
    EXPECT_EQ(sim_.Control("flood 20000 " + line), "flooding 2 clients");
    // Client a is drained completely before b is read at all, so b's share has to wait in the
    // simulator without holding up a's.
    for (SimClient *c : {&a, &b}) {
        int same = 0;
        // The count stops at the first line that differs or fails to come, so 20000 means none was
        // lost, changed or interleaved with another. Testing the count first avoids waiting for a
        // line after the last.
        while (same < 20000 && c->Read().value_or("") == line)
            ++same;
        EXPECT_EQ(same, 20000);
    }
    EXPECT_EQ(sim_.Control("flood 0 x"), "flood N MESSAGE, N from 1 to 100000000");

    EXPECT_EQ(sim_.Control("rescan"), "cameras 3, files 5");
    EXPECT_EQ(sim_.Control("bogus"), "unknown control \"bogus\" (help lists them)");

    EXPECT_EQ(sim_.Control("drop"), "dropped 3 clients");
    for (SimClient *c : {&a, &b, &waiting})
        EXPECT_TRUE(c->WaitClosed());
    SimClient again;
    EXPECT_TRUE(again.Enter(sim_.port())); // a reconnecting client is served as before
    EXPECT_TRUE(Served(again));
    // The answer to "quit" arrives before the process ends; the exit status is then checked
    // through Stop.
    EXPECT_EQ(sim_.Control("quit"), "stopping");
    EXPECT_EQ(sim_.Stop(), 0);
}

TEST_F(MediaSimRobust, RedirectOptionFollowsEveryAcceptedLogin)
{
    // Nothing has to listen at this address: the test compares the text and does not follow it.
    StartSim({"--redirect", "127.0.0.1:9"});
    SimClient client;
    ASSERT_TRUE(client.Enter(sim_.port()));
    EXPECT_EQ(client.Read().value_or(""), "redt 127.0.0.1:9");
}

TEST_F(MediaSimRobust, CommandLineErrorsAreReportedWithoutServing)
{
    // This simulator stays up throughout and occupies both of its ports, which the two "cannot
    // listen on" cases below ask for again.
    SimProcess holder;
    ASSERT_TRUE(holder.Start(Args(), dir_ / "stderr"));
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is used. Its second line lacks the colon, hence the "bad_users:2:" expected below.
    std::ofstream(dir_ / "bad_users") << "alice:1\nnocolon\n";
    struct Case {
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    };
    // Exit code 2 stands for a wrong command line or users file, 1 for a port that cannot be
    // taken. 65536 is the first value past the allowed range.
    const Case cases[] = {
        {{}, 2, "--root DIR is needed"},
        {{"--root", (dir_ / "missing").string()}, 2, "not a folder"},
        {{"--root", root_.string(), "--port", "65536"}, 2, "--port: not a whole number from 0 to 65535"},
        {{"--root", root_.string(), "--port"}, 2, "--port needs a value"},
        {{"--root", root_.string(), "--user", "nocolon"}, 2, "NAME:PASS"},
        {{"--root", root_.string(), "--users", (dir_ / "bad_users").string()}, 2, "bad_users:2:"},
        {{"--root", root_.string(), "--users", (dir_ / "none").string()}, 2, "cannot read the users file"},
        {{"--root", root_.string(), "--groups", "car"}, 2, "--groups: folder, set or one"},
        {{"--root", root_.string(), "--frob"}, 2, "unknown option \"--frob\""},
        {{"--root", root_.string(), "--port", std::to_string(holder.port())}, 1, "cannot listen on"},
        {{"--root", root_.string(), "--media-port", std::to_string(holder.media_port())}, 1, "cannot listen on"},
        {{"--root", root_.string(), "--upload-limit", "0"}, 2, "--upload-limit: not a whole number"},
        {{"--root", root_.string(), "--cut-downloads", "x"}, 2, "--cut-downloads: not a whole number"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> words{MEDIASIM_BIN};
        words.insert(words.end(), c.args.begin(), c.args.end());
        const RunResult r = run_program(words, dir_ / "err");
        SCOPED_TRACE(r.err);
        EXPECT_EQ(r.exit_code, c.exit_code);
        // The program's name must open the error output, while the message may stand anywhere in
        // it.
        EXPECT_EQ(r.err.rfind("mediasim: ", 0), 0u);
        EXPECT_NE(r.err.find(c.message), std::string::npos);
    }
}

} // namespace
