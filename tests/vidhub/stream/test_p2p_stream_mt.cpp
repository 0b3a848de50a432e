// Direct streams in the stream list, with running stream threads against a
// fake camera on a loopback port: only direct camera ids open one, the key
// and seed constant come from vidhub.ini, media reach the events, camera
// commands and talk go out scrambled, and closing ends the connection.
#include <gtest/gtest.h>

#include "cli_media_list.h"
#include "core_settings.h"
#include "p2p_fixture.h"
#include "stream_fixture.h"
#include "temp_folder.h"

using namespace vh;
using namespace p2ptest;
using namespace streamtest;

namespace {

// Points the core's settings at a vidhub.ini in the test's own folder. The path is set through a
// free function and so outlives the fixture, which is why TearDown has to change it again:
// otherwise one test's key and seed could reach the next.
class P2PStream : public filetest::TempFolder {
protected:
    void SetUp() override
    {
        TempFolder::SetUp();
        core_settings_set_path((dir_ / "vidhub.ini").string());
    }
    void TearDown() override
    {
        // The path is changed before the base tears down, in the reverse order of SetUp.
        core_settings_set_path("");
        TempFolder::TearDown();
    }
};

TEST_F(P2PStream, OnlyDirectCameraIdsOpenAStream)
{
    nettest::Listener camera;
    const struct Row {
        int32_t cam;
        // The rows sit on both sides of each limit: 90000000 and 99999999 open a stream, 89999999
        // and 100000000 do not, so both ends belong to the range.
        bool opened;
    } rows[] = {{89999999, false}, {90000000, true}, {99999999, true}, {100000000, false}, {5, false}, {-1, false}};
    for (const Row& r : rows) {
        TMedia_Stream_lists list;
        list.OpenP2PStream(camera.address(), "u", r.cam, "p");
        EXPECT_EQ(list.Count(), r.opened ? 1u : 0u) << r.cam;
        // When no stream matches, the callback does not run and this stays false, so one check
        // serves both kinds of row.
        bool direct = false;
        list.WithStream(r.cam, 0, kModePlay, [&](TMedia_conn_Thread& t) { direct = t.p2p(); });
        EXPECT_EQ(direct, r.opened) << r.cam;
        // Takes this row's connection off the shared listener so that the next row cannot pick it
        // up; a refused row has nothing to wait for.
        nettest::Peer p = camera.Accept(r.opened ? nettest::kWaitMs : 0);  // the stream's connection, if any
    }
}

TEST_F(P2PStream, LoginMediaCommandsTalkAndClose)
{
    // The camera and the core share the key and the seed constant of the settings file.
    filetest::spit(dir_ / "vidhub.ini", "[core]\ndirect_camera_key=" + kChallengeKey +
                                            "\ndirect_camera_seed=" + std::to_string(kSeedConstant) + "\n");
    constexpr int32_t kCam = 90000007;
    nettest::Listener camera;
    Events events;
    TMedia_Stream_lists list;
    // The hook is in place before the stream is opened, so its thread cannot raise an event that
    // nobody counts.
    list.SetHooks(events.hook(), nullptr);
    list.OpenP2PStream(camera.address(), "admin", kCam, "pw");
    nettest::Peer peer = camera.Accept();
    ASSERT_TRUE(peer.valid());
    P2PReader reader(&peer);

    ASSERT_TRUE(peer.Send(challenge_msg()));
    const std::string login = reader.NextText();
    // The value of cli_id is left unchecked; the fixed prefix and the fields after it are compared
    // instead.
    EXPECT_EQ(login.rfind("login cli_id=", 0), 0u) << login;
    EXPECT_NE(login.find(",cam_user=admin,cam_pass=pw,key=" + kLinkKey + ","), std::string::npos) << login;
    ASSERT_TRUE(peer.Send(text_msg("login_ret success=1,")));
    EXPECT_EQ(reader.NextText(), "stream v=1,a=1,");

    // Type-11 frames are raised as they come (no decoder involved).
    ASSERT_TRUE(peer.Send(media_msg(11, "first") + media_msg(11, "second")));
    // The events come from the stream's thread, so both must have been counted before they are
    // copied and indexed.
    EXPECT_TRUE(nettest::wait_until([&] { return events.count(kStreamEvType11) == 2; }));
    const auto got = events.of(kStreamEvType11);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].cam, kCam);
    EXPECT_EQ(got[1].data, "second");
    EXPECT_EQ(events.count(kStreamEvFrameCount), 2u);

    bool sent = false;
    // WithStream runs the callback before it returns, so the captured flag can be read on the next
    // line.
    list.WithStream(kCam, 0, kModePlay, [&](TMedia_conn_Thread& t) { sent = t.SendCameraText("rs", "i=7,t=0,"); });
    EXPECT_TRUE(sent);
    EXPECT_EQ(reader.NextText(), "rs i=7,t=0,");

    const uint8_t voice[4] = {1, 2, 3, 4};
    list.WithStream(kCam, 0, kModePlay,
                    [&](TMedia_conn_Thread& t) { sent = t.SendUpstreamMedia(15, 0, 0, 0, voice, 4); });
    EXPECT_TRUE(sent);
    const std::optional<Msg> talk = reader.Next();
    ASSERT_TRUE(talk.has_value());
    ASSERT_EQ(talk->kind, kP2PKindMedia);
    // ChainUnscramble works in place, hence a copy of the payload that may be changed.
    std::string block = talk->payload;
    ChainUnscramble(reinterpret_cast<uint8_t*>(block.data()), block.size(), kSeed);
    const auto* h = reinterpret_cast<const uint8_t*>(block.data());
    // An assert, not an expect: the checks below index into the block and need the 8 header bytes,
    // the upstream head and the 4 voice bytes to be there.
    ASSERT_EQ(block.size(), 8u + TMedia_conn_Thread::kUpstreamHead + 4);
    EXPECT_TRUE(IsMediaFrame(h));
    EXPECT_EQ(FrameType(h), 15);
    EXPECT_EQ(static_cast<uint8_t>(block[8]), TMedia_conn_Thread::kUpstreamMark);
    EXPECT_EQ(block.substr(block.size() - 4), std::string("\x01\x02\x03\x04", 4));

    list.CloseStream(kCam, 0, kModePlay);
    EXPECT_EQ(list.Count(), 0u);
    // The count shows that the entry is gone from the list; this shows that the camera's end saw
    // the connection close.
    EXPECT_TRUE(peer.WaitClosed());
}

TEST_F(P2PStream, ServerStreamsTakeNoCameraCommands)
{
    nettest::Listener server;
    TMedia_Stream_lists list;
    list.OpenStream(server.address(), "TOK", kModePlay, 0, 5, "KEY");
    nettest::Peer peer = server.Accept();
    // Starts as true so that the check below proves two things: the callback ran, and the send was
    // refused. Had no stream been found, the flag would still be true.
    bool sent = true;
    list.WithStream(5, 0, kModePlay, [&](TMedia_conn_Thread& t) { sent = t.SendCameraText("rs", "i=5,t=0,"); });
    EXPECT_FALSE(sent);
}

}  // namespace
