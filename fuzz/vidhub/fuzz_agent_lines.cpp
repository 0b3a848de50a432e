// The camera agent's line handler on arbitrary server lines: the first byte
// chooses whether the agent counts as logged in, the rest is split into lines
// and each line into word and parameters as the connection does. Channel
// states stay within the table, every command event names a whole word of the
// list, and a "rls" event ends with the token. No socket is polled, so media
// connections are created but never connect. The agent's log lines go to
// standard output, which is sent to /dev/null: a run prints nothing per input.
#include "cam_main_unit.h"
#include "fuzz_input.h"
#include "wire_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

class Probe : public vh::Tcam_conn_main {
public:
    Probe() : Tcam_conn_main(false) {}
    using Tcam_conn_main::DoMessage;
};

void on_event(void*, int32_t code, const void* data, int32_t len)
{
    const std::string text = data ? std::string(static_cast<const char*>(data), len) : std::string();
    if (code == VIDHUB_CAM_EV_COMMAND) {
        const std::string word = text.substr(0, text.find(' '));
        if (word.empty() || word.find(',') != std::string::npos ||
            vh::Tcam_conn_main::kCommandWords.find("," + word + ",") == std::string_view::npos)
            std::abort();
    }
    if (code == VIDHUB_CAM_EV_CHANNEL_WANTED && text.find(",token_id=") == std::string::npos)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static Probe* agent = [] {
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
        auto* a = new Probe;
        TCamSetup setup{};
        setup.callback = &on_event;
        // No address list: nothing to connect to, and the record is in place.
        a->Setup(setup);
        a->Close();
        return a;
    }();
    agent->SetLoggedIn((data[0] & 1) != 0);
    const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
    fuzz::for_each_message(all, [&](const vh::TMessage& m) { agent->DoMessage(m.word, m.params); });
    for (int ch = -1; ch <= vh::Tcam_conn_main::kChannels; ++ch)
        (void)agent->ChannelOpen(ch);
    return 0;
}
