// A connection base that records what reaches its slots, for the tests of
// the client connection.
#pragma once

#include "cli_main_base_unit.h"

#include "loopback.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace nettest {

// The slots may run on a worker while the test thread asks for results, so the records are guarded
// by m_ and the getters hand out copies taken under the lock.
class Client : public vh::TCli_conn_base {
public:
    struct Sent {
        std::string text;
        bool scramble;
        int64_t at;  // clock time
    };

    Client(bool with_worker, vh::TJov_Clock* clock) : TCli_conn_base(with_worker, clock)
    {
        SetOnEvent([this](int32_t code, void*, int32_t) {
            std::lock_guard<std::mutex> lk(m_);
            events_.push_back(code);
            // The qualified name is needed because the constructor's parameter clock hides the
            // member function.
            if (code == kEvConnected) connected_at_ = TCli_conn_base::clock()->now_ms();
        });
    }
    // Closes while the mutex and the lists still exist; they are destroyed before the base
    // destructor runs.
    ~Client() override { Close(); }

    // Logs the request, not the outcome: a line that the base drops is recorded too. The lock ends
    // before the base is called.
    void Send(const std::string& text, bool scramble) override
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            sent_.push_back({text, scramble, clock()->now_ms()});
        }
        TCli_conn_base::Send(text, scramble);
    }

    std::string login = "cli_lg u=user,p=pw,t=1,s=SN,type=win32,";
    // Runs on the worker inside the message slot, after the message is logged.
    std::function<void(const std::string& word, const std::string& params)> on_message;

    std::vector<int> events()
    {
        std::lock_guard<std::mutex> lk(m_);
        return events_;
    }
    std::vector<std::string> messages()
    {
        std::lock_guard<std::mutex> lk(m_);
        return messages_;
    }
    std::vector<Sent> sent()
    {
        std::lock_guard<std::mutex> lk(m_);
        return sent_;
    }
    int ready_count()
    {
        std::lock_guard<std::mutex> lk(m_);
        return ready_count_;
    }
    int disconnected_count()
    {
        std::lock_guard<std::mutex> lk(m_);
        return disconnected_count_;
    }
    int64_t connected_at()
    {
        std::lock_guard<std::mutex> lk(m_);
        return connected_at_;
    }
    int count_events(int code)
    {
        // events() takes the lock itself, so m_ must not be held here.
        int n = 0;
        for (int e : events())
            n += e == code;
        return n;
    }

protected:
    // The lock is released before Send, which locks m_ again; std::mutex is not recursive.
    void DoReady() override
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            ++ready_count_;
        }
        Send(login, true);
    }
    void DoDisconnected() override
    {
        std::lock_guard<std::mutex> lk(m_);
        ++disconnected_count_;
    }
    // The message is logged first and the hook runs unlocked, so on_message may call the getters
    // or Close. A bare word is logged with nothing behind the bar, as "ping|".
    void DoMessage(const std::string& word, const std::string& params) override
    {
        {
            std::lock_guard<std::mutex> lk(m_);
            messages_.push_back(word + "|" + params);
        }
        if (on_message) on_message(word, params);
    }

private:
    std::mutex m_;
    std::vector<int> events_;
    std::vector<std::string> messages_;
    std::vector<Sent> sent_;
    int ready_count_ = 0;
    int disconnected_count_ = 0;
    int64_t connected_at_ = 0;
};

}  // namespace nettest
