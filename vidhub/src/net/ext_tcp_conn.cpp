/*
 * Drives one client socket as a small state machine advanced by Poll: a step either counts down
 * and connects, or reads, notifies and flushes. Losses meet in LostHandling, reached mostly
 * through the socket's status hook, so closing a socket is how the code reports a disconnect.
 * Notifications run in the middle of a step and may poll again, drop or deactivate the connection,
 * so the step compares socket_ with its own pointer after calls that can lead there. Other threads
 * touch only the atomics, the address list and the send buffer.
 */
#include "ext_tcp_conn.h"

#include "ext_mem.h"
#include "jov_clock.h"

namespace vh {

namespace {

// Swallows exceptions so that a throwing handler cannot skip the bookkeeping that follows, such as
// lowering poll_depth_ in Poll.
template <class F>
void guarded(F&& f)
{
    try {
        f();
    } catch (...) {
    }
}

// The comma is part of the match, so code 100 fits "100,text" but not "1001,text".
bool starts_with_code(const std::string& text, int32_t code)
{
    const std::string prefix = std::to_string(code) + ",";
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

TExt_TCP_Conn::TExt_TCP_Conn(TJov_Clock* clock)
    : clock_(clock ? clock : jov_system_clock()), recv_buf_(mem_stream_acquire(kBufferCapacity)),
      send_buf_(mem_stream_acquire(kBufferCapacity))
{
}

// Deactivation comes first because its loss notification may still use the receive buffer; the
// pool's buffers go back last.
TExt_TCP_Conn::~TExt_TCP_Conn()
{
    SetActive(false);
    released_.clear();
    mem_stream_release(recv_buf_);
    mem_stream_release(send_buf_);
}

void TExt_TCP_Conn::SetAddressList(std::string_view text)
{
    std::lock_guard<std::mutex> lk(addr_lock_);
    addresses_.SetAddressList(text);
    list_replaced_ = true;
}

void TExt_TCP_Conn::NextAddress()
{
    std::lock_guard<std::mutex> lk(addr_lock_);
    addresses_.Next(address_);
    list_replaced_ = false;
}

TAddress TExt_TCP_Conn::Address() const
{
    std::lock_guard<std::mutex> lk(addr_lock_);
    return address_;
}

void TExt_TCP_Conn::SetActive(bool on)
{
    if (on && !active_) {
        // Released first: releasing reports a loss and sets the long countdown,
        // and the first attempt must come at the next step.
        ReleaseSocket();
        NextAddress();
        connected_ = false;
        countdown_ = 0;
        // An unforced Poll therefore makes its first attempt only after more than 20 ms.
        last_poll_ = clock_->now_ms();
        recv_buf_->clear();
        // A cancel from AbortConnect lasts until here.
        canceller_.Reset();
        active_ = true;
        loss_reported_ = false;
    } else if (!on && active_) {
        connected_ = false;
        countdown_ = 0;
        // Cleared before the release, so anything the loss handler tries to send is refused.
        active_ = false;
        ReleaseSocket();  // an open socket reports its loss once
    }
    if (poll_depth_ == 0)
        released_.clear();
}

void TExt_TCP_Conn::Poll(bool force)
{
    ++poll_depth_;
    const int64_t now = clock_->now_ms();
    if (force || now - last_poll_ > kPollIntervalMs) {
        last_poll_ = now;
        PollStep();
    }
    // `now` predates the step: if a nested Poll has ticked meanwhile, the difference is about zero
    // or negative and no second tick follows.
    if (now - last_tick_ >= kTickMs) {
        last_tick_ = now;
        NotifyTick();
    }
    if (--poll_depth_ == 0)
        released_.clear();
}

// Pointer comparison identifies the socket reliably because released ones stay allocated during
// Poll, so a new one cannot reuse the address.
void TExt_TCP_Conn::PollStep()
{
    if (!active_)
        return;
    if (!connected_) {
        Attempt();
        return;
    }
    TTcp_Socket* const s = socket_.get();
    if (s == nullptr)
        return;
    if (read_block_.size() < static_cast<size_t>(kReadBlock))
        read_block_.resize(kReadBlock);
    bool got = false;
    int reads = 0;
    budget_used_ = false;
    // At most 100 reads of 4,096 bytes, 409,600 in all, so a fast peer cannot keep a step from
    // reaching the flush.
    for (; reads < kReadsPerStep && socket_.get() == s && s->Valid(); ++reads) {
        if (recv_buf_->data_size() > kMaxReceiveBuffered)
            break;  // dropped below, after the consumer had its chance
        const int32_t n = s->RecvBufferEx(read_block_.data(), static_cast<int32_t>(read_block_.size()), kReadWaitMs);
        if (n <= 0)
            break;
        recv_buf_->Write(read_block_.data(), n);
        last_activity_ = clock_->now_ms();
        got = true;
    }
    budget_used_ = reads == kReadsPerStep;
    if (socket_.get() != s)
        return;  // released by a notification of the status hook
    const int32_t err = s->LastError();
    if (err == kSockErrPeerClosed) {
        // What the peer sent before closing is still its message (a refusal
        // followed by the close, say): hand it over, then report the loss.
        if (got && s->Valid())
            NotifyData();
        if (socket_.get() == s)
            s->CloseSocket();
        return;
    }
    // A time-out only means that nothing arrived within the 2 ms wait.
    if (err != 0 && err != kSockErrTimeout)
        s->CloseSocket();
    if (socket_.get() != s || !s->Valid())
        return;
    if (got)
        NotifyData();
    if (socket_.get() != s || !s->Valid())
        return;
    guarded([&] { Flush(); });
    if (socket_.get() == s && s->Valid() && recv_buf_->data_size() > kMaxReceiveBuffered)
        s->CloseSocket();
}

void TExt_TCP_Conn::Flush()
{
    uint8_t piece[kSendPiece];
    for (;;) {
        int32_t n;
        {
            std::lock_guard<std::mutex> lk(send_lock_);
            // The bytes stay queued until consume: if 500 of 1,300 go out, the next round starts
            // with byte 501. Other threads only append, so the front does not shift meanwhile.
            n = send_buf_->Read(piece, kSendPiece);
        }
        TTcp_Socket* const s = socket_.get();
        if (n <= 0 || s == nullptr || !s->Valid())
            return;
        // Sent without the lock: the hook may report a loss from inside.
        const int32_t sent = s->SendBuffer(piece, n);
        if (sent <= 0)
            return;
        std::lock_guard<std::mutex> lk(send_lock_);
        send_buf_->consume(sent);
    }
}

void TExt_TCP_Conn::Attempt()
{
    // The step that takes the count from 1 to 0 still only waits; the connect comes with the next
    // one.
    if (countdown_ > 0) {
        --countdown_;
        clock_->sleep_ms(kCountdownSleepMs);
        return;
    }
    try {
        ReleaseSocket();
        bool replaced;
        {
            std::lock_guard<std::mutex> lk(addr_lock_);
            replaced = list_replaced_;
        }
        // A plain retry keeps its address. The flag was copied out first because NextAddress takes
        // the same non-recursive lock.
        if (replaced)
            NextAddress();
        const TAddress to = Address();
        // Half a line from the old connection, or text queued for it, must not run into the new
        // one.
        recv_buf_->clear();
        {
            std::lock_guard<std::mutex> lk(send_lock_);
            send_buf_->clear();
        }
        auto fresh = std::make_unique<TTcp_Socket>();
        TTcp_Socket* const s = fresh.get();
        s->SetLinger(true, kLingerMs);
        s->SetBuffers(kSocketBuffers);
        s->SetReuseAddress(true);
        s->SetCanceller(&canceller_);
        s->SetStatusHook([this, s](TTcp_Socket::TStatus st, const std::string& text) {
            if (st == TTcp_Socket::TStatus::closed) {
                LostHandling();
            } else if (s->Valid() && !starts_with_code(text, kSockErrTimeout) &&
                       !starts_with_code(text, kSockErrPeerClosed)) {
                s->CloseSocket();  // the poll step handles a peer's close itself
            }
        });
        socket_ = std::move(fresh);
        // Re-armed after the old socket's release and before Connect, so this attempt's failure
        // gets its own single report.
        loss_reported_ = false;
        const bool ok = s->Connect(to.host, std::to_string(to.port), connect_timeout_ms_);
        if (ok && socket_.get() == s && s->Valid() && s->LastError() == 0) {
            last_activity_ = clock_->now_ms();
            // Set before the notification, whose handler may already send and poll; a nested step
            // would otherwise go to Attempt instead of reading.
            connected_ = true;
            countdown_ = kCountdownConnected;
            NotifyConnected();
            return;
        }
        LostHandling();
    } catch (...) {
        countdown_ = kCountdownConnected;
        connected_ = false;
    }
}

// May run twice for one failure, from the hook and from Attempt; the flag keeps the report single
// while the countdown restarts.
void TExt_TCP_Conn::LostHandling()
{
    connected_ = false;
    countdown_ = kCountdownLost;
    if (!loss_reported_) {
        loss_reported_ = true;
        NotifyDisconnected();
    }
}

void TExt_TCP_Conn::ReleaseSocket()
{
    if (!socket_)
        return;
    // Moved out before closing, so socket_ is already null when the loss handler runs and a nested
    // release returns at once.
    released_.push_back(std::move(socket_));
    released_.back()->CloseSocket();  // reports the loss through the hook
}

void TExt_TCP_Conn::DropConnection()
{
    if (socket_ && socket_->Valid())
        socket_->CloseSocket();
}

// A delimiter at the very front also gives an empty result, but is consumed.
std::string TExt_TCP_Conn::TakeLine(std::string_view delim)
{
    std::string out;
    if (recv_buf_->find(delim, 0) < 0)
        return out;
    recv_buf_->read_until(delim, 0, out);
    return out;
}

int32_t TExt_TCP_Conn::SendBytes(const void* data, int32_t len)
{
    if (data == nullptr || len <= 0 || !active_ || !connected_)
        return 0;
    std::lock_guard<std::mutex> lk(send_lock_);
    const int32_t n = send_buf_->Write(data, len);
    last_activity_ = clock_->now_ms();
    return n;
}

int32_t TExt_TCP_Conn::SendText(std::string_view text, std::string_view terminator)
{
    // Joined first so that text and terminator enter the buffer in one write, with no other
    // thread's bytes between them.
    std::string all(text);
    all += terminator;
    if (all.empty())
        return 0;
    return SendBytes(all.data(), static_cast<int32_t>(all.size()));
}

int32_t TExt_TCP_Conn::SendPending()
{
    std::lock_guard<std::mutex> lk(send_lock_);
    return send_buf_->data_size();
}

void TExt_TCP_Conn::ReconnectSoon()
{
    connected_ = false;
    int32_t c = countdown_;
    // 800 or 0 becomes 10, while 7 stays 7, so repeated calls cannot postpone the attempt. A
    // failed exchange reloads c, which picks up a concurrent decrement.
    while (!(c >= 1 && c <= kCountdownSoon) && !countdown_.compare_exchange_weak(c, kCountdownSoon)) {
    }
}

int64_t TExt_TCP_Conn::IdleTime() const
{
    return clock_->now_ms() - last_activity_;
}

void TExt_TCP_Conn::NotifyConnected()
{
    guarded([&] {
        if (on_connected)
            on_connected(this);
        else
            DoConnected();
    });
}

// Bytes the handler leaves stay buffered, and it is called again only when more arrive.
void TExt_TCP_Conn::NotifyData()
{
    guarded([&] {
        if (on_data)
            on_data(this, recv_buf_);
        else
            DoData(recv_buf_);
    });
}

void TExt_TCP_Conn::NotifyDisconnected()
{
    guarded([&] {
        if (on_disconnected)
            on_disconnected(this);
        else
            DoDisconnected();
    });
}

void TExt_TCP_Conn::NotifyTick()
{
    guarded([&] {
        if (on_tick)
            on_tick(this);
        else
            DoTick();
    });
}

}  // namespace vh
