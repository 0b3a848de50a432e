#include "ext_tcp_conn.h"

#include <algorithm>

#include <poll.h>
#include <sys/socket.h>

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
    : clock_(clock ? clock : jov_system_clock()), event_waits_(clock_ == jov_system_clock()),
      recv_buf_(mem_stream_acquire(kBufferCapacity)), send_buf_(mem_stream_acquire(kBufferCapacity))
{
}

TExt_TCP_Conn::~TExt_TCP_Conn()
{
    SetActive(false);
    socket_.reset();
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
        CountdownSet();
        last_poll_ = clock_->now_ms();
        recv_buf_->clear();
        canceller_.Reset();
        active_ = true;
        loss_reported_ = false;
    } else if (!on && active_) {
        connected_ = false;
        countdown_ = 0;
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
    // On events, bytes that have arrived are taken, and a first attempt is
    // made, at once rather than at the next 20 ms heartbeat, whoever polls.
    const bool due = event_waits_ && (active_ && !connected_ ? countdown_ == 0 : SocketReady());
    if (force || now - last_poll_ > kPollIntervalMs || due) {
        last_poll_ = now;
        PollStep();
    }
    EndPoll(now);
}

void TExt_TCP_Conn::EndPoll(int64_t now)
{
    if (now - last_tick_ >= kTickMs) {
        last_tick_ = now;
        NotifyTick();
    }
    if (--poll_depth_ == 0)
        released_.clear();
}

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
    bool got = false;
    int reads = 0;
    budget_used_ = false;
    read_calls_ = 0;
    // Woken by the socket, an event-driven owner takes what it holds without
    // waiting for more.
    const int32_t wait_ms = event_waits_ ? 0 : kReadWaitMs;
    int32_t taken = 0;
    for (; reads < kReadsPerStep && taken < kReadBudget && socket_.get() == s && s->Valid(); ++reads) {
        if (recv_buf_->data_size() > kMaxReceiveBuffered)
            break;  // dropped below, after the consumer had its chance
        ++read_calls_;
        const int32_t room = std::min<int32_t>(read_room_, kReadBudget - taken);
        // Received straight behind the queued bytes; the room not filled is
        // given back at once.
        const int64_t had = recv_buf_->GetSize();
        recv_buf_->SetSize(had + room);
        const bool direct = recv_buf_->GetSize() == had + room;
        if (!direct && read_block_.size() < static_cast<size_t>(room))
            read_block_.resize(room);
        uint8_t* const into = direct ? recv_buf_->data() + had : read_block_.data();
        const int32_t n = s->RecvBufferEx(into, room, wait_ms);
        if (direct)
            recv_buf_->SetSize(had + std::max(n, 0));
        if (n <= 0)
            break;
        if (!direct)
            recv_buf_->Write(read_block_.data(), n);
        // A read that filled its room asks for a larger one next time, up to
        // a block: a slow stream keeps a small buffer, a download a large one.
        if (n == room && room == read_room_)
            read_room_ = std::min(kReadBlock, read_room_ * 2);
        taken += n;
        last_activity_ = clock_->now_ms();
        got = true;
        // A read that left room emptied the socket: an event-driven owner is
        // woken again when more comes.
        if (event_waits_ && n < room)
            break;
    }
    budget_used_ = reads == kReadsPerStep || taken >= kReadBudget;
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
    if (send_piece_.size() < static_cast<size_t>(kSendPiece))
        send_piece_.resize(kSendPiece);
    uint8_t* const piece = send_piece_.data();
    for (;;) {
        int32_t n;
        {
            std::lock_guard<std::mutex> lk(send_lock_);
            n = send_buf_->Read(piece, kSendPiece);
        }
        TTcp_Socket* const s = socket_.get();
        if (n <= 0 || s == nullptr || !s->Valid())
            return;
        // Sent without the lock: the hook may report a loss from inside. The
        // bytes stay at the front until sent, so no direct send overtakes them.
        const int32_t sent = s->SendBuffer(piece, n);
        if (sent <= 0)
            return;
        std::lock_guard<std::mutex> lk(send_lock_);
        send_buf_->consume(sent);
    }
}

void TExt_TCP_Conn::Attempt()
{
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
        if (replaced)
            NextAddress();
        const TAddress to = Address();
        recv_buf_->clear();
        {
            std::lock_guard<std::mutex> lk(send_lock_);
            send_buf_->clear();
        }
        auto fresh = std::make_unique<TTcp_Socket>();
        TTcp_Socket* const s = fresh.get();
        s->SetLinger(true, kLingerMs);
        s->SetBuffers(socket_buffers_);
        s->SetReuseAddress(true);
        s->SetCanceller(&canceller_);
        s->SetBeforeClose([this] {
            std::lock_guard<std::mutex> lk(send_lock_);
            send_fd_ = -1;
        });
        s->SetStatusHook([this, s](TTcp_Socket::TStatus st, const std::string& text) {
            if (st == TTcp_Socket::TStatus::closed) {
                LostHandling();
            } else if (s->Valid() && !starts_with_code(text, kSockErrTimeout) &&
                       !starts_with_code(text, kSockErrPeerClosed)) {
                s->CloseSocket();  // the poll step handles a peer's close itself
            }
        });
        socket_ = std::move(fresh);
        loss_reported_ = false;
        const bool ok = s->Connect(to.host, std::to_string(to.port), connect_timeout_ms_);
        if (ok && socket_.get() == s && s->Valid() && s->LastError() == 0) {
            last_activity_ = clock_->now_ms();
            {
                std::lock_guard<std::mutex> lk(send_lock_);
                send_fd_ = s->fd();
            }
            connected_ = true;
            countdown_ = kCountdownConnected;
            CountdownSet();
            NotifyConnected();
            return;
        }
        LostHandling();
    } catch (...) {
        countdown_ = kCountdownConnected;
        CountdownSet();
        connected_ = false;
    }
}

void TExt_TCP_Conn::LostHandling()
{
    connected_ = false;
    countdown_ = kCountdownLost;
    CountdownSet();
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
    int32_t off = 0;
    {
        std::lock_guard<std::mutex> lk(send_lock_);
        last_activity_ = clock_->now_ms();
        if (send_buf_->data_size() == 0 && send_fd_ >= 0) {
            // Nothing queued before these bytes: the socket takes what it can
            // now; a failure is left to the polling thread's flush.
            const ssize_t k = ::send(send_fd_, data, static_cast<size_t>(len), MSG_NOSIGNAL | MSG_DONTWAIT);
            if (k == len)
                return len;
            off = k > 0 ? static_cast<int32_t>(k) : 0;
        }
        send_buf_->Write(static_cast<const uint8_t*>(data) + off, len - off);
    }
    Wake();  // the polling thread flushes the rest when the socket has room
    return len;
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
    while (!(c >= 1 && c <= kCountdownSoon) && !countdown_.compare_exchange_weak(c, kCountdownSoon)) {
    }
    if (!(c >= 1 && c <= kCountdownSoon))
        CountdownSet();
    Wake();
}

// ---- event-driven owners ----

void TExt_TCP_Conn::CountdownSet()
{
    countdown_set_at_ = clock_->now_ms();
    ++countdown_gen_;
}

void TExt_TCP_Conn::PollPass(bool ready)
{
    ++poll_depth_;
    const int64_t now = clock_->now_ms();
    if (active_ && !connected_) {
        // The countdown's steps are counted as the time they would have taken.
        const uint32_t gen = countdown_gen_;
        if (gen != turns_seen_gen_ || turn_mark_ == 0) {
            turns_seen_gen_ = gen;
            turn_mark_ = countdown_set_at_;
        }
        int32_t c = countdown_;
        const int64_t turns = (now - turn_mark_) / kTurnMs;
        if (c > 0 && turns > 0) {
            const int32_t left = static_cast<int32_t>(std::max<int64_t>(0, c - turns));
            turn_mark_ += std::min<int64_t>(turns, c) * kTurnMs;
            if (countdown_.compare_exchange_strong(c, left))
                c = left;
        }
        if (c <= 0) {
            last_poll_ = now;
            PollStep();
        }
    } else if (ready || now - last_poll_ > kPollIntervalMs) {
        last_poll_ = now;
        PollStep();
    }
    EndPoll(now);
}

int64_t TExt_TCP_Conn::MsToNextDeadline()
{
    const int64_t now = clock_->now_ms();
    int64_t due = last_tick_ + kTickMs - now;
    if (active_ && !connected_) {
        const int32_t c = countdown_;
        const bool counted = countdown_gen_ == turns_seen_gen_ && turn_mark_ != 0;
        const int64_t attempt = c <= 0 ? 0 : (counted ? turn_mark_ : countdown_set_at_.load()) + c * kTurnMs - now;
        due = std::min(due, attempt);
    }
    return std::clamp<int64_t>(due, 0, kMaxWaitMs);
}

bool TExt_TCP_Conn::SocketReady()
{
    short events = 0;
    pollfd p{WaitFd(&events), 0, 0};
    if (p.fd < 0)
        return false;
    p.events = events;
    return ::poll(&p, 1, 0) > 0;
}

int TExt_TCP_Conn::WaitFd(short* events)
{
    TTcp_Socket* const s = socket_.get();
    if (!active_ || !connected_ || s == nullptr || !s->Valid())
        return -1;
    *events = POLLIN;
    if (SendPending() > 0)
        *events |= POLLOUT;
    return s->fd();
}

bool TExt_TCP_Conn::WaitForWork(int64_t max_ms, bool input)
{
    pollfd p[2] = {{wake_.fd(), POLLIN, 0}, {-1, 0, 0}};
    short events = 0;
    const int fd = WaitFd(&events);
    if (!input)
        events &= ~POLLIN;
    p[1] = {events != 0 ? fd : -1, events, 0};
    const int64_t wait = std::clamp<int64_t>(std::min(max_ms, MsToNextDeadline()), 0, kMaxWaitMs);
    const int r = ::poll(p, 2, static_cast<int>(wait));
    ++wakeups_;
    if (r <= 0)
        return false;
    if (p[0].revents != 0)
        wake_.Drain();
    return true;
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
