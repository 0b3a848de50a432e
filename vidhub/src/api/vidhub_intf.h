// One core instance (TVidhub_intf): the session it owns, the host callback,
// and the command dispatcher behind vidhub_conn / Conn.
#ifndef VIDHUB_VIDHUB_INTF_H
#define VIDHUB_VIDHUB_INTF_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "cli_main_unit.h"
#include "vidhub.h"

namespace vh {

// IUnknown, which every interface of the core answers as well.
inline constexpr vidhub_guid kIidUnknown = {0x00000000u, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

inline bool same_guid(const vidhub_guid& a, const vidhub_guid& b)
{
    return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3 &&
           std::memcmp(a.data4, b.data4, sizeof a.data4) == 0;
}

class TVidhub_intf {
public:
    // Host addresses in commands 43 and 111 travel as decimal text; blocks
    // longer than this (or negative) are refused.
    static constexpr int64_t kMaxHostBlock = 16 * 1024 * 1024;

    TVidhub_intf();
    ~TVidhub_intf();
    TVidhub_intf(const TVidhub_intf&) = delete;
    TVidhub_intf& operator=(const TVidhub_intf&) = delete;

    // The object as the host sees it; AddRef/Release count references and
    // the last Release deletes the instance.
    IVidhub_intf* com() { return &com_.com; }
    static TVidhub_intf* of(IVidhub_intf* p);
    uint32_t AddRef();
    uint32_t Release();

    void Init(const TInitParams* params);
    int32_t Done();
    int32_t Conn(int32_t code, const void* data, int32_t len);

    // Every session event arrives here (the session's threads).
    void OnSessionEvent(int32_t code, void* data, int32_t len);

    Tcli_conn_main* session() { return session_.get(); }
    const std::string& connect_address() const { return connect_address_; }
    const std::string& user() const { return user_; }
    int32_t port() const { return port_; }
    // Pacing clock for the local players of sessions created after the call
    // (tests and benchmarks); nullptr: the system clock.
    void set_player_clock(TJov_Clock* clock) { player_clock_ = clock; }

    // Makes the sessions of later Inits (tests: a session whose sends are
    // recorded, or with a manual connection clock); empty: the plain session.
    // Process-wide; set it before the instances are made.
    using SessionFactory = std::function<std::unique_ptr<Tcli_conn_main>(TJov_Clock* player_clock)>;
    static void SetSessionFactory(SessionFactory factory);

    // Connect address from a server address and a port.
    static std::string compose_address(const std::string& server, int32_t port);

private:
    int32_t dispatch(int32_t code, const std::string& t, const char* data);

    // What the host points at: the COM layout, then the way back to us.
    struct ComObject {
        IVidhub_intf com;
        TVidhub_intf* owner;
    };
    ComObject com_;
    std::atomic<uint32_t> refs_{1};
    std::unique_ptr<Tcli_conn_main> session_;
    std::string user_, password_, server_;
    int32_t port_ = 0;
    std::string connect_address_;
    TJov_Clock* player_clock_ = nullptr;

    // -- Guarded by callback_lock_: read by the session's threads.
    std::mutex callback_lock_;
    vidhub_callback_ex callback_ = nullptr;
    int32_t user_value_ = 0;
};

// Process-wide state of the library (tests reach it through these).
TVidhub_intf* vidhub_default_instance();
TVidhub_intf* vidhub_instance_of_handle(int32_t handle);
// Library unload: frees every "_ex" instance and releases the default one.
void vidhub_intf_unload();

}  // namespace vh

#endif
