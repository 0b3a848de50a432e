// hubcli as a program against the simulator: the simulator serves a small
// set made by dvrgen on a system-chosen port of 127.0.0.1, and every case runs
// the real hubcli with its password in the environment or in a file. Waits
// end by themselves (the program's own time-out, and the runner's kill).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <thread>
#include <string>
#include <vector>

#include "bitmap_fixture.h"
#include "sim_fixture.h"

#ifndef HUBCLI_BIN
// Used when the build does not name the program: adjacent string literals join, which puts hubcli
// into DVR_BIN_DIR.
#define HUBCLI_BIN DVR_BIN_DIR "/hubcli"
#endif

// POSIX leaves the declaration of this variable to the program.
extern char **environ;

using namespace simtest;

namespace {

// What one run left behind. The exit code stays -1 until finish_hubcli has waited for the process.
struct CliResult {
    int exit_code = -1;
    std::string out, err;
};

// Starts hubcli with `args`; `password` (when given) goes into
// HUBCLI_PASSWORD, which is otherwise taken out of the environment. With
// `file_limit`, no file that hubcli writes grows past that many bytes (a
// full disk). Its stdout and stderr go to hubcli.out and hubcli.err in `dir`.
pid_t spawn_hubcli(const std::vector<std::string> &args, const fs::path &dir, const char *password = nullptr,
                   rlim_t file_limit = 0)
{
    // words and env_text own the text that argv and envp point into, so neither may change once
    // the pointers are taken. All of it is built before the fork: some cases call this from a
    // second thread, and the child of a threaded process should not allocate memory.
    std::vector<std::string> words{HUBCLI_BIN};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());
    // execve finds the end of both lists by a null pointer.
    argv.push_back(nullptr);
    // The comparison includes the equals sign, so a variable whose name merely begins with
    // HUBCLI_PASSWORD is passed on.
    std::vector<std::string> env_text;
    for (char **e = environ; *e; ++e)
        if (std::string(*e).rfind("HUBCLI_PASSWORD=", 0) != 0)
            env_text.push_back(*e);
    if (password)
        env_text.push_back(std::string("HUBCLI_PASSWORD=") + password);
    std::vector<char *> envp;
    for (auto &e : env_text)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    const fs::path out_file = dir / "hubcli.out", err_file = dir / "hubcli.err";
    const pid_t pid = ::fork();
    // The child leaves this branch only through execve or _exit, so it never runs on into the
    // tests. 127 therefore means that hubcli could not be started.
    if (pid == 0) {
        // An empty standard input keeps hubcli from waiting on a terminal.
        const int null = ::open("/dev/null", O_RDONLY);
        // Both files are emptied at each start, so two runs in the same folder must not overlap,
        // and the output of one has to be read before the next.
        const int out = ::open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(null, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        if (file_limit > 0) {
            ::signal(SIGXFSZ, SIG_IGN); // kept across exec: a write past the limit fails with EFBIG
            // The current limits are read first so that the hard limit stays as it is and only the
            // soft one is lowered.
            rlimit r{};
            ::getrlimit(RLIMIT_FSIZE, &r);
            r.rlim_cur = file_limit;
            ::setrlimit(RLIMIT_FSIZE, &r);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    // The caller now has a process to wait for; finish_hubcli does so.
    return pid;
}

// The end of a hubcli started by spawn_hubcli (killed after wait_ms).
CliResult finish_hubcli(pid_t pid, const fs::path &dir, int wait_ms = 2 * kWaitMs)
{
    CliResult r;
    // The wait comes first: only after the exit are the two output files complete.
    r.exit_code = wait_exit(pid, wait_ms);
    r.out = slurp(dir / "hubcli.out");
    r.err = slurp(dir / "hubcli.err");
    return r;
}

// Starts hubcli and blocks until it has ended. Cases that have to act on the server meanwhile use
// spawn_hubcli and finish_hubcli, or call this on a thread of their own.
CliResult run_hubcli(const std::vector<std::string> &args, const fs::path &dir, const char *password = nullptr,
                     rlim_t file_limit = 0, int wait_ms = 2 * kWaitMs)
{
    return finish_hubcli(spawn_hubcli(args, dir, password, file_limit), dir, wait_ms);
}

// The recordings and the simulator are made once and shared by all the cases, so a case that stops
// the simulator must start it again before it ends.
class Hubcli : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The folder has to exist before the simulator starts, since it is served as its root and
        // also takes its log and the uploads.
        root_ = make_recordings(suite_dir("hubcli"));
        ASSERT_TRUE(StartSim(0));
    }
    static void TearDownTestSuite()
    {
        // The simulator goes first, so that it no longer uses the folder when that is removed.
        sim_.Stop();
        fs::remove_all(root_);
    }
    // Starts the simulator of the suite (port 0: one the system chooses).
    static ::testing::AssertionResult StartSim(int port)
    {
        // The password holds a space and a comma on purpose: it has to come through the
        // environment, the password file and the login unchanged.
        return sim_.Start({"--root", root_.string(), "--user", "alice:se cret,1", "--port", std::to_string(port),
                           "--upload-dir", (root_ / "uploads").string()},
                          root_ / "sim.log");
    }
    // The options that reach the simulator as alice, with a short time-out.
    static std::vector<std::string> Server(std::vector<std::string> rest)
    {
        // The port is read at each call, so the options fit the simulator that is running now.
        // `rest` follows these options and may begin with further ones before the command.
        std::vector<std::string> args{
            "--server", "127.0.0.1:" + std::to_string(sim_.port()), "--user", "alice", "--timeout", "5"};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }
    // Returns the whole log since it was begun. A case that waits for a new line has to note the
    // length beforehand and search from there.
    static std::string SimLog() { return slurp(root_ / "sim.log"); }

    static inline fs::path root_;
    static inline SimProcess sim_;
};

TEST_F(Hubcli, CamerasListsTheChannelsOfTheSet)
{
    const CliResult r = run_hubcli(Server({"cameras"}), root_, "se cret,1");
    ASSERT_EQ(r.exit_code, 0) << r.err << "\nlog:\n" << SimLog();
    // The whole text is compared, so the tabs, the order of the cameras and the final newline
    // count too.
    EXPECT_EQ(r.out, "101\tCH1 2011-06-01\tonline\tbus1\n"
                     "102\tCH2 2011-06-01\tonline\tbus1\n"
                     "203\tCH3 2011-06-02\tonline\tbus2\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(Hubcli, FilesListsTheRecordedFilesWithThePasswordFromAFile)
{
    const fs::path secret = root_ / "password.txt";
    // The file ends with a newline that is not part of the password; the login works only if
    // hubcli drops it.
    std::ofstream(secret) << "se cret,1\n";
    // The last column is the length in seconds taken from the file name: 080000 to 080002 gives 2.
    // The file of camera 203 has dashes in place of an end time and gives 0.
    struct Case {
        std::string cam, expected;
    } cases[] = {
        {"101", "101001\t110601-080000-080002-1000a.h264\t2\n101002\t110601-080003-080005-1000a.h264\t2\n"},
        {"203", "203001\t110602-230000--------3000a.h264\t0\n"},
    };
    for (const Case &c : cases) {
        // No password is passed here, so the variable is absent and the file is the only source.
        const CliResult r = run_hubcli(Server({"--password-file", secret.string(), "files", c.cam}), root_);
        ASSERT_EQ(r.exit_code, 0) << c.cam << ": " << r.err << "\nlog:\n" << SimLog();
        EXPECT_EQ(r.out, c.expected) << c.cam;
    }
}

TEST_F(Hubcli, FilesOfACameraNotInTheListFails)
{
    const CliResult r = run_hubcli(Server({"files", "999"}), root_, "se cret,1");
    // A well-formed id that the server does not list is a failure at run time, exit code 1; a
    // malformed id is a usage error with code 2.
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("camera 999 is not among the cameras of user alice"), std::string::npos) << r.err;
}

TEST_F(Hubcli, WrongPasswordFailsWithAClearMessage)
{
    const CliResult r = run_hubcli(Server({"cameras"}), root_, "wrong");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("login refused"), std::string::npos) << r.err;
}

TEST_F(Hubcli, NoServerFailsAfterTheTimeOut)
{
    // A port that nothing listens on: the one the system gave a socket now closed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, which asks bind for any free one.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // Tells which port the system chose; it comes in network byte order, hence the ntohs below.
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len), 0);
    ::close(fd);
    const std::string server = "127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    // A password is given although nobody will check it, because without one hubcli stops with a
    // usage error before it tries to connect.
    const CliResult r = run_hubcli({"--server", server, "--timeout", "1", "cameras"}, root_, "x");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("no connection to " + server), std::string::npos) << r.err;
}

TEST_F(Hubcli, UsageErrorsExitWithTwo)
{
    // The address of the running simulator, so that a missing server cannot be the reason for a
    // failure.
    const std::string server = "127.0.0.1:" + std::to_string(sim_.port());
    // Each row breaks one rule and names a part of the message it must cause. A null password
    // leaves the variable out altogether. Port 70000 is above 65535, the largest there is, and
    // "localhost" lacks a port.
    struct Case {
        std::vector<std::string> args;
        const char *password;
        std::string message;
    } cases[] = {
        {{}, "x", "no command given"},
        {{"frobnicate"}, "x", "unknown command 'frobnicate'"},
        {{"--bogus", "cameras"}, "x", "unknown option --bogus"},
        {{"--password", "secret", "cameras"}, "x", "not taken on the command line"},
        {{"-p", "secret", "cameras"}, "x", "not taken on the command line"},
        {{"cameras"}, nullptr, "no password"},
        {{"--server", "localhost", "cameras"}, "x", "--server wants HOST:PORT"},
        {{"--server", "127.0.0.1:70000", "cameras"}, "x", "--server wants HOST:PORT"},
        {{"--timeout", "0", "cameras"}, "x", "--timeout wants"},
        {{"cameras", "extra"}, "x", "cameras takes no arguments"},
        {{"files"}, "x", "files wants exactly one argument"},
        {{"files", "cam1"}, "x", "CAMERA is a camera id"},
        {{"download", "101", "x", "out.bin"}, "x", "FILE is a file id"},
        {{"download", "101"}, "x", "download wants CAMERA FILE OUT"},
        {{"download-named", "101", "a.h264"}, "x", "download-named wants"},
        {{"record", "101", "out.flv"}, "x", "record wants"},
        {{"record", "101", "--seconds", "0", "out.flv"}, "x", "--seconds wants"},
        {{"record", "101", "--seconds", "2", "out.mp4"}, "x", "FLV and AVI files only"},
        {{"record", "101", "--seconds", "2", "out.mkv"}, "x", "must end in .flv or .avi"},
        {{"upload-snapshot", "101"}, "x", "upload-snapshot wants"},
    };
    for (const Case &c : cases) {
        // The valid --server comes first; the rows that test this option add a second one behind
        // it.
        std::vector<std::string> args{"--server", server};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliResult r = run_hubcli(args, root_, c.password);
        // The arguments as text, so that a failure tells which row it belongs to.
        const std::string what = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exit_code, 2) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        EXPECT_EQ(r.out, "") << what;
    }
    // Nothing of these reached the server as a login.
    EXPECT_EQ(SimLog().find("secret"), std::string::npos);
}

TEST_F(Hubcli, HelpListsEveryCommandAndSaysWhatRecordingWrites)
{
    // Neither a server nor a password is given: the help must not depend on them.
    const CliResult r = run_hubcli({"--help"}, root_);
    EXPECT_EQ(r.exit_code, 0);
    for (const char *word :
         {"cameras", "files CAMERA", "record CAMERA", "download CAMERA FILE OUT", "download-named CAMERA NAME DIR/",
          "upload-snapshot CAMERA", "HUBCLI_PASSWORD", "FLV and AVI only"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
}

TEST_F(Hubcli, DownloadsOfBothKindsAreByteIdenticalToTheServedFile)
{
    // The second file of camera 101. One command asks for it by its id 101002, the other by its
    // name.
    const fs::path served = root_ / "bus1" / "110601-080003-080005-1000a.h264";
    const std::string source = slurp(served);
    // With an empty source the comparison at the end would prove nothing.
    ASSERT_GT(source.size(), 0u);
    const fs::path out = root_ / "downloads";
    fs::create_directories(out);
    // Twice the length of the source, so a download that overwrote without shortening would leave
    // a tail of the old bytes.
    std::ofstream(out / "copy.h264", std::ios::binary) << std::string(source.size() * 2, 'o'); // an older, longer file
    // The folder "named" is not made here, so download-named has to create it.
    struct Case {
        std::vector<std::string> command;
        fs::path saved;
    } cases[] = {
        {{"download", "101", "101002", (out / "copy.h264").string()}, out / "copy.h264"},
        {{"download-named", "101", served.filename().string(), (out / "named").string() + "/"},
         out / "named" / served.filename()},
    };
    // Both commands must report their progress on standard error and end with the same bytes as
    // the served file.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command[0]);
        const CliResult r = run_hubcli(Server(c.command), root_, "se cret,1");
        ASSERT_EQ(r.exit_code, 0) << r.err << "\nlog:\n" << SimLog();
        EXPECT_NE(r.err.find("100 %"), std::string::npos) << r.err; // the last progress line
        EXPECT_EQ(slurp(c.saved), source);
    }
}

TEST_F(Hubcli, DownloadIntoAFullDiskFailsWithTheCauseAndKeepsWhatFitted)
{
    const fs::path served = root_ / "bus1" / "110601-080003-080005-1000a.h264";
    const std::string source = slurp(served);
    // The limit holds for each file separately, so hubcli's own messages, in a file of their own,
    // still get through.
    constexpr rlim_t kRoom = 3000; // hubcli's files cannot grow past this
    // Makes sure that the file cannot fit, even roughly.
    ASSERT_GT(source.size(), 2 * kRoom);
    const fs::path out = root_ / "full";
    fs::create_directories(out);
    struct Case {
        std::vector<std::string> command;
        fs::path saved;
    } cases[] = {
        {{"download", "101", "101002", (out / "copy.h264").string()}, out / "copy.h264"},
        {{"download-named", "101", served.filename().string(), (out / "named").string() + "/"},
         out / "named" / served.filename()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command[0]);
        const CliResult r = run_hubcli(Server(c.command), out, "se cret,1", kRoom);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("failed at "), std::string::npos) << r.err;
        // SIGXFSZ is ignored in the child, so the write past the limit returns EFBIG, and the
        // message has to carry the system's text for it.
        EXPECT_NE(r.err.find("cannot write " + c.saved.string() + ": " + std::strerror(EFBIG)), std::string::npos)
            << r.err;
        EXPECT_EQ(r.err.find("100 %"), std::string::npos) << r.err;
        // A write that crosses the limit stores the part up to it, so exactly the first 3000 bytes
        // are there, whatever the size of the blocks.
        EXPECT_EQ(slurp(c.saved), source.substr(0, kRoom)); // what fitted stays
    }
}

TEST_F(Hubcli, ADownloadThatTheServerRefusesLeavesAnOlderFileAsItWas)
{
    const fs::path out = root_ / "kept";
    fs::create_directories(out);
    // Neither the id 101999 nor the name is among the files of camera 101. The refusal shows only
    // as silence, so the short time-out decides how long each row takes.
    struct Case {
        std::vector<std::string> command;
        fs::path saved;
    } cases[] = {
        {{"--timeout", "2", "download", "101", "101999", (out / "old.h264").string()}, out / "old.h264"},
        {{"--timeout", "2", "download-named", "101", "not-served.h264", out.string() + "/"}, out / "not-served.h264"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.command[3]);
        // The old content is written anew for each row; it must still be there afterwards, so
        // hubcli may not empty the target before data arrives.
        std::ofstream(c.saved, std::ios::binary) << "an older file";
        const CliResult r = run_hubcli(Server(c.command), out, "se cret,1");
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_NE(r.err.find("the media server sent nothing"), std::string::npos) << r.err;
        EXPECT_EQ(slurp(c.saved), "an older file");
    }
}

// The server is killed in the middle of a download and started again on its
// ports: the core logs in anew, the download asks again with the new login
// and the file ends whole, within hubcli's default wait for progress. (A
// named file comes in blocks of 4,096 bytes, so a cut after 10,000 bytes
// leaves two of them on disk.)
TEST_F(Hubcli, ADownloadOutlivesARestartOfTheServer)
{
    const fs::path served = root_ / "bus1" / "110601-080003-080005-1000a.h264";
    const std::string source = slurp(served);
    constexpr size_t kCut = 10000, kKept = 2 * 4096;
    // The cut has to fall well before the end of the file, or there would be nothing left to fetch
    // after the restart.
    ASSERT_GT(source.size(), 2 * kCut);
    const fs::path out = root_ / "restart";
    fs::create_directories(out);
    const fs::path saved = out / served.filename();
    // Its length also differs from kKept, so the wait below cannot end on the old file.
    std::ofstream(saved, std::ios::binary) << std::string(source.size() * 2, 'o'); // an older, longer file
    // The options that both simulators share; each adds its ports, and only the first the cut.
    auto sim_args = [&](std::vector<std::string> more) {
        std::vector<std::string> a{"--root", root_.string(), "--user", "alice:se cret,1"};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    // Simulators of its own, because the one of the suite has no cut and other cases need it
    // running.
    SimProcess first;
    ASSERT_TRUE(first.Start(sim_args({"--port", "0", "--media-port", "0", "--cut-downloads", std::to_string(kCut)}),
                            out / "sim1.log"));
    // Noted before the stop: hubcli knows only these ports, so the second simulator has to take
    // over the same two.
    const int port = first.port(), media_port = first.media_port();
    // No --timeout: the default has to outlast the core's reconnection.
    const pid_t pid = spawn_hubcli({"--server", "127.0.0.1:" + std::to_string(port), "--user", "alice",
                                    "download-named", "101", served.filename().string(), out.string() + "/"},
                                   out, "se cret,1");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    // With an error code, file_size does not throw for a missing file but returns the largest
    // value, which is never kKept.
    std::error_code ec;
    while (fs::file_size(saved, ec) != kKept && left_ms(deadline) > 0)
        ::usleep(10000);
    ASSERT_EQ(fs::file_size(saved, ec), kKept) << slurp(out / "sim1.log"); // cut mid-way
    EXPECT_EQ(slurp(saved), source.substr(0, kKept));
    // SIGKILL gives the server no chance to say goodbye, so the client sees the connection break
    // as in a crash.
    first.Stop(SIGKILL);
    SimProcess second;
    // Started without --cut-downloads, so this time the file can be sent to its end.
    ASSERT_TRUE(second.Start(sim_args({"--port", std::to_string(port), "--media-port", std::to_string(media_port)}),
                             out / "sim2.log"));
    // Far longer than the usual wait, because the core lets some time pass before it connects
    // again.
    const CliResult r = finish_hubcli(pid, out, 12 * kWaitMs);
    EXPECT_EQ(r.exit_code, 0) << r.err << "\nlog:\n" << slurp(out / "sim2.log");
    EXPECT_NE(r.err.find("100 %"), std::string::npos) << r.err;
    // Compares the whole file, so bytes missing or written twice where the two parts meet would
    // show, as would a tail of the older file.
    EXPECT_EQ(slurp(saved), source);
}

TEST_F(Hubcli, RecordingARecordedFileWritesAnFlvFile)
{
    const fs::path out = root_ / "rec.flv";
    const CliResult r = run_hubcli(Server({"record", "101", "--file", "101001", "--seconds", "1", out.string()}), root_,
                                   "se cret,1");
    ASSERT_EQ(r.exit_code, 0) << r.err << "\nlog:\n" << SimLog();
    const std::string flv = slurp(out);
    // An FLV file begins with a header of 9 bytes and a size field of 4, so more than 13 bytes
    // mean that something was recorded after them.
    ASSERT_GT(flv.size(), 13u);
    EXPECT_EQ(flv.substr(0, 3), "FLV");
    EXPECT_EQ(flv[4] & 0x01, 0x01); // the header announces video
}

TEST_F(Hubcli, RecordingIntoAFileThatCannotGrowFailsWithTheCause)
{
    const fs::path out = root_ / "full.flv";
    // No --file here: the camera itself is recorded. 2000 is the limit in bytes for any file
    // hubcli writes.
    const CliResult r = run_hubcli(Server({"record", "101", "--seconds", "3", out.string()}), root_, "se cret,1", 2000);
    EXPECT_EQ(r.exit_code, 1) << r.err << "\nlog:\n" << SimLog();
    EXPECT_NE(r.err.find("recording stopped: " + out.string() + " could not be written (File too large)"),
              std::string::npos)
        << r.err;
    // Not an exact size, since the recording may stop at a smaller one.
    EXPECT_LE(fs::file_size(out), 2000u);
}

// A stream the server never opens leaves an older OUT as it was, and the
// hidden file the core would have written into is gone.
TEST_F(Hubcli, ARecordingThatNeverStartsLeavesAnOlderFileAsItWas)
{
    // A folder of its own, so that the search for leftovers below sees nothing from other cases.
    const fs::path dir = root_ / "kept-recording";
    fs::create_directories(dir);
    const fs::path out = dir / "old.flv";
    std::ofstream(out, std::ios::binary) << "an older recording";
    const CliResult r =
        run_hubcli(Server({"--timeout", "2", "record", "101", "--file", "101999", "--seconds", "1", out.string()}), dir,
                   "se cret,1");
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("did not open the stream of camera 101"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(out), "an older recording");
    // Besides the old recording only hubcli.out and hubcli.err may be here; any other name is a
    // file left behind.
    for (const fs::directory_entry &e : fs::directory_iterator(dir))
        EXPECT_TRUE(e.path() == out || e.path().filename().string().rfind("hubcli.", 0) == 0) << e.path();
}

TEST_F(Hubcli, RecordingWhoseServerDoesNotComeBackFails)
{
    const fs::path out = root_ / "gone.flv";
    CliResult r;
    // Taken before hubcli starts, because earlier recordings may have left the same line in the
    // log.
    const size_t log_at = SimLog().size();
    // run_hubcli blocks, so it runs on a thread while this one stops the server. r belongs to that
    // thread until the join.
    std::thread cli([&] { r = run_hubcli(Server({"record", "101", "--seconds", "3", out.string()}), root_, "se cret,1"); });
    // Waits for the request that opens the stream, at most 1000 times 10 ms, so about 10 seconds.
    for (int k = 0; k < 1000 && SimLog().find("rsetsm v=1,", log_at) == std::string::npos; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Read while the simulator still runs, for the restart on the same port.
    const int port = sim_.port();
    sim_.Stop(SIGKILL);
    // The join comes before the restart, so the server is certain to be away until the recording
    // has ended.
    cli.join();
    // Comes before the checks, so the later cases have their server even if one of these fails.
    ASSERT_TRUE(StartSim(port)); // for the cases after this one
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_NE(r.err.find("the connection to the server was lost and the stream had not come back by the end; " +
                         out.string() + " holds the video up to the loss"),
              std::string::npos)
        << r.err;
}

// The one slow case: the core waits about 20 s before it tries a lost server again.
TEST_F(Hubcli, RecordingGoesOnInTheSameFileAcrossAServerRestart)
{
    const fs::path out = root_ / "across.flv";
    CliResult r;
    std::thread cli([&] {
        // 32 seconds cover the 4 before the stop, the wait of about 20 and several more of video.
        // The 0 means no file limit; it is there only to reach the last argument, a wait long
        // enough for the whole run.
        r = run_hubcli(Server({"record", "101", "--seconds", "32", out.string()}), root_, "se cret,1", 0, 60000);
    });
    // Once the stream flows, four seconds of video; then the server goes and
    // comes back on its port.
    const size_t log_at = SimLog().size();
    for (int k = 0; k < 1000 && SimLog().find("rsetsm v=1,", log_at) == std::string::npos; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::seconds(4));
    const int port = sim_.port();
    sim_.Stop(SIGKILL);
    // Kept and checked only after the join: a failed ASSERT returns at once, and destroying a
    // thread that has not been joined ends the whole test program.
    const bool restarted = StartSim(port);
    cli.join();
    ASSERT_TRUE(restarted);
    ASSERT_EQ(r.exit_code, 0) << r.err << "\nlog:\n" << SimLog();
    EXPECT_NE(r.err.find("the server connection was lost; the stream came back after"), std::string::npos) << r.err;
    // At 10 frames a second: about 40 before the gap, several seconds after it.
    FILE *p = ::popen(("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                       "-of csv=p=0 '" + out.string() + "'")
                          .c_str(),
                      "r");
    ASSERT_NE(p, nullptr);
    // One byte more than is ever read, and zeroed.
    char buf[64] = {};
    const size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    // The part before the gap has only about 40 frames, so 60 cannot be reached without video from
    // after it. If ffprobe prints nothing, atoi gives 0 and the check fails.
    EXPECT_GE(std::atoi(std::string(buf, n).c_str()), 60) << r.err;
}

TEST_F(Hubcli, SnapshotUploadsReachTheServerByteForByte)
{
    struct Case {
        const char *image;   // written into the set's folder
        std::string content; // of the image
        const char *sent;    // the file the core sends, beside the image
        int exit_code;
    };
    // A bitmap is sent as a JPEG of the same base name, whatever the case of its extension. A
    // width of 33 makes rows of 99 bytes, which the format pads to 100; a width of 8 needs no
    // padding. The JPEG is not a real image, so it passes only if hubcli sends it unread. "BM" is
    // a bare signature, too short to convert.
    const std::vector<Case> cases = {
        {"snap.bmp", fixture::solid_bitmap24(33, 17, {20, 120, 220}), "snap.jpg", 0},
        {"Shot.BMP", fixture::solid_bitmap24(8, 8, {250, 250, 10}), "Shot.jpg", 0},
        {"photo.jpg", "\xff\xd8 any bytes: a JPEG goes as it is \xff\xd9", "photo.jpg", 0},
        {"broken.bmp", "BM", "broken.jpg", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.image);
        const fs::path dir = root_ / "snaps";
        fs::create_directories(dir);
        std::ofstream(dir / c.image, std::ios::binary) << c.content;
        const CliResult r = run_hubcli(Server({"upload-snapshot", "101", (dir / c.image).string()}), root_,
                                       "se cret,1");
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        const fs::path uploaded = root_ / "uploads" / c.sent;
        // A failed conversion must leave nothing behind, neither a JPEG beside the image nor an
        // upload.
        if (c.exit_code != 0) {
            EXPECT_NE(r.err.find("could not convert"), std::string::npos) << r.err;
            EXPECT_FALSE(fs::exists(dir / c.sent));
            EXPECT_FALSE(fs::exists(uploaded));
            continue;
        }
        EXPECT_TRUE(fs::exists(dir / c.image)); // hubcli keeps the bitmap
        // The simulator keeps the file when its last frame arrives.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        // Polls, because the simulator may store the file slightly after hubcli has ended.
        while (!fs::exists(uploaded) && left_ms(deadline) > 0)
            ::usleep(10000);
        // For the bitmaps this is the JPEG that was made from them, for photo.jpg the original
        // file itself.
        const std::string sent = slurp(dir / c.sent);
        // Keeps two empty results from passing as equal in the next check.
        EXPECT_GT(sent.size(), 0u);
        EXPECT_EQ(slurp(uploaded), sent);
    }
}

} // namespace
