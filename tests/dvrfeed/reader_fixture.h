// A playback state without a thread for reader-level tests: reports land in a
// log on the calling thread.
#pragma once

#include "rec_fixture.h"
#include "rec_reader.h"

#include <memory>
#include <string>
#include <vector>

namespace dvr::test {

struct LoggedReport {
    int code;
    std::string text;
};

class ReaderTest : public testing::Test {
protected:
    void SetUp() override
    {
        current() = this;
        state_ = feed::create_state(&ReaderTest::on_report, feed::steady_clock());
        ASSERT_NE(state_, nullptr);
        state_->month = 6;
        state_->day = 1;
    }
    void TearDown() override
    {
        feed::destroy_state(state_);
        current() = nullptr;
    }

    // Gives channel i the bytes as its open file.
    void load(const Bytes &bytes, int i = 0, std::uint64_t base_ts = 7'000'000'000ULL)
    {
        feed::Channel &ch = state_->channels[i];
        ASSERT_TRUE(ch.file.adopt(memory_file(bytes)));
        ch.base_timestamp = base_ts;
        ch.file_id = 7;
        ch.present = true;
    }
    int count(int code) const
    {
        int n = 0;
        for (const auto &r : reports_)
            n += r.code == code;
        return n;
    }

    feed::playback_state *state_ = nullptr;
    std::vector<LoggedReport> reports_;

private:
    static ReaderTest *&current()
    {
        static ReaderTest *t = nullptr;
        return t;
    }
    static int on_report(void *, int code, char *text, intptr_t)
    {
        current()->reports_.push_back({code, text ? text : "(null)"});
        return 0;
    }
};

} // namespace dvr::test
