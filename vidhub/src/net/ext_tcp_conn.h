// A polled TCP client connection with an address list, automatic
// reconnection, a receive and a send buffer from the FIFO pool, and four
// notifications: connected, data received, disconnected, once a second.
//
// The owner calls Poll() often from one thread of its choosing (the polling
// thread); every notification runs on that thread, inside Poll(). A poll step
// reads what has arrived, hands it to the data notification and flushes the
// send buffer; when not connected it counts down and then tries again:
// 800 steps after a connection was made, 1,000 after a loss, 10 after
// ReconnectSoon(). Each failed attempt is reported as disconnected once.
//
// An owner on the system clock waits on events instead of calling Poll()
// every few milliseconds: WaitForWork() blocks in poll() on the socket and a
// wake-up descriptor until bytes arrive, bytes are queued that the socket did
// not take at once, or the next deadline (the once-a-second notification, the
// end of the countdown) comes; PollPass() then runs what is due. There the
// countdown is counted in time: one step is kTurnMs, as the 20 ms heartbeat
// gave. Queued bytes go straight to the socket when nothing waits before them.
#ifndef VIDHUB_NET_EXT_TCP_CONN_H
#define VIDHUB_NET_EXT_TCP_CONN_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tcp_socket.h"
#include "wire_text.h"

namespace vh {

class TJov_Clock;
class Tfifo_Mem_stream;

class TExt_TCP_Conn {
public:
    static constexpr int32_t kBufferCapacity = 65536;
    static constexpr int32_t kReadBlock = 256 * 1024;  // the largest read, straight into the receive buffer
    static constexpr int32_t kReadsPerStep = 100;
    // What a step reads at most: the 100 reads of 4,096 bytes that one step
    // took before reads took whole blocks, so one busy connection cannot
    // starve the others polled by the same thread.
    static constexpr int32_t kReadBudget = kReadsPerStep * 4096;
    static constexpr int32_t kReadWaitMs = 2;
    static constexpr int64_t kPollIntervalMs = 20;  // steps are further apart unless forced
    static constexpr int64_t kTickMs = 1000;
    static constexpr int32_t kSendPiece = 65536;  // one send of a flush
    static constexpr int64_t kTurnMs = 21;        // one countdown step of an event-driven owner
    static constexpr int64_t kMaxWaitMs = 1000;   // a wait never outlasts the once-a-second notification
    static constexpr int32_t kCountdownConnected = 800;
    static constexpr int32_t kCountdownLost = 1000;
    static constexpr int32_t kCountdownSoon = 10;
    static constexpr int32_t kCountdownSleepMs = 10;
    static constexpr int32_t kLingerMs = 15;  // rounds down to 0 s: close resets
    static constexpr int32_t kSocketBuffers = 65536;
    // A peer that makes the receive buffer hold more than this, with nobody
    // taking the bytes, is not speaking our protocol: the connection is dropped
    // (and tried again like any lost connection) instead of growing forever.
    static constexpr int32_t kMaxReceiveBuffered = 1 << 20;

    using Notify = std::function<void(TExt_TCP_Conn* sender)>;
    using DataNotify = std::function<void(TExt_TCP_Conn* sender, Tfifo_Mem_stream* received)>;

    // clock: nullptr for the system clock; it must outlive the connection.
    explicit TExt_TCP_Conn(TJov_Clock* clock = nullptr);
    // Deactivates (a connection still up reports its loss once) and gives the
    // buffers back to the pool. A derived class deactivates in its own
    // destructor so that its slots still exist when the loss is reported.
    virtual ~TExt_TCP_Conn();
    TExt_TCP_Conn(const TExt_TCP_Conn&) = delete;
    TExt_TCP_Conn& operator=(const TExt_TCP_Conn&) = delete;

    // Method pointers; when one is set, it replaces the matching slot. Set
    // them before activating.
    Notify on_connected;
    DataNotify on_data;
    Notify on_disconnected;
    Notify on_tick;

    // -- Any thread.
    // Stored; the next activation takes its address from it, and so does the
    // next connection attempt when the list was replaced while active (a
    // redirect followed by ReconnectSoon goes to the new address).
    void SetAddressList(std::string_view text);

    // -- Polling thread only (or while no Poll runs).
    void SetActive(bool on);
    // The heartbeat: a poll step when forced, more than 20 ms after the last
    // one, or (on events) when the socket is ready; the once-a-second
    // notification when 1,000 ms have passed.
    void Poll(bool force);
    // The bytes before the first `delim` in the receive buffer, consumed with
    // the delimiter; empty (nothing consumed) when the delimiter is absent.
    std::string TakeLine(std::string_view delim);
    // Closes the socket now (reported as a loss) and tries again after the
    // usual 1,000 steps: for a peer that breaks the protocol.
    void DropConnection();
    Tfifo_Mem_stream* ReceiveBuffer() { return recv_buf_; }
    int32_t Countdown() const { return countdown_; }
    TAddress Address() const;
    // Connect time-out of each attempt (default 5 s).
    void SetConnectTimeout(int32_t ms) { connect_timeout_ms_ = ms; }
    // Send and receive buffers of the sockets of later attempts (default
    // kSocketBuffers); 0 leaves them to the system, which grows them with a
    // bulk transfer. Before activating.
    void SetSocketBuffers(int32_t bytes) { socket_buffers_ = bytes; }

    // -- Any thread.
    // Sends the bytes now when nothing waits before them and the socket takes
    // them, else queues the rest for the polling thread (woken); the count
    // queued or sent, or 0 (bytes dropped) when not active and connected or
    // when len is 0.
    int32_t SendBytes(const void* data, int32_t len);
    // SendBytes(text + terminator); 0 for an empty result.
    int32_t SendText(std::string_view text, std::string_view terminator);
    // Not connected from now on; the next attempt follows within 10 steps and
    // releases the old socket, which is when the loss is reported.
    void ReconnectSoon();
    // Milliseconds since bytes were last received or queued for sending.
    int64_t IdleTime() const;
    // Cuts a connect in progress short (that attempt fails and is reported);
    // the next SetActive(true) re-arms connecting.
    void AbortConnect() { canceller_.Cancel(); }
    bool Active() const { return active_; }
    bool Connected() const { return connected_; }
    // Bytes waiting in the send buffer.
    int32_t SendPending();
    // The last poll step read its whole budget (kReadBudget), so more bytes are
    // probably waiting: an owner that moves bulk data forces the next step
    // instead of waiting out the 20 ms heartbeat.
    bool ReadBudgetUsed() const { return budget_used_; }

    // -- Event-driven owners (system clock by default; see the top).
    // Steps when `ready` (the wait found work) or when the heartbeat is due,
    // counts the countdown in time and gives the once-a-second notification.
    void PollPass(bool ready);
    // Milliseconds until the next deadline of PollPass (0: due now).
    int64_t MsToNextDeadline();
    // Blocks until the socket is ready, Wake() or the next deadline, at most
    // max_ms; true when it ended for the socket or a wake-up. input false: the
    // bytes that arrive do not end the wait (an owner that reads them at
    // its own deadline); room for queued bytes still does.
    bool WaitForWork(int64_t max_ms, bool input = true);
    // The descriptor and events an owner that waits on many connections at
    // once adds to its poll set: -1 when not connected.
    int WaitFd(short* events);
    bool EventWaits() const { return event_waits_; }
    void SetEventWaits(bool on) { event_waits_ = on; }
    // Blocks read with the last step's reads, and waits that returned.
    int64_t ReadCalls() const { return read_calls_; }
    int64_t Wakeups() const { return wakeups_; }

    // -- Any thread: ends a WaitForWork in progress (or the next one) at once.
    void Wake() { wake_.Signal(); }
    int WakeFd() const { return wake_.fd(); }

protected:
    // Slots, called only when the matching method pointer is not set.
    virtual void DoConnected() {}
    virtual void DoData(Tfifo_Mem_stream* /*received*/) {}
    virtual void DoDisconnected() {}
    virtual void DoTick() {}

    TJov_Clock* clock() const { return clock_; }

private:
    void PollStep();
    // The end of a poll (either kind): the once-a-second tick when due, and
    // what was released during the outermost poll goes.
    void EndPoll(int64_t now);
    // Connected and the socket has bytes (or room for queued ones) now.
    bool SocketReady();
    // The countdown was set anew now: an event-driven owner counts from here.
    void CountdownSet();
    void Attempt();
    void LostHandling();
    void ReleaseSocket();
    void Flush();
    void NextAddress();
    void NotifyConnected();
    void NotifyData();
    void NotifyDisconnected();
    void NotifyTick();

    TJov_Clock* clock_;
    TSocket_Canceller canceller_;
    TWake_Fd wake_;
    bool event_waits_;

    // -- Polling thread.
    std::vector<uint8_t> read_block_;  // only when the receive buffer cannot grow
    int32_t read_room_ = 65536;        // the next read's size, doubled up to kReadBlock
    std::unique_ptr<TTcp_Socket> socket_;
    // Released sockets stay allocated until the outermost Poll returns: a
    // notification may release the socket whose call is still on the stack.
    std::vector<std::unique_ptr<TTcp_Socket>> released_;
    int poll_depth_ = 0;
    int64_t last_poll_ = 0;
    int64_t last_tick_ = 0;
    int64_t turn_mark_ = 0;        // time the countdown was last counted down to
    uint32_t turns_seen_gen_ = 0;  // countdown_gen_ when turn_mark_ was set
    std::atomic<int64_t> read_calls_{0};
    std::atomic<int64_t> wakeups_{0};

    // -- Guarded by addr_lock_.
    mutable std::mutex addr_lock_;
    TAddress_List addresses_;
    TAddress address_{"", kDefaultPort};
    bool list_replaced_ = false;  // since the address was last chosen
    Tfifo_Mem_stream* recv_buf_;
    bool loss_reported_ = false;
    int32_t connect_timeout_ms_ = kConnectTimeoutMs;
    int32_t socket_buffers_ = kSocketBuffers;

    // -- Any thread.
    std::atomic<bool> active_{false};
    std::atomic<bool> connected_{false};
    std::atomic<int32_t> countdown_{0};
    std::atomic<uint32_t> countdown_gen_{0};  // bumped whenever the countdown is set anew
    std::atomic<int64_t> countdown_set_at_{0};
    std::atomic<int64_t> last_activity_{0};
    std::atomic<bool> budget_used_{false};

    // -- Guarded by send_lock_: appends come from any thread, the polling
    // thread removes what it has sent from the front.
    std::mutex send_lock_;
    Tfifo_Mem_stream* send_buf_;
    int send_fd_ = -1;  // the connected descriptor, forgotten before it closes
    std::vector<uint8_t> send_piece_;
};

// The connection of the text command protocol.
class TExt_cmd_Conn : public TExt_TCP_Conn {
public:
    using TExt_TCP_Conn::TExt_TCP_Conn;
};

}  // namespace vh

#endif
