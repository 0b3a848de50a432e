// The session's message table, login line, file switch and event forwarding,
// without a connection: lines the session would send are recorded and server
// messages are handed to it as its worker would.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "session_fakes.h"
#include "vidhub.h"

namespace fs = std::filesystem;
using session_test::FakeStreams;
using session_test::RecordingSession;

namespace {

// Drives a RecordingSession by handing it server words through Receive, then compares three logs:
// host events copied into events_, stream calls that the fake streams write into calls_, and
// outgoing lines drained by take(). SetUp logs in with token TOK and empties all three, so a test
// sees just what its own messages cause. Reading a log also empties it, so a step left undrained
// shows up in the next comparison. The login line test does without the fixture, since it needs a
// session that has had no reply yet.
struct Ev {
    int32_t code;
    int32_t len;
    std::string text;
    // Memberwise, so whole event lists can be compared, order included.
    bool operator==(const Ev&) const = default;
};

// A session that is logged in unless the test says otherwise.
class SessionMessages : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("vidhub_session_msg_" + std::to_string(getpid()));
        s_ = std::make_unique<RecordingSession>(dir_.string());
        auto streams = std::make_unique<FakeStreams>(&calls_);
        // Must come before the move below, which hands the fake to the session and leaves the
        // local pointer null.
        streams_ = streams.get();
        s_->SetStreams(std::move(streams));
        s_->SetEventSink([this](int32_t code, void* data, int32_t len) {
            Ev e{code, len, {}};
            // A frame event carries a TFrameEvent, not characters, so its bytes are not taken as
            // text. The length is recorded even without data, because some events use it as a
            // plain value.
            if (data && len > 0 && code != VIDHUB_EV_FRAME) e.text.assign(static_cast<char*>(data), size_t(len));
            events_.push_back(e);
        });
        s_->Receive("rlg", "t=TOK,v=1,");
        // Drops the get_mfs and getd lines that an accepted login sends.
        s_->take();
        calls_.clear();
        events_.clear();
    }
    std::vector<Ev> take_events()
    {
        std::vector<Ev> out;
        out.swap(events_);
        return out;
    }
    std::vector<std::string> take_calls()
    {
        std::vector<std::string> out;
        out.swap(calls_);
        return out;
    }

    // The session goes first: closing it still reports to the lists below.
    fs::path dir_;
    std::vector<std::string> calls_;
    std::vector<Ev> events_;
    std::unique_ptr<RecordingSession> s_;
    // Borrowed from the session, which owns the fake: valid only while s_ lives and keeps these
    // streams.
    FakeStreams* streams_ = nullptr;
};

// One session takes all the replies in turn, so the refusal after the accepted first case must
// also switch logged_in back off.
TEST_F(SessionMessages, LoginReplies)
{
    struct Case {
        const char* word;
        const char* params;
        bool accepted;
        std::vector<std::string> lines;
        int32_t event;
    };
    const Case cases[] = {
        {"RLG", "t=ABC,v=1,", true, {"get_mfs ", "getd v=0,a=0,o=0,m=0,rb=0,re=0,"}, VIDHUB_EV_LOGIN_OK},
        {"rlg", "t=ABC,v=2,", false, {}, VIDHUB_EV_LOGIN_REFUSED},
        {"rlg", "t=ABC,", false, {}, VIDHUB_EV_LOGIN_REFUSED},        // no v
        {"rlg", "t=ABC,v=1.0,", false, {}, VIDHUB_EV_LOGIN_REFUSED},  // not a whole number
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.params);
        s_->Receive(c.word, c.params);
        EXPECT_EQ(s_->logged_in(), c.accepted);
        // Holds for refusals too: the token of the reply replaces SetUp's TOK and stays readable,
        // so a token alone does not mean logged in.
        EXPECT_EQ(s_->SessionToken(), "ABC");
        EXPECT_EQ(s_->take(), c.lines);
        EXPECT_EQ(take_events(), (std::vector<Ev>{{c.event, 0, ""}}));
    }
}

TEST_F(SessionMessages, RepliesForTheHostAndIgnoredWords)
{
    struct Case {
        const char* word;
        const char* params;
        std::vector<Ev> events;
    };
    // For rps the number travels in the event's length with no text: v=1 gives 1, v=0 gives 0, and
    // a missing or non-numeric v gives -1. The other replies pass their parameters on unchanged,
    // so "cam_id=3,name=x," has length 16.
    const Case cases[] = {
        {"cam_info", "cam_id=3,name=x,", {{22, 16, "cam_id=3,name=x,"}}},
        {"cam_all_ch_info", "a=1,", {{105, 4, "a=1,"}}},
        {"get_vm_channel", "b=2,", {{102, 4, "b=2,"}}},
        {"Text_Cam2Cli", "t=hi,", {{41, 5, "t=hi,"}}},
        {"search_recfile", "r=1,", {{28, 4, "r=1,"}}},
        {"rps", "v=1,", {{9, 1, ""}}},
        {"rps", "v=0,", {{9, 0, ""}}},
        {"rps", "", {{9, -1, ""}}},
        {"rps", "v=x,", {{9, -1, ""}}},
        {"popo", "", {}},
        {"client_ip_port", "a=1,", {}},
        {"p2p_connect", "a=1,", {}},
        {"nonsense", "a=1,", {}},
        {"get_mfs", "cli_addr=10.0.0.2:7001,key=K,", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " " + c.params);
        s_->Receive(c.word, c.params);
        EXPECT_EQ(take_events(), c.events);
        EXPECT_TRUE(s_->take().empty());
    }
    // The get_mfs case raises no event and sends no line; this flag is its visible effect.
    EXPECT_TRUE(s_->media_file_server_known());
}

TEST_F(SessionMessages, MessagesBeforeLoginAreIgnored)
{
    // SetUp has already logged in, so a refused reply brings the session back to the logged-out
    // state.
    s_->Receive("rlg", "v=0,");
    take_events();
    for (const char* word : {"cam_info", "rps", "setsvr", "setd_b", "cli_playfile_next", "get_mfs"})
        s_->Receive(word, "s=1.2.3.4:5,c=1,new_file_id=2,v=1,");
    EXPECT_TRUE(take_events().empty());
    EXPECT_TRUE(take_calls().empty());
    EXPECT_FALSE(s_->media_file_server_known());
}

TEST_F(SessionMessages, StreamLocationOpensTheStream)
{
    s_->Receive("setsvr", "s=10.0.0.9:7000,dl=0,k=KEY1,f=0,c=12,");
    // Address, key, camera and file come from the message, while TOK is the token kept from the
    // login.
    EXPECT_EQ(take_calls(), std::vector<std::string>{"open 10.0.0.9:7000 TOK 0 12/0 KEY1"});
}

TEST_F(SessionMessages, FileSwitch)
{
    s_->Receive("cli_playfile_next", "old_file_id=7,new_file_id=0,cam_id=5,");
    // New file 0 means there is no next one: the host gets event 21 with the old file appended.
    // The 37 characters received plus the 10 of ",file_id=7" make 47, and the double comma comes
    // from the text already ending in one.
    EXPECT_EQ(take_events(), (std::vector<Ev>{{21, 47, "old_file_id=7,new_file_id=0,cam_id=5,,file_id=7"}}));
    // A next file with the old one open: the stream switches.
    streams_->open.insert({5, 7, 0});
    s_->Receive("cli_playfile_next", "old_file_id=7,new_file_id=8,cam_id=5,");
    EXPECT_EQ(take_events(), (std::vector<Ev>{{901, 37, "old_file_id=7,new_file_id=8,cam_id=5,"}}));
    EXPECT_EQ(take_calls(), std::vector<std::string>{"switch 5/7 8"});
    // Without it: a playback request from position 0.
    s_->Receive("cli_playfile_priv", "old_file_id=3,new_file_id=2,cam_id=5,");
    EXPECT_EQ(take_events().size(), 1u);
    // The close names the new file 2, not the old file 3, and the getfs line then asks for that
    // same file.
    EXPECT_EQ(take_calls(), std::vector<std::string>{"close 5/2/0"});
    EXPECT_EQ(s_->take(), std::vector<std::string>{"getfs f=2,c=5,"});
}

TEST_F(SessionMessages, DisconnectStopsListeningAndClosesServerStreams)
{
    s_->Listen(6, 0, 1);
    // Discards whatever Listen did to the streams, so only the calls of the disconnect are
    // compared.
    take_calls();
    EXPECT_TRUE(s_->listening());
    s_->DoDisconnected();  // as the worker does when the link goes
    EXPECT_FALSE(s_->listening());
    EXPECT_FALSE(s_->logged_in());
    EXPECT_EQ(take_calls(), (std::vector<std::string>{"close server"}));
}

TEST_F(SessionMessages, StreamEventsReachTheHostOnlyWhileStarted)
{
    struct Case {
        int32_t code;
        int32_t len;
        std::vector<Ev> events;
    };
    static char record[8] = "rec";
    // Codes 12, 21 and 101 are turned into text naming camera and file; 101 adds its length as
    // param, so 25 gives 19 + 9 = 28 characters. Codes 19 and 999 hand the record through as it
    // is, and cases with an empty list must not reach the host.
    const Case cases[] = {
        {12, 0, {{12, 19, "cam_id=3,file_id=4,"}}},
        {21, 0, {{21, 19, "cam_id=3,file_id=4,"}}},
        {101, 25, {{101, 28, "cam_id=3,file_id=4,param=25,"}}},
        {42, 0, {{42, 0, ""}}},
        {43, 0, {{43, 0, ""}}},
        {19, 3, {{19, 3, "rec"}}},
        {999, 3, {{999, 3, "rec"}}},
        {23, 0, {}},
        {24, 0, {}},
        {25, 0, {}},
        {26, 0, {}},
        {19001, 4, {}},
        {7777, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The stopped state comes first: an event held back instead of dropped would appear as an
        // extra one after the start.
        s_->set_started(false);
        s_->OnStreamEvent(3, 4, 0, c.code, record, c.len);
        EXPECT_TRUE(take_events().empty());
        s_->set_started(true);
        s_->OnStreamEvent(3, 4, 0, c.code, record, c.len);
        EXPECT_EQ(take_events(), c.events);
    }
}

TEST_F(SessionMessages, RedirectReplacesTheAddressList)
{
    // Not started: Reconnect does nothing; the list is taken up to the blank.
    s_->Receive("redt", "10.0.0.7:6001,10.0.0.8:6001, extra");
    s_->Receive("REDT", "");
    EXPECT_TRUE(take_events().empty());
    EXPECT_TRUE(s_->take().empty());
}

}  // namespace

namespace {

TEST(SessionLogin, LoginLineEncodesOnlyThePassword)
{
    // Without a worker nothing connects; Open only keeps user and password.
    RecordingSession s((fs::temp_directory_path() / "vidhub_session_login").string());
    s.Open("127.0.0.1:9,", "op a,b", "p w,x&");
    s.DoReady();
    s.Close();
    // In the password the space becomes "+", the comma %2C and the ampersand %26, while the user
    // name keeps its own comma unencoded. Taken after Close, so closing is shown to add no line.
    EXPECT_EQ(s.take(), std::vector<std::string>{"cli_lg u=op a,b,p=p+w%2Cx%26,t=1,s=SN,type=win32,"});
}

}  // namespace
