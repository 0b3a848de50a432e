// The session's server-line dispatch on arbitrary lines, beyond the line
// splitter: "rlg", "redt", "setsvr", "get_mfs", "cli_playfile_next"/"_priv",
// the list lines and the replies for the host. Byte 0: bit 0 logs in before
// the lines, bit 1 counts the connection as started, bit 2 has the stream
// that the last "setsvr" opened report event 12 after each line (which
// takes its pending start position). The rest is split into lines and each
// is handled as the worker does, under the message lock. Events must reach
// the sink outside that lock, with readable texts and list records, and no
// list may pass its cap. The stream seam only records: nothing connects.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "cli_main_unit.h"
#include "fuzz_input.h"
#include "session_streams.h"
#include "wire_text.h"

namespace {

class Streams : public vh::TSession_Streams {
public:
    bool FindStream(int32_t c, int32_t f, int32_t m) override { return open_.count({c, f, m}) != 0; }
    void CloseStream(int32_t c, int32_t f, int32_t m) override { open_.erase({c, f, m}); }
    void CloseAllStreams(bool) override { open_.clear(); }
    void SwitchFile(int32_t c, int32_t o, int32_t n) override
    {
        if (open_.erase({c, o, 0}))
            open_.insert({c, n, 0});
    }
    void OpenStream(const std::string&, const std::string&, int32_t m, int32_t f, int32_t c,
                    const std::string&) override
    {
        if (open_.size() > 1000)
            open_.clear();  // a long run opens many: only the last ones matter
        open_.insert({c, f, m});
        last = {c, f, m};
    }
    std::tuple<int32_t, int32_t, int32_t> last{0, 0, 0};

private:
    std::set<std::tuple<int32_t, int32_t, int32_t>> open_;
};

class Probe : public vh::Tcli_conn_main {
public:
    Probe() : Tcli_conn_main(nullptr, false) {}
    void Receive(const std::string& word, const std::string& params)
    {
        std::lock_guard<vh::TMessage_Lock> m(MessageLock());
        DoMessage(word, params);
    }
};

Probe* g_session = nullptr;
volatile uint32_t g_sum = 0;  // what the sink read, so that it is read

uint32_t read_bytes(const void* p, size_t n)
{
    uint32_t s = 0;
    for (size_t i = 0; i < n; ++i)
        s += static_cast<const uint8_t*>(p)[i];
    return s;
}

template <class Record>
void read_list(void* cell, int32_t count)
{
    if (count < 0 || size_t(count) > vh::kMaxListRecords || !cell)
        std::abort();
    const Record* first = *static_cast<Record**>(cell);
    if (count > 0 && !first)
        std::abort();
    g_sum = g_sum + read_bytes(first, sizeof(Record) * size_t(count));
}

void on_event(int32_t code, void* data, int32_t len)
{
    if (g_session->MessageLock().HeldHere())
        std::abort();  // the host is never called under the message lock
    switch (code) {
    case VIDHUB_EV_DEVICE_LIST: read_list<TCamlist>(data, len); break;
    case VIDHUB_EV_DEVICE_LIST_EX: read_list<TCamlist_Ex>(data, len); break;
    case VIDHUB_EV_FILE_LIST: read_list<TMediaList>(data, len); break;
    case VIDHUB_EV_SERVER_FILE_LIST:
        if (len < 0 || size_t(len) > vh::kMaxJsonRecords || (len > 0) != (data != nullptr))
            std::abort();
        g_sum = g_sum + read_bytes(data, sizeof(TMediaList_Ex) * size_t(len));
        break;
    case VIDHUB_EV_PASSWORD_RESULT:
    case VIDHUB_EV_LOGIN_OK:
    case VIDHUB_EV_LOGIN_REFUSED:
        if (data)
            std::abort();
        break;
    default:
        if (len < 0 || (len > 0 && !data))
            std::abort();
        g_sum = g_sum + read_bytes(data, size_t(len));  // a text of len bytes
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static Streams* streams = nullptr;
    static Probe* session = [] {
        auto* s = new Probe;
        auto owned = std::make_unique<Streams>();
        streams = owned.get();
        s->SetStreams(std::move(owned));
        s->SetEventSink(on_event);
        g_session = s;
        return s;
    }();
    session->set_started((data[0] & 2) != 0);
    if (data[0] & 1)
        session->Receive("rlg", "t=TOK,v=1,");
    const bool report = (data[0] & 4) != 0;
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzz::for_each_message(all, [&](const vh::TMessage& m) {
        session->Receive(m.word, m.params);
        if (session->MessageLock().HeldHere())
            std::abort();
        if (report) {
            const auto [c, f, mode] = streams->last;
            session->OnStreamEvent(c, f, mode, VIDHUB_EV_STREAM_ACCEPTED, nullptr, 0);
        }
    });
    return 0;
}
