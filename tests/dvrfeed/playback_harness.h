// Drives a playback state through the exports with the playback thread on a
// virtual clock: every 1 ms sleep of the thread advances virtual time at once,
// scripted commands run at given virtual times, and every report is logged
// with its virtual time and the identity of the frame it points to.
#pragma once

#include "playback_state.h"
#include "rec_fixture.h"
#include "reports.h"

#include "paramstr.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace dvr::test {

// Virtual milliseconds; only the playback thread moves them while it runs.
class VirtualClock final : public feed::Clock {
public:
    std::uint64_t now_ms() override { return now; }
    void sleep_ms(unsigned ms) override
    {
        now += ms;
        if (on_sleep)
            on_sleep(now);
    }
    std::uint64_t now = 0;
    std::function<void(std::uint64_t)> on_sleep;
};

struct Entry {
    std::uint64_t t;
    int code;
    std::string text; // addresses replaced by the label of the frame they point to
};

class Playback {
public:
    Playback()
    {
        current() = this;
        state_ = feed::create_state(&Playback::on_report, clock_);
    }
    ~Playback()
    {
        common_interface_cmd(state_, DVR_CMD_STOP, nullptr, 0);
        common_interface_destroy(state_);
        current() = nullptr;
    }
    feed::playback_state &state() { return *state_; }

    int cmd(int code, const std::string &text = "")
    {
        std::vector<char> buf(text.begin(), text.end());
        buf.resize(std::max<std::size_t>(buf.size() + 1, 256), 0);
        const int r = common_interface_cmd(state_, code, buf.data(), 0);
        last_reply_ = buf.data();
        return r;
    }
    int open(const fs::path &file)
    {
        std::vector<char> t = open_text(file);
        const int r = common_interface_cmd(state_, DVR_CMD_OPEN, t.data(), 0);
        last_reply_ = t.data();
        return r;
    }
    const std::string &last_reply() const { return last_reply_; }

    // Commands run on the playback thread when virtual time reaches `t`.
    void at(std::uint64_t t, int code, std::string text = "")
    {
        script_.emplace(t, [this, code, text] {
            std::vector<char> buf(text.begin(), text.end());
            buf.resize(buf.size() + 64, 0);
            common_interface_cmd(state_, code, buf.data(), 0); // the reply stays with this thread
        });
    }

    // Runs a command on the playback thread once, right after the first report
    // for which `when` holds (clips run without sleeping, so virtual time
    // cannot place a command inside them). Its result goes to `result`.
    void on(std::function<bool(const Entry &)> when, int code, std::string text, int *result = nullptr)
    {
        on(std::move(when), [this, code, text, result] {
            std::vector<char> buf(text.begin(), text.end());
            buf.resize(buf.size() + 64, 0);
            const int r = common_interface_cmd(state_, code, buf.data(), 0);
            if (result)
                *result = r;
        });
    }
    void on(std::function<bool(const Entry &)> when, std::function<void()> action)
    {
        triggers_.push_back({std::move(when), std::move(action)});
    }

    // The playback thread stalls (a stopped process, a busy disk) when virtual
    // time reaches `t`: the clock jumps `ms` further within that one sleep.
    void stall(std::uint64_t t, std::uint64_t ms)
    {
        script_.emplace(t, [this, ms] { clock_.now += ms; });
    }

    // Starts playback with the "numfileid" text and lets it run until `until`
    // holds for a report (or virtual time passes `limit_ms`); then stops it.
    // Reports of the pass in which `until` held are logged too.
    void run(const std::string &start_text, std::function<bool(const Entry &)> until, std::uint64_t limit_ms = 60000)
    {
        until_ = std::move(until);
        finished_ = false;
        limit_ = clock_.now + limit_ms;
        clock_.on_sleep = [this](std::uint64_t t) {
            while (!script_.empty() && script_.begin()->first <= t) {
                auto f = script_.begin()->second;
                script_.erase(script_.begin());
                f();
            }
            if (t > limit_ && !finished_) {
                timed_out = true;
                finish();
            }
        };
        ASSERT_EQ(cmd(DVR_CMD_START, start_text), 1);
        {
            std::unique_lock lock(mutex_);
            done_.wait(lock, [this] { return finished_flag_; });
            finished_flag_ = false;
        }
        EXPECT_EQ(cmd(DVR_CMD_STOP), 1);
        clock_.on_sleep = nullptr;
    }

    // Report 11 answers: channel number -> handle written as "set_conv=%d,".
    std::map<int, int> conv_reply;
    std::vector<Entry> log;
    bool timed_out = false;

    // The log without the codes given, one "t code text" line per entry.
    std::vector<std::string> lines(std::initializer_list<int> drop = {DVR_REPORT_TRACK}, bool with_time = true) const
    {
        std::vector<std::string> out;
        for (const Entry &e : log) {
            if (std::find(drop.begin(), drop.end(), e.code) != drop.end())
                continue;
            out.push_back((with_time ? std::to_string(e.t) + " " : std::string()) + std::to_string(e.code) + " " +
                          e.text);
        }
        return out;
    }
    std::vector<const Entry *> of(int code) const
    {
        std::vector<const Entry *> out;
        for (const Entry &e : log)
            if (e.code == code)
                out.push_back(&e);
        return out;
    }

private:
    void finish()
    {
        finished_ = true;
        common_interface_cmd(state_, DVR_CMD_STOP, nullptr, 0); // on the playback thread: only asks
        std::lock_guard lock(mutex_);
        finished_flag_ = true;
        done_.notify_all();
    }

    static std::string label_at(long long address, int offset)
    {
        const auto *p = reinterpret_cast<const std::uint8_t *>(static_cast<std::intptr_t>(address));
        if (p == feed::kPlaceholderFrame)
            return "PH";
        return payload_label(p + offset);
    }
    // Replaces the decimal address after `key` by a label.
    static std::string relabel(const std::string &text, const char *key, int offset)
    {
        const auto k = text.find(key);
        if (k == std::string::npos)
            return text;
        const auto v = k + std::strlen(key);
        const auto end = text.find(',', v);
        const long long address = std::stoll(text.substr(v, end - v));
        return text.substr(0, v) + label_at(address, offset) + text.substr(end);
    }

    static int on_report(void *, int code, char *text, intptr_t)
    {
        Playback &p = *current();
        std::string t = text ? text : "(null)";
        if (code == DVR_REPORT_MEDIA)
            t = relabel(t, "media=", t.find("encoder=15") != std::string::npos ? 2 : 0);
        if (code == DVR_REPORT_CLIP_FRAME)
            t = relabel(t, "data=", t.find("video_or_audio=1") != std::string::npos ? 2 : 0);
        if (code == DVR_REPORT_CLIP_OPEN) {
            const int num = param_get_int(text, "num");
            if (p.conv_reply.count(num))
                std::snprintf(text, DVR_REPORT_TEXT_SIZE, "set_conv=%d,", p.conv_reply[num]);
        }
        p.log.push_back({p.clock_.now, code, t});
        for (Trigger &tr : p.triggers_) {
            if (!tr.done && tr.when(p.log.back())) {
                tr.done = true;
                tr.action();
            }
        }
        if (!p.finished_ && p.until_ && p.until_(p.log.back()))
            p.finish();
        return 0;
    }
    static Playback *&current()
    {
        static Playback *p = nullptr;
        return p;
    }

    VirtualClock clock_;
    feed::playback_state *state_ = nullptr;
    std::string last_reply_;
    std::multimap<std::uint64_t, std::function<void()>> script_;
    struct Trigger {
        std::function<bool(const Entry &)> when;
        std::function<void()> action;
        bool done = false;
    };
    std::vector<Trigger> triggers_; // playback thread only while it runs
    std::function<bool(const Entry &)> until_;
    std::uint64_t limit_ = 0;
    bool finished_ = false; // playback thread only
    std::mutex mutex_;
    std::condition_variable done_;
    bool finished_flag_ = false; // guarded by mutex_
};

// "pos=%.18f,time=%02d:%02d:%02d," for a clock in seconds of the day.
inline std::string position_text(int seconds)
{
    char buf[96];
    std::snprintf(buf, sizeof buf, "pos=%.18f,time=%02d:%02d:%02d,", seconds / 864.0, seconds / 3600,
                  seconds % 3600 / 60, seconds % 60);
    return buf;
}

// Until the n-th report of a code.
inline std::function<bool(const Entry &)> nth(int code, int n)
{
    auto seen = std::make_shared<int>(0);
    return [=](const Entry &e) { return e.code == code && ++*seen >= n; };
}

} // namespace dvr::test
