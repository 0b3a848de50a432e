// The exports: the default instance and the handle-numbered instances behind
// the C functions of vidhub.h, and the COM-style factory.
#include <atomic>
#include <cstddef>
#include <cstring>
#include <map>
#include <mutex>

#include "ex_funcs.h"
#include "vidhub.h"
#include "vidhub_intf.h"

namespace vh {

namespace {

std::mutex instances_lock;  // guards everything below
// Holds one reference of its own, dropped by vidhub_done or by the unload step.
TVidhub_intf* default_instance = nullptr;
TInitParams default_params{};
// Atomic because relay reads it without taking instances_lock.
std::atomic<vidhub_callback> host_callback{nullptr};
// Owning: one reference each. On the heap and never destroyed, so that the
// unload step (which may run after static destructors) still finds it.
std::map<int32_t, TVidhub_intf*>& handles = *new std::map<int32_t, TVidhub_intf*>;
// Starts at 1 because 0 stands for failure or no instance.
int32_t next_handle = 1;

// The default instance's callback: drops the user value.
void relay(int32_t, int32_t code, void* data, int32_t len)
{
    if (vidhub_callback cb = host_callback.load())
        cb(code, data, len);
}

// The instance of a handle with a reference for the caller, or nullptr.
TVidhub_intf* acquire_handle(int32_t handle)
{
    // The reference is taken under the same lock as the lookup; otherwise a concurrent
    // vidhub_done_ex could destroy the instance between finding it and using it.
    std::lock_guard<std::mutex> g(instances_lock);
    const auto it = handles.find(handle);
    if (it == handles.end())
        return nullptr;
    it->second->AddRef();
    return it->second;
}

// Runs when the library is unloaded or the process exits; the used attribute keeps it although no
// code calls it.
[[gnu::destructor, gnu::used]] void intf_unload()
{
    vidhub_intf_unload();
}

}  // namespace

// Returns a borrowed pointer: no reference is added, so it is valid only as long as another owner
// keeps the instance alive.
TVidhub_intf* vidhub_default_instance()
{
    std::lock_guard<std::mutex> g(instances_lock);
    return default_instance;
}

// Borrowed as well, unlike the result of acquire_handle; the caller must not release it.
TVidhub_intf* vidhub_instance_of_handle(int32_t handle)
{
    std::lock_guard<std::mutex> g(instances_lock);
    const auto it = handles.find(handle);
    return it == handles.end() ? nullptr : it->second;
}

void vidhub_intf_unload()
{
    std::map<int32_t, TVidhub_intf*> all;
    TVidhub_intf* def = nullptr;
    {
        // The globals are emptied under the lock, but the releases wait until it is free: a
        // release waits for the core's threads, and a callback on one of them may be in
        // vidhub_conn, waiting for this lock.
        std::lock_guard<std::mutex> g(instances_lock);
        all.swap(handles);
        def = default_instance;
        default_instance = nullptr;
    }
    for (auto& [h, inst] : all)
        inst->Release();
    if (def)
        def->Release();
}

}  // namespace vh

using vh::TVidhub_intf;

extern "C" VIDHUB_API int32_t vidhub_init(const TInitParams* params)
{
    try {
        TVidhub_intf* inst = nullptr;
        TInitParams copy{};
        {
            std::lock_guard<std::mutex> g(vh::instances_lock);
            if (!vh::default_instance)
                vh::default_instance = new TVidhub_intf;
            inst = vh::default_instance;
            // This extra reference keeps the instance alive through Init even if another thread
            // calls vidhub_done meanwhile.
            inst->AddRef();
            if (params) {
                // Copies the fields before user_value; that one and the callback are replaced
                // below, so the instance calls relay, which forwards to the host's two-part
                // callback without a user argument.
                std::memcpy(&vh::default_params, params, offsetof(TInitParams, user_value));
                vh::host_callback = reinterpret_cast<vidhub_callback>(params->callback);
            }
            vh::default_params.user_value = -1;
            vh::default_params.callback = reinterpret_cast<void*>(&vh::relay);
            // Init reads this local copy after the lock is gone, so another vidhub_init cannot
            // change the record under it.
            copy = vh::default_params;
        }
        // Outside the lock: a host callback running meanwhile may call vidhub_conn.
        inst->Init(&copy);
        inst->Release();
    } catch (...) {
        vh::trace_caught("vidhub_init");
    }
    return 0;
}

namespace {

// Runs one command on an instance the caller holds a reference to, then drops
// that reference; a failing command gives 0.
int32_t conn_and_release(TVidhub_intf* inst, int32_t code, void* data, int32_t len)
{
    if (!inst)
        return 0;
    int32_t result = 0;
    try {
        result = inst->Conn(code, data, len);
    } catch (...) {
        vh::trace_caught("vidhub_conn");
        result = 0;
    }
    // If vidhub_done ran during the command, this is the last reference and the instance is
    // destroyed here.
    inst->Release();
    return result;
}

}  // namespace

extern "C" VIDHUB_API int32_t vidhub_conn(int32_t code, void* data, int32_t len)
{
    TVidhub_intf* inst = nullptr;
    {
        std::lock_guard<std::mutex> g(vh::instances_lock);
        inst = vh::default_instance;
        if (inst)
            inst->AddRef();
    }
    return conn_and_release(inst, code, data, len);
}

extern "C" VIDHUB_API int32_t vidhub_done(void)
{
    TVidhub_intf* inst = nullptr;
    {
        std::lock_guard<std::mutex> g(vh::instances_lock);
        inst = vh::default_instance;
        // Clearing the pointer first makes later commands return 0 and lets the next vidhub_init
        // create a fresh instance, while commands already running finish on their own references.
        vh::default_instance = nullptr;
    }
    if (inst)
        inst->Release();
    return 0;
}

extern "C" VIDHUB_API int32_t vidhub_init_ex(TInitParams* params)
{
    try {
        auto* inst = new TVidhub_intf;
        int32_t handle;
        {
            std::lock_guard<std::mutex> g(vh::instances_lock);
            // Numbers still in the map are skipped, so a live instance never shares its handle.
            do {
                handle = vh::next_handle++;
                if (vh::next_handle <= 0)
                    vh::next_handle = 1;
            } while (vh::handles.count(handle));
            vh::handles[handle] = inst;
        }
        // Must come before Init, which reads user_value: the callbacks then carry the handle as
        // their first argument. A nonzero value chosen by the host is kept.
        if (params && params->user_value == 0)
            params->user_value = handle;
        inst->Init(params);
        return handle;
    } catch (...) {
        vh::trace_caught("vidhub_init_ex");
        return 0;
    }
}

extern "C" VIDHUB_API int32_t vidhub_conn_ex(int32_t handle, int32_t code, void* data, int32_t len)
{
    TVidhub_intf* inst = vh::acquire_handle(handle);
    return conn_and_release(inst, code, data, len);
}

extern "C" VIDHUB_API int32_t vidhub_done_ex(int32_t handle)
{
    if (handle == 0)
        return 0;
    TVidhub_intf* inst = nullptr;
    {
        std::lock_guard<std::mutex> g(vh::instances_lock);
        const auto it = vh::handles.find(handle);
        if (it == vh::handles.end())
            return 0;
        inst = it->second;
        // Once erased, the handle finds nothing, so new commands on it return 0 while the release
        // below waits outside the lock.
        vh::handles.erase(it);
    }
    try {
        inst->Release();
    } catch (...) {
        vh::trace_caught("vidhub_done_ex");
    }
    return 0;
}

extern "C" VIDHUB_API void Create_Vidhub_intf(IVidhub_intf** out)
{
    if (!out)
        return;
    // The object's initial reference passes to the host, whose Release balances it.
    try {
        *out = (new TVidhub_intf)->com();
    } catch (...) {
        vh::trace_caught("Create_Vidhub_intf");
        *out = nullptr;
    }
}
