// The media-server simulator as the core sees it: greeting and login with and
// without scrambling, the device and file lists of a generated recording tree,
// the JSON file list, the replies of the message table, and the log.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "sim_fixture.h"

namespace {

using namespace simtest;

// Fixture for the whole file: the recording tree and the users file are built once per suite,
// while each test gets its own simulator process object and log path. A test has to call StartSim
// before it uses the ports of sim_ or log_.
class MediaSim : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // dir_ is static and also used by the derived MediaSimLogin suite. GoogleTest runs suites
        // one after another with their own set-up and tear-down, so the tree is built again for
        // the second suite.
        dir_ = suite_dir("mediasim_test");
        root_ = make_recordings(dir_ / "rec");
        // The comment, the blank line and the CRLF ending exercise the file parser. Bob's password
        // has a comma, a blank and a second colon, so his login works only if the line is split at
        // the first colon and the line ending is dropped. The temporary stream closes at the end
        // of the statement, before a simulator can read the file.
        std::ofstream(dir_ / "users") << "# test users\n\nbob:p, w:x\r\n";
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    // Starts the simulator on the test tree with alice (secret) and bob
    // ("p, w:x", from the users file) and the `extra` options.
    void StartSim(std::vector<std::string> extra = {})
    {
        std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // Without this a name such as "AcceptsKnownUsers.../On" would make the log path point into
        // a subdirectory.
        std::replace(name.begin(), name.end(), '/', '_'); // parameterised names hold "/"
        log_ = dir_ / (name + ".log");
        // A test may call StartSim several times under one name, as the device list test does;
        // each start begins without the earlier log.
        fs::remove(log_);
        std::vector<std::string> args{"--root",       root_.string(), "--user",
                                      "alice:secret", "--users",      (dir_ / "users").string(),
                                      "--log",        log_.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        // ASSERT_TRUE needs a function returning void, and on failure it leaves only StartSim, not
        // the calling test.
        ASSERT_TRUE(sim_.Start(args, dir_ / "stderr"));
    }

    static inline fs::path dir_, root_;
    fs::path log_;
    SimProcess sim_;
};

// The parameter text of a message (after the command word and its blank).
std::string params_of(const std::string &message)
{
    // Splits at the first blank only: "rlg v=2," gives "v=2,", and a message without a blank gives
    // an empty string.
    const size_t blank = message.find(' ');
    return blank == std::string::npos ? std::string() : message.substr(blank + 1);
}

bool only_scrambled_characters(const std::string &s)
{
    // The underscore is not in the accepted set, which is what lets a plain "setd_b" fail here.
    // The unsigned char parameter keeps bytes above 127 from reaching isalnum as negative values,
    // which is undefined.
    return s.size() > 2 && std::all_of(s.begin(), s.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '+' || c == '/' || c == '=';
           });
}

// ---- greeting and login ----

struct LoginCase {
    std::string user, password;
    bool accepted;
};

// The parameter is true for a scrambling server and false for one started with --no-scramble.
class MediaSimLogin : public MediaSim, public ::testing::WithParamInterface<bool> {};

TEST_P(MediaSimLogin, AcceptsKnownUsersAndRefusesOthersWithAClose)
{
    const bool scramble = GetParam();
    StartSim(scramble ? std::vector<std::string>{} : std::vector<std::string>{"--no-scramble"});
    const LoginCase cases[] = {
        {"alice", "secret", true},  {"bob", "p, w:x", true}, // goes out URL-encoded as p%2C+w%3Ax
        {"alice", "wrong", false},  {"alice", "", false},    {"ALICE", "secret", false}, // names match exactly
        {"carol", "secret", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password);
        // A fresh connection per case, since a refused login ends with the server closing it.
        SimClient client;
        ASSERT_TRUE(client.Connect(sim_.port()));
        ASSERT_TRUE(client.Handshake());
        // Four fields either way; f3 checks out only on a scrambling server.
        EXPECT_EQ(client.greeting().verifies(), scramble);
        EXPECT_EQ(client.scrambling(), scramble);
        const std::string reply = client.Login(c.user, c.password);
        if (!c.accepted) {
            EXPECT_EQ(reply, "rlg v=2,");
            EXPECT_TRUE(client.WaitClosed());
            continue;
        }
        EXPECT_EQ(vh::param_get_int(params_of(reply), "v"), 1) << reply;
        // The token differs between logins, so only its length is checked.
        EXPECT_EQ(vh::param_get_text(params_of(reply), "t").size(), 16u) << reply;
        // On the wire every line of a scrambling session is digits and Base64.
        client.Send("getd v=0,a=0,o=0,m=0,rb=0,re=0,");
        // ReadRaw returns the line as it came over the wire, so the test can look at its
        // characters first and then undo the scrambling itself with the session key.
        const auto raw = client.ReadRaw();
        ASSERT_TRUE(raw);
        EXPECT_EQ(only_scrambled_characters(*raw), scramble) << *raw;
        EXPECT_EQ(scramble ? vh::unscramble_text(*raw, client.key()) : *raw, "setd_b");
    }
}

// The generator turns the parameter into the suffix "On" or "Off", which GoogleTest appends to the
// test name after a "/".
INSTANTIATE_TEST_SUITE_P(Scrambling, MediaSimLogin, ::testing::Values(true, false),
                         [](const auto &info) { return info.param ? "On" : "Off"; });

TEST_F(MediaSim, ServesAClientThatNeverAnswersTheGreetingInPlainLines)
{
    StartSim();
    SimClient client;
    ASSERT_TRUE(client.Connect(sim_.port()));
    ASSERT_TRUE(client.ReadRaw()); // the greeting, left unanswered
    // rfind with position 0 can match only at the start, so comparing with 0 is a "starts with"
    // test; the token after the prefix is not fixed.
    EXPECT_EQ(client.Login("alice", "secret").rfind("rlg t=", 0), 0u);
    client.Send("cam_info cam_id=101,");
    EXPECT_EQ(client.Read().value_or("").rfind("cam_info cam_id=101,", 0), 0u);
}

TEST_F(MediaSim, IgnoresRequestsBeforeTheLogin)
{
    StartSim();
    SimClient client;
    ASSERT_TRUE(client.Connect(sim_.port()));
    ASSERT_TRUE(client.Handshake());
    client.Send("getd v=0,a=0,o=0,m=0,rb=0,re=0,");
    client.Send("FFFF:FFFF");
    client.Send("popo");
    // Replies are read in order, so an answer to one of the three early lines would be returned
    // here in place of the login reply.
    EXPECT_EQ(client.Login("alice", "secret").rfind("rlg t=", 0), 0u); // no setd_b before it
}

// ---- lists ----

struct GroupCase {
    std::string option;
    std::vector<std::string> expected;
};

TEST_F(MediaSim, DeviceListHasOneCameraPerChannelOfEverySetInGroups)
{
    // Each folder of the tree holds one set, so "folder" and "set" give the same gid values and
    // differ only in gname. "one" puts all three cameras into gid 1, named after the root
    // directory "rec".
    const GroupCase cases[] = {
        {"folder",
         {"setd_b", "setd i=101,n=CH1+2011-06-01,s=1,gid=1,gname=bus1,",
          "setd i=102,n=CH2+2011-06-01,s=1,gid=1,gname=bus1,", "setd i=203,n=CH3+2011-06-02,s=1,gid=2,gname=bus2,",
          "setd_e"}},
        {"set",
         {"setd_b", "setd i=101,n=CH1+2011-06-01,s=1,gid=1,gname=bus1+2011-06-01,",
          "setd i=102,n=CH2+2011-06-01,s=1,gid=1,gname=bus1+2011-06-01,",
          "setd i=203,n=CH3+2011-06-02,s=1,gid=2,gname=bus2+2011-06-02,", "setd_e"}},
        {"one",
         {"setd_b", "setd i=101,n=CH1+2011-06-01,s=1,gid=1,gname=rec,",
          "setd i=102,n=CH2+2011-06-01,s=1,gid=1,gname=rec,", "setd i=203,n=CH3+2011-06-02,s=1,gid=1,gname=rec,",
          "setd_e"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        StartSim({"--groups", c.option});
        SimClient client;
        ASSERT_TRUE(client.Enter(sim_.port()));
        client.Send("getd v=0,a=0,o=0,m=0,rb=0,re=0,");
        EXPECT_EQ(client.ReadThrough("setd_e"), c.expected);
        // The same sim_ is started again for the next option, so it has to be stopped first; this
        // also checks for a clean exit code.
        EXPECT_EQ(sim_.Stop(), 0);
    }
}

TEST_F(MediaSim, FileListsHoldTheChannelsRecordingsInNameOrder)
{
    StartSim();
    SimClient client;
    ASSERT_TRUE(client.Enter(sim_.port()));
    // l is the end time minus the start time in seconds, taken from the file name: 080003 to
    // 080005 gives 2. An unknown camera gets an empty list closed with its own number, and a
    // request without a number is closed with 0.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"getfl 101",
         {"setfl_b", "setfl f=101001,d=2011-06-01+08%3A00%3A00,n=110601-080000-080002-1000a.h264,l=2,",
          "setfl f=101002,d=2011-06-01+08%3A00%3A03,n=110601-080003-080005-1000a.h264,l=2,", "setfl_e 101"}},
        // the end time was never written: length unknown
        {"getfl 203",
         {"setfl_b", "setfl f=203001,d=2011-06-02+23%3A00%3A00,n=110602-230000--------3000a.h264,l=0,", "setfl_e 203"}},
        {"getfl 999", {"setfl_b", "setfl_e 999"}},
        {"getfl x", {"setfl_b", "setfl_e 0"}},
    };
    for (const auto &[request, expected] : cases) {
        SCOPED_TRACE(request);
        client.Send(request);
        // Reading up to the closing line leaves nothing behind that the next request could mistake
        // for its own answer.
        EXPECT_EQ(client.ReadThrough("setfl_e"), expected);
    }
}

TEST_F(MediaSim, JsonFileListIsOneValidArrayOfTheRecordedFiles)
{
    StartSim();
    SimClient client;
    ASSERT_TRUE(client.Enter(sim_.port()));
    const std::pair<std::string, std::vector<int>> cases[] = {
        {"cli_list_clf ", {101001, 101002, 102001, 102002, 203001}},
        {"cli_list_clf cam_id=102,", {102001, 102002}},
        {"cli_list_clf cam_id=5,", {}},
    };
    for (const auto &[request, ids] : cases) {
        SCOPED_TRACE(request);
        client.Send(request);
        const std::string reply = client.Read().value_or("");
        ASSERT_EQ(reply.rfind("cli_list_clf ", 0), 0u) << reply;
        // 13 is the length of "cli_list_clf " with its blank. The last argument turns exceptions
        // off: bad JSON gives a discarded value, which then fails the is_array check with the
        // reply printed.
        const auto list = nlohmann::json::parse(reply.substr(13), nullptr, false);
        ASSERT_TRUE(list.is_array()) << reply;
        // Fatal on purpose: the loop below indexes the list by the positions of ids.
        ASSERT_EQ(list.size(), ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            const auto &f = list[i];
            EXPECT_EQ(f.at("video_file_id").get<int>(), ids[i]);
            // A file id is the camera number times 1000 plus a running number, so 102002 / 1000
            // gives camera 102.
            EXPECT_EQ(f.at("device_id").get<int>(), ids[i] / 1000);
            const std::string name = f.at("video_file_name").get<std::string>();
            const fs::path file = root_ / (ids[i] / 1000 == 203 ? "bus2" : "bus1") / name;
            EXPECT_EQ(f.at("video_file_leng").get<int64_t>(), static_cast<int64_t>(fs::file_size(file)));
            // Camera 203's only file has no end time in its name, so it counts as not complete.
            EXPECT_EQ(f.at("record_file_complete").get<int>(), ids[i] / 1000 == 203 ? 0 : 1);
        }
    }
}

// ---- the other replies ----

TEST_F(MediaSim, AnswersTheMessageTable)
{
    StartSim();
    SimClient client;
    ASSERT_TRUE(client.Enter(sim_.port()));
    // In the searches pos is the offset in seconds into the file found: 08:00:04 lies in the file
    // starting at 08:00:03, so pos is 1. A time outside the camera's recordings, or one that can't
    // be parsed, gives file_id=0 and an empty name. Stepping past the first or last file gives
    // new_file_id=0.
    const std::pair<std::string, std::string> cases[] = {
        {"cam_info cam_id=102,",
         "cam_info cam_id=102,name=CH2+2011-06-01,state=1,gid=1,gname=bus1,channel=2,date=110601,fps=10,files=2,"},
        {"cam_info cam_id=7,", "cam_info cam_id=7,state=0,"},
        {"cli_playfile_next cam_id=101,file_id=101001,",
         "cli_playfile_next old_file_id=101001,new_file_id=101002,cam_id=101,"},
        {"cli_playfile_next cam_id=101,file_id=101002,",
         "cli_playfile_next old_file_id=101002,new_file_id=0,cam_id=101,"},
        {"CLI_PLAYFILE_PRIV cam_id=101,file_id=101002,",
         "cli_playfile_priv old_file_id=101002,new_file_id=101001,cam_id=101,"},
        {"cli_playfile_priv cam_id=101,file_id=101001,",
         "cli_playfile_priv old_file_id=101001,new_file_id=0,cam_id=101,"},
        {"cli_playfile_next cam_id=9,file_id=4,", "cli_playfile_next old_file_id=4,new_file_id=0,cam_id=9,"},
        {"search_recfile time=2011-06-01+08%3A00%3A04,cam_id=101,op=time,tag_id=7,",
         "search_recfile cam_id=101,tag_id=7,time=2011-06-01+08%3A00%3A04,file_id=101002,pos=1,"
         "n=110601-080003-080005-1000a.h264,"},
        {"search_recfile time=080001,cam_id=102,op=time,tag_id=,",
         "search_recfile cam_id=102,tag_id=,time=080001,file_id=102001,pos=1,n=110601-080000-080002-2000a.h264,"},
        {"search_recfile time=110602080001,cam_id=101,op=time,tag_id=1,",
         "search_recfile cam_id=101,tag_id=1,time=110602080001,file_id=0,pos=0,n=,"},
        {"search_recfile time=soon,cam_id=101,op=time,tag_id=1,",
         "search_recfile cam_id=101,tag_id=1,time=soon,file_id=0,pos=0,n=,"},
        {"ps o=wrong,p=new,", "rps v=2,"},
        // words the simulator does not serve get no reply: the next reply is the cam_info
        {"frobnicate now", ""},
        {"sr c=101,i=1", ""},
        {"getfs f=5,c=101,", ""},
        {"getsms c=77,", ""},
        {"popo", ""},
        {"", ""},
    };
    for (const auto &[request, expected] : cases) {
        SCOPED_TRACE(request);
        client.Send(request);
        if (expected.empty()) {
            // Silence can't be read directly, so a request with a known answer follows; any reply
            // to the tested line would arrive before it and fail the comparison.
            client.Send("cam_info cam_id=7,");
            EXPECT_EQ(client.Read().value_or(""), "cam_info cam_id=7,state=0,");
        } else {
            EXPECT_EQ(client.Read().value_or(""), expected);
        }
    }
}

TEST_F(MediaSim, StreamLocationsNameTheMediaPortAndTheSessionsKey)
{
    StartSim();
    SimClient client;
    ASSERT_TRUE(client.Enter(sim_.port()));
    // With equal ports the address checks below could not tell the media port from the command
    // port.
    ASSERT_NE(sim_.media_port(), sim_.port());
    const std::string self = "127.0.0.1:" + std::to_string(sim_.media_port());
    client.Send("get_mfs ");
    const std::string mfs = client.Read().value_or("");
    const std::string mfs_params = params_of(mfs);
    ASSERT_EQ(mfs.rfind("get_mfs ", 0), 0u) << mfs;
    EXPECT_EQ(vh::param_get_text(mfs_params, "cli_addr"), self);
    const std::string key = vh::param_get_text(mfs_params, "key");
    EXPECT_FALSE(key.empty());
    // A live request (getsms) names no file, so its reply has to carry f=0.
    const std::tuple<std::string, int, int> cases[] = {
        {"getfs f=101002,c=101,", 101002, 101},
        {"getsms c=203,", 0, 203},
    };
    for (const auto &[request, file, cam] : cases) {
        SCOPED_TRACE(request);
        client.Send(request);
        const std::string message = client.Read().value_or("");
        ASSERT_EQ(message.rfind("setsvr ", 0), 0u) << message;
        const std::string reply = params_of(message);
        EXPECT_EQ(vh::param_get_text(reply, "s"), self);
        EXPECT_EQ(vh::param_get_int(reply, "dl"), 0);
        // Both kinds of stream have to present the same key that get_mfs handed out in this
        // session.
        EXPECT_EQ(vh::param_get_text(reply, "k"), key);
        EXPECT_EQ(vh::param_get_int(reply, "f"), file);
        EXPECT_EQ(vh::param_get_int(reply, "c"), cam);
    }
}

TEST_F(MediaSim, PasswordChangeHoldsForLaterLogins)
{
    StartSim();
    SimClient client;
    ASSERT_TRUE(client.Enter(sim_.port()));
    // The new password holds a comma, which separates fields, so it has to be URL-encoded to stay
    // in one piece.
    client.Send("ps o=" + vh::url_encode("secret") + ",p=" + vh::url_encode("n, w") + ",");
    EXPECT_EQ(client.Read().value_or(""), "rps v=1,");
    SimClient again, old;
    // The first session is still open here; the new password has to count for other connections at
    // once, and the old one has to stop working.
    EXPECT_TRUE(again.Enter(sim_.port(), "alice", "n, w"));
    EXPECT_FALSE(old.Enter(sim_.port(), "alice", "secret"));
}

TEST_F(MediaSim, LogsEveryReceivedLineUnscrambledWithPasswordsMasked)
{
    StartSim();
    {
        SimClient client;
        ASSERT_TRUE(client.Enter(sim_.port()));
        ASSERT_TRUE(client.scrambling());
        client.Send("ps o=secret,p=Zq9pass,");
        EXPECT_EQ(client.Read().value_or(""), "rps v=1,");
        client.Send("getfl 101");
        // Waiting for the end of the list makes sure the request was handled and answered before
        // the simulator is stopped.
        client.ReadThrough("setfl_e");
    }
    // The log is read only after the process has ended, so no line can still be on its way to the
    // file.
    EXPECT_EQ(sim_.Stop(), 0);
    const std::string log = slurp(log_);
    for (const std::string expected : {" >>> cli_lg u=alice,p=***,t=1,s=SN,type=win32,", " >>> ps o=***,p=***,",
                                       " >>> getfl 101", "<<< setfl_e 101", "127.0.0.1:"}) {
        EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n" << log;
    }
    // Searches the whole log, not just the masked lines, so a password showing up in some other
    // entry fails the test too.
    EXPECT_EQ(log.find("secret"), std::string::npos) << log;
    EXPECT_EQ(log.find("Zq9pass"), std::string::npos) << log;
}

} // namespace
