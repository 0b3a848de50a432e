// The client side of the text command protocol: one TExt_cmd_Conn polled by
// a worker thread, the greeting handshake that may switch scrambling on, one
// message per line dispatched as (command word, parameters), the keep-alive,
// and status reports to the owner. The server session and the camera agent
// derive from it and fill the slots.
//
// Threads: the worker (or, without one, whoever calls PollStep) runs every
// poll step and therefore every notification and slot, message handling
// under the message lock. Send may be called from any thread; Open, Close and
// Reconnect from the owner's thread or from inside a notification.
//
// On the system clock the worker blocks in poll() between passes (see
// TExt_TCP_Conn::WaitForWork) and the handshake waits on the socket, so a
// greeting is answered as soon as it comes; with another clock the worker
// steps every 1 ms and the handshake sleeps its rounds, in that clock's time.
#ifndef VIDHUB_NET_CLI_MAIN_BASE_UNIT_H
#define VIDHUB_NET_CLI_MAIN_BASE_UNIT_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "ext_tcp_conn.h"
#include "message_lock.h"

namespace vh {

class TExThread;
class TJov_Clock;

class TCli_conn_base {
public:
    static constexpr int32_t kEvConnected = 1;
    static constexpr int32_t kEvDisconnected = 2;
    static constexpr int kHandshakeRounds = 21;
    static constexpr int kHandshakeWaitMs = 100;  // before each look for the greeting
    static constexpr int kHandshakePauseMs = 30;  // after it
    static constexpr int64_t kKeepAliveIdleMs = 25000;

    // Status reports (code, pointer, integer); called on the worker, and on
    // the thread that calls Close when the link goes down there.
    using EventHook = std::function<void(int32_t code, void* data, int32_t value)>;

    // with_worker: a worker thread polls once Open has run; without one the
    // owner calls PollStep() itself (tests do). clock: nullptr for the system
    // clock; it must outlive this object.
    explicit TCli_conn_base(bool with_worker, TJov_Clock* clock = nullptr);
    // Close(), then ends the worker. A derived class calls Close() in its own
    // destructor so that its slots still exist when the loss is reported.
    // Never destroy the object from inside one of its notifications.
    virtual ~TCli_conn_base();
    TCli_conn_base(const TCli_conn_base&) = delete;
    TCli_conn_base& operator=(const TCli_conn_base&) = delete;

    // Connects to the address list and keeps reconnecting until Close.
    // Nothing when already started.
    void Open(std::string_view address_list, std::string_view user, std::string_view password);
    // Stops the link; Open may be called again. From another thread it waits
    // for a running poll step (a connect in progress is cut short); from
    // inside a notification it takes effect when the running step returns.
    // Do not call it from another thread while holding the message lock (the
    // running step may be waiting for that lock).
    void Close();
    // When started: reconnect within 10 poll steps (the loss is reported then).
    void Reconnect();
    // The list used from the next activation; with Reconnect, for redirects.
    void SetAddressList(std::string_view address_list);
    // Slot 3: one line to the peer, scrambled when requested and scrambling is
    // on. Dropped while not connected. Any thread; order kept per thread.
    virtual void Send(const std::string& text, bool scramble);
    // Slot 5: one poll of the connection; the worker calls it between its
    // waits (every 1 ms when it does not wait on events).
    virtual void PollStep();
    // How the worker and the handshake wait; set before Open. by_clock: on
    // events with the system clock, in steps with any other. in_steps: every
    // 1 ms whatever the clock; on_events lets a test wait on events in a
    // clock of its own.
    enum class TWaits { by_clock, on_events, in_steps };
    void SetWorkerWaits(TWaits how) { waits_ = how; }
    TWaits WorkerWaits() const { return waits_; }
    // Times the worker woke: waits that ended, or passes when it steps; for
    // tests that count them.
    int64_t WorkerWakeups() const { return worker_wakeups_; }

    void SetOnEvent(EventHook hook);

    bool Started() const { return started_; }
    bool Ready() const { return ready_; }
    bool ScramblingOn() const;
    std::string SessionKey() const;
    // True once the connection has been made and not lost or closed since.
    bool Connected() const;
    const std::string& HostFolder() const { return host_folder_; }
    const std::string& UserName() const { return user_; }
    const std::string& Password() const { return password_; }
    // Set by the session.
    bool LoggedIn() const { return logged_in_; }
    void SetLoggedIn(bool on) { logged_in_ = on; }
    std::string SessionToken() const;
    void SetSessionToken(std::string token);
    // Held while a received message is handled (see TMessage_Lock for work
    // that must run once it is released).
    TMessage_Lock& MessageLock() { return message_lock_; }

protected:
    // Slot 0: the handshake is over (the session logs in here).
    virtual void DoReady() {}
    // Slot 1: the connection was lost or closed (the session cleans up).
    virtual void DoDisconnected() {}
    // Slot 2: one received message, under the message lock.
    virtual void DoMessage(const std::string& /*word*/, const std::string& /*params*/) {}
    // Slot 4: once a second; sends the keep-alive after 25 s without traffic.
    virtual void DoTick();

    // The worker's wait between passes on events (see TExt_TCP_Conn::WaitForWork):
    // true when it ended for the connection's socket or a wake-up. A derived
    // class that steps more connections in PollStep waits on theirs too.
    virtual bool WaitForWork(TExt_cmd_Conn& conn, int64_t max_ms) { return conn.WaitForWork(max_ms); }

    void ReportEvent(int32_t code, void* data, int32_t value);
    TJov_Clock* clock() const { return clock_; }

private:
    void OnConnConnected(TExt_TCP_Conn* sender);
    void OnConnData(TExt_TCP_Conn* sender, Tfifo_Mem_stream* received);
    void OnConnDisconnected(TExt_TCP_Conn* sender);
    void Handshake(const std::string& line);
    // The connection's poll steps may still call back: sender is current.
    bool IsCurrent(const TExt_TCP_Conn* sender) const;
    std::shared_ptr<TExt_cmd_Conn> CurrentConn() const;
    // Takes the connection away (started = false) and deactivates it.
    void ReleaseConn(std::shared_ptr<TExt_cmd_Conn> conn);
    bool InStepOnThisThread() const;
    // The worker's method: a step, then (waiting on events) a wait.
    void WorkerPass(TExThread* self);
    // The greeting wait: the first line, or empty after the probe and the rounds.
    std::string AwaitGreeting(TExt_TCP_Conn* sender);
    bool Waits(const TExt_TCP_Conn* conn) const { return waits_ != TWaits::in_steps && conn->EventWaits(); }

    TJov_Clock* const clock_;
    const std::string host_folder_;
    std::shared_ptr<TExThread> worker_;

    // Serialises poll steps with Open, Close and Reconnect from other threads.
    std::recursive_mutex step_lock_;
    std::atomic<std::thread::id> step_thread_{};  // thread inside a step
    int step_depth_ = 0;
    std::vector<std::shared_ptr<TExt_cmd_Conn>> retired_;  // closed from inside a step

    // -- Guarded by conn_ptr_lock_ (read by Send from any thread).
    mutable std::mutex conn_ptr_lock_;
    std::shared_ptr<TExt_cmd_Conn> conn_;

    TWaits waits_ = TWaits::by_clock;
    bool pass_ready_ = false;  // worker: the last wait ended for work, not a deadline
    std::atomic<int64_t> worker_wakeups_{0};
    std::atomic<bool> started_{false};
    std::atomic<bool> closing_{false};  // ends a handshake wait early
    std::atomic<bool> ready_{false};
    std::atomic<bool> logged_in_{false};
    std::string user_, password_;

    // -- Guarded by key_lock_: set by the handshake, read by Send.
    mutable std::mutex key_lock_;
    bool scrambling_ = false;
    std::string session_key_;
    std::string session_token_;

    TMessage_Lock message_lock_;
    std::mutex hook_lock_;
    EventHook on_event_;
};

}  // namespace vh

#endif
