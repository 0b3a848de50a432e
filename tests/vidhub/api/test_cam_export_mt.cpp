// The camera agent export: the interface's slots and reference count, and one
// login over 127.0.0.1 on the agent's own thread.
#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "loopback.h"
#include "vidhub_cam.h"
#include "vidhub_intf.h"

namespace {

// Shared by the agent's thread, which appends, and the test thread, which reads; both take the
// lock.
struct Seen {
    std::mutex lock;
    std::vector<int32_t> codes;
    std::vector<void*> users;
};

// Gets its Seen back through the user pointer that the test put into setup.user_data.
void on_event(void* user, int32_t code, const void*, int32_t)
{
    Seen* s = static_cast<Seen*>(user);
    std::lock_guard<std::mutex> lk(s->lock);
    s->codes.push_back(code);
}

TEST(CamExport, AnswersItsIdentifierAndCountsReferences)
{
    ICam_core_intf* cam = nullptr;
    EXPECT_EQ(create_cam_core_intf(&cam), 0);
    ASSERT_NE(cam, nullptr);
    const vidhub_guid iid = VIDHUB_IID_CAM_INTF;
    const vidhub_guid core = VIDHUB_IID_INTF;
    void* out = nullptr;
    EXPECT_EQ(cam->lpVtbl->QueryInterface(cam, &iid, &out), 0);
    EXPECT_EQ(out, cam);
    EXPECT_EQ(cam->lpVtbl->QueryInterface(cam, &vh::kIidUnknown, &out), 0);
    // A refused identifier must also null the out pointer, which still holds the interface from
    // the query before.
    EXPECT_EQ(cam->lpVtbl->QueryInterface(cam, &core, &out), VIDHUB_E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    // Creation holds one reference, the two successful queries add one each and the refused one
    // adds none, so this makes four.
    EXPECT_EQ(cam->lpVtbl->AddRef(cam), 4u);
    // Nothing set up: sends and close do nothing and report 0.
    const TCamFrame frame{{8, 0, 0, 25, 1, 0, 0, 0}, nullptr};
    EXPECT_EQ(cam->lpVtbl->send(cam, VIDHUB_CAM_SEND_FRAME, &frame), 0);
    EXPECT_EQ(cam->lpVtbl->send(cam, VIDHUB_CAM_SEND_RECONNECT, nullptr), 0);
    EXPECT_EQ(cam->lpVtbl->send(cam, 1, nullptr), 0);
    EXPECT_EQ(cam->lpVtbl->close(cam), 0);
    // The four references go one by one: the loop expects 3, 2 and 1, and the last Release below
    // returns 0.
    for (uint32_t left = 3; left > 0; --left)
        EXPECT_EQ(cam->lpVtbl->Release(cam), left);
    EXPECT_EQ(cam->lpVtbl->Release(cam), 0u);
}

TEST(CamExport, LogsInFromItsOwnThreadAndStopsOnClose)
{
    nettest::Listener server;
    // Must outlive the agent, whose thread writes into it until the agent is closed.
    Seen seen;
    TCamSetup setup{};
    std::snprintf(setup.user, sizeof setup.user, "cam7");
    std::snprintf(setup.password, sizeof setup.password, "pw");
    std::snprintf(setup.servers, sizeof setup.servers, "%s", server.address().c_str());
    setup.user_data = &seen;
    setup.callback = &on_event;

    ICam_core_intf* cam = nullptr;
    create_cam_core_intf(&cam);
    ASSERT_NE(cam, nullptr);
    cam->lpVtbl->setup(cam, &setup);
    nettest::Peer peer = server.Accept();
    ASSERT_TRUE(peer.valid());
    peer.Send("a:b:c\n");  // a greeting without scrambling: the login follows at once
    EXPECT_EQ(peer.ReadLine(), "cam_lg u=cam7,p=pw,t=1,s=SN,type=win32,");
    peer.Send("rlg t=T1,r=1,\n");
    EXPECT_EQ(peer.ReadLine(), "cinfo s=,e=,t=wince,sn=,");
    // Both events must be in before close, or the close could overtake the second one and the
    // sequence 1, 4, 2 checked at the end would not be certain.
    EXPECT_TRUE(nettest::wait_until([&] {
        std::lock_guard<std::mutex> lk(seen.lock);
        return seen.codes.size() >= 2;
    }));
    cam->lpVtbl->close(cam);
    // The peer sees the connection end while the test still holds its reference, so it is close,
    // not the final Release, that stops the login.
    EXPECT_TRUE(peer.WaitClosed());
    cam->lpVtbl->Release(cam);
    std::lock_guard<std::mutex> lk(seen.lock);
    EXPECT_EQ(seen.codes, (std::vector<int32_t>{1, 4, 2}));
}

}  // namespace
