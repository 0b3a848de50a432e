#include "cli_main_base_unit.h"

#include <vector>

#include "delay_exec.h"
#include "ex_funcs.h"
#include "ext_mem.h"
#include "jov_clock.h"
#include "wire_text.h"

namespace vh {

TCli_conn_base::TCli_conn_base(bool with_worker, TJov_Clock* clock)
    : clock_(clock ? clock : jov_system_clock()), host_folder_(host_folder()),
      worker_(with_worker ? TExThread::create() : nullptr)
{
}

TCli_conn_base::~TCli_conn_base()
{
    Close();
    if (worker_) {
        worker_->set_method(nullptr);
        if (const auto c = CurrentConn())
            c->Wake();
        worker_->stop();  // waits for a pass in progress: `this` is not used after
    }
}

void TCli_conn_base::SetOnEvent(EventHook hook)
{
    std::lock_guard<std::mutex> lk(hook_lock_);
    on_event_ = std::move(hook);
}

void TCli_conn_base::ReportEvent(int32_t code, void* data, int32_t value)
{
    EventHook hook;
    {
        std::lock_guard<std::mutex> lk(hook_lock_);
        hook = on_event_;
    }
    if (hook)
        hook(code, data, value);
}

std::shared_ptr<TExt_cmd_Conn> TCli_conn_base::CurrentConn() const
{
    std::lock_guard<std::mutex> lk(conn_ptr_lock_);
    return conn_;
}

bool TCli_conn_base::IsCurrent(const TExt_TCP_Conn* sender) const
{
    std::lock_guard<std::mutex> lk(conn_ptr_lock_);
    return started_ && conn_.get() == sender;
}

bool TCli_conn_base::InStepOnThisThread() const
{
    return step_thread_.load() == std::this_thread::get_id();
}

bool TCli_conn_base::Connected() const
{
    const auto c = CurrentConn();
    return c && c->Connected();
}

bool TCli_conn_base::ScramblingOn() const
{
    std::lock_guard<std::mutex> lk(key_lock_);
    return scrambling_;
}

std::string TCli_conn_base::SessionKey() const
{
    std::lock_guard<std::mutex> lk(key_lock_);
    return session_key_;
}

std::string TCli_conn_base::SessionToken() const
{
    std::lock_guard<std::mutex> lk(key_lock_);
    return session_token_;
}

void TCli_conn_base::SetSessionToken(std::string token)
{
    std::lock_guard<std::mutex> lk(key_lock_);
    session_token_ = std::move(token);
}

// ---- owner operations ----

void TCli_conn_base::Open(std::string_view address_list, std::string_view user, std::string_view password)
{
    std::lock_guard<std::recursive_mutex> step(step_lock_);
    if (started_)
        return;
    if (worker_)
        worker_->set_method([this](TExThread* self) { WorkerPass(self); });
    user_ = user;
    password_ = password;
    auto c = std::make_shared<TExt_cmd_Conn>(clock_);
    c->SetAddressList(address_list);
    c->on_connected = [this](TExt_TCP_Conn* s) { OnConnConnected(s); };
    c->on_disconnected = [this](TExt_TCP_Conn* s) { OnConnDisconnected(s); };
    c->on_data = [this](TExt_TCP_Conn* s, Tfifo_Mem_stream* buf) { OnConnData(s, buf); };
    c->on_tick = [this](TExt_TCP_Conn*) { DoTick(); };
    closing_ = false;
    if (waits_ == TWaits::on_events)
        c->SetEventWaits(true);
    c->SetActive(true);
    {
        std::lock_guard<std::mutex> lk(conn_ptr_lock_);
        conn_ = std::move(c);
    }
    started_ = true;
    if (worker_)
        worker_->start();  // false when it already runs
}

void TCli_conn_base::ReleaseConn(std::shared_ptr<TExt_cmd_Conn> conn)
{
    // Deactivating reports a loss once (slot 1, code 2) on this thread. Send
    // may still hold a reference; the inactive connection takes no more bytes.
    if (conn)
        conn->SetActive(false);
}

void TCli_conn_base::Close()
{
    if (InStepOnThisThread()) {
        // From inside a notification: the running step still uses the
        // connection, so it is deactivated when the step has returned.
        if (worker_)
            worker_->set_method(nullptr);
        std::lock_guard<std::mutex> lk(conn_ptr_lock_);
        if (conn_)
            retired_.push_back(std::move(conn_));
        started_ = false;
        ready_ = false;
        return;
    }
    closing_ = true;  // ends a handshake wait early
    if (const auto c = CurrentConn()) {
        c->AbortConnect();  // a connect in progress fails at once
        c->Wake();          // and so does a wait
    }
    if (worker_) {
        // A pass that already took the method may still be about to step:
        // let it return before the owner (perhaps a destructor) goes on. The
        // pass takes the step lock, so this waits before taking it.
        worker_->set_method(nullptr);
        worker_->wait_for_pass();
    }
    std::lock_guard<std::recursive_mutex> step(step_lock_);
    std::shared_ptr<TExt_cmd_Conn> c;
    {
        std::lock_guard<std::mutex> lk(conn_ptr_lock_);
        c = std::move(conn_);
    }
    started_ = false;
    ready_ = false;
    ReleaseConn(std::move(c));
    closing_ = false;
}

void TCli_conn_base::Reconnect()
{
    const auto c = CurrentConn();
    if (started_ && c)
        c->ReconnectSoon();
}

void TCli_conn_base::SetAddressList(std::string_view address_list)
{
    if (const auto c = CurrentConn())
        c->SetAddressList(address_list);
}

void TCli_conn_base::Send(const std::string& text, bool scramble)
{
    const auto c = CurrentConn();
    if (!c || !c->Active())
        return;
    trace("upload", "<<<" + text);
    std::string line;
    {
        std::lock_guard<std::mutex> lk(key_lock_);
        line = (scramble && scrambling_) ? scramble_text(text, session_key_) : text;
    }
    c->SendText(line, "\n");
}

// ---- worker ----

void TCli_conn_base::PollStep()
{
    std::lock_guard<std::recursive_mutex> step(step_lock_);
    const std::thread::id outer = step_thread_.load();
    step_thread_ = std::this_thread::get_id();
    ++step_depth_;
    if (started_) {
        if (const auto c = CurrentConn()) {
            try {
                if (Waits(c.get()))
                    c->PollPass(pass_ready_);
                else
                    c->Poll(false);
            } catch (...) {
            }
        }
    }
    if (--step_depth_ > 0) {
        step_thread_ = outer;
        return;
    }
    step_thread_ = std::thread::id{};
    std::vector<std::shared_ptr<TExt_cmd_Conn>> closed;
    closed.swap(retired_);
    for (auto& c : closed)
        ReleaseConn(std::move(c));
}

void TCli_conn_base::WorkerPass(TExThread* self)
{
    const auto c = CurrentConn();
    if (!c || !Waits(c.get())) {
        PollStep();
        ++worker_wakeups_;  // the thread's 1 ms pause ends each pass
        return;
    }
    // Steps and waits follow each other inside one call (the thread's 1 ms
    // pause between calls would delay every message) until Close or the end.
    for (;;) {
        PollStep();
        if (closing_ || !started_ || CurrentConn() != c || self->terminated())
            return;  // the next call finds the new state at once
        pass_ready_ = WaitForWork(*c, TExt_TCP_Conn::kMaxWaitMs);
        ++worker_wakeups_;
        if (closing_ || !started_ || CurrentConn() != c || self->terminated())
            return;
    }
}

std::string TCli_conn_base::AwaitGreeting(TExt_TCP_Conn* sender)
{
    // The server may greet first; otherwise the probe asks it to.
    bool probe_pending = true;
    std::string line;
    if (!Waits(sender)) {
        for (int round = 0; round < kHandshakeRounds; ++round) {
            if (closing_ || !IsCurrent(sender) || !sender->Connected())
                return {};
            clock_->sleep_ms(kHandshakeWaitMs);
            sender->Poll(true);
            line = sender->TakeLine("\n");
            if (!line.empty())
                break;
            if (probe_pending) {
                Send(std::string(kProbeLine), true);
                probe_pending = false;
            }
            clock_->sleep_ms(kHandshakePauseMs);
        }
        return line;
    }
    // Waiting on the socket: the greeting is taken as soon as it is there;
    // the probe goes out when none has come 100 ms after connecting, and the
    // wait ends when the rounds' time (21 x 130 ms) has passed.
    const int64_t start = clock_->now_ms();
    const int64_t probe_at = start + kHandshakeWaitMs;
    const int64_t end_at = start + kHandshakeRounds * (kHandshakeWaitMs + kHandshakePauseMs);
    for (;;) {
        if (closing_ || !IsCurrent(sender) || !sender->Connected())
            return {};
        sender->Poll(true);
        line = sender->TakeLine("\n");
        if (!line.empty())
            return line;
        const int64_t now = clock_->now_ms();
        if (probe_pending && now >= probe_at) {
            Send(std::string(kProbeLine), true);
            probe_pending = false;
        }
        if (now >= end_at)
            return {};
        sender->WaitForWork((probe_pending ? probe_at : end_at) - now);
    }
}

void TCli_conn_base::OnConnConnected(TExt_TCP_Conn* sender)
{
    ready_ = false;
    logged_in_ = false;
    trace("net", "Connected.");
    ReportEvent(kEvConnected, nullptr, 0);

    const std::string line = AwaitGreeting(sender);
    // Lost or closed while waiting: nobody to log in to.
    if (closing_ || !IsCurrent(sender) || !sender->Connected())
        return;
    if (!line.empty()) {
        trace("net", "init Conn param=" + line);
        Handshake(line);
    }
    try {
        DoReady();
    } catch (...) {
    }
    ready_ = true;
    // Lines that came with or right after the greeting need no new bytes to
    // be handled.
    if (IsCurrent(sender))
        OnConnData(sender, sender->ReceiveBuffer());
}

void TCli_conn_base::Handshake(const std::string& line)
{
    const TGreeting g = split_greeting(line);
    if (!g.complete())
        return;  // scrambling and session key stay as they were
    std::string f2;
    {
        std::lock_guard<std::mutex> lk(key_lock_);
        scrambling_ = g.verifies();
        session_key_ = random_digits(kSessionKeyDigits);
        f2 = g.f2;
    }
    // The answer goes out whether or not the check succeeded, never scrambled.
    Send(handshake_answer(f2, SessionKey()), false);
}

void TCli_conn_base::OnConnData(TExt_TCP_Conn* sender, Tfifo_Mem_stream* received)
{
    if (!ready_ || received == nullptr)
        return;  // the bytes wait until the handshake is over
    for (;;) {
        if (closing_ || !IsCurrent(sender))
            return;  // closed by a message: the rest is not ours to handle
        bool scrambling;
        std::string key;
        {
            std::lock_guard<std::mutex> lk(key_lock_);
            scrambling = scrambling_;
            key = session_key_;
        }
        TMessage m;
        const TLine_Result r = take_message(*received, scrambling, key, m);
        if (r == TLine_Result::none)
            return;
        if (r == TLine_Result::overflow) {
            trace("net", "line too long, dropping the connection");
            sender->DropConnection();
            return;
        }
        trace("recv", ">>>" + m.line);
        std::lock_guard<TMessage_Lock> lk(message_lock_);
        try {
            DoMessage(m.word, m.params);
        } catch (...) {
        }
    }
}

void TCli_conn_base::OnConnDisconnected(TExt_TCP_Conn*)
{
    trace("client", "Disconnected.");
    try {
        DoDisconnected();
    } catch (...) {
    }
    ReportEvent(kEvDisconnected, nullptr, 0);
}

void TCli_conn_base::DoTick()
{
    const auto c = CurrentConn();
    if (c && c->Connected() && c->IdleTime() > kKeepAliveIdleMs)
        Send(std::string(kKeepAliveLine), true);
}

}  // namespace vh
