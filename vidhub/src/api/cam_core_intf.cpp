// The camera agent export: a Tcam_conn_main with its own worker behind the
// reference-counted interface of vidhub_cam.h.
#include <atomic>
#include <memory>

#include "cam_main_unit.h"
#include "ex_funcs.h"
#include "vidhub_cam.h"
#include "vidhub_intf.h"

namespace vh {

namespace {

constexpr vidhub_guid kIidCamIntf = VIDHUB_IID_CAM_INTF;

// The interface record first, so that the host's pointer is the object's.
// The last Release destroys the agent, which stops its worker: never from
// inside the agent callback.
struct TCam_core_intf {
    ICam_core_intf com;
    std::atomic<uint32_t> refs{1};
    std::unique_ptr<Tcam_conn_main> agent;
};
static_assert(offsetof(TCam_core_intf, com) == 0);

TCam_core_intf* of(ICam_core_intf* self)
{
    return reinterpret_cast<TCam_core_intf*>(self);
}

int32_t cam_query(ICam_core_intf* self, const vidhub_guid* iid, void** out)
{
    if (!out)
        return VIDHUB_E_NOINTERFACE;
    if (self && iid && (same_guid(*iid, kIidCamIntf) || same_guid(*iid, kIidUnknown))) {
        ++of(self)->refs;
        *out = self;
        return 0;
    }
    *out = nullptr;
    return VIDHUB_E_NOINTERFACE;
}

uint32_t cam_addref(ICam_core_intf* self)
{
    return ++of(self)->refs;
}

uint32_t cam_release(ICam_core_intf* self)
{
    TCam_core_intf* const obj = of(self);
    const uint32_t left = --obj->refs;
    if (left == 0)
        delete obj;
    return left;
}

int32_t cam_setup(ICam_core_intf* self, const TCamSetup* setup)
{
    if (!self || !setup)
        return 0;
    try {
        of(self)->agent->Setup(*setup);
    } catch (...) {
        trace_caught("cam setup");
    }
    return 0;
}

int32_t cam_send(ICam_core_intf* self, int32_t kind, const void* data)
{
    if (!self)
        return 0;
    try {
        return of(self)->agent->SendKind(kind, data);
    } catch (...) {
        trace_caught("cam send");
        return 0;
    }
}

int32_t cam_close(ICam_core_intf* self)
{
    if (self)
        of(self)->agent->CloseAgent();
    return 0;
}

const ICam_core_intfVtbl kCamVtbl = {cam_query, cam_addref, cam_release, cam_setup, cam_send, cam_close};

}  // namespace

}  // namespace vh

extern "C" VIDHUB_API int32_t create_cam_core_intf(ICam_core_intf** out)
{
    if (!out)
        return 0;
    try {
        auto obj = std::make_unique<vh::TCam_core_intf>();
        obj->com.lpVtbl = &vh::kCamVtbl;
        obj->agent = std::make_unique<vh::Tcam_conn_main>(true);
        obj->agent->SetIdentity(&obj->com);
        *out = &obj.release()->com;
    } catch (...) {
        vh::trace_caught("create_cam_core_intf");
        *out = nullptr;
    }
    return 0;
}
