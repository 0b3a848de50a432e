// The simulator's session on arbitrary client lines: the first byte chooses
// whether the server scrambles, the rest is split at line feeds and each
// piece is handled as a received line (the client's answer that names the
// session key, the login, then any message). Every queued message is a
// whole line, and a session that is closing stays closing.
#include "sim_fuzz.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    mediasim::Shared &shared = simfuzz::shared();
    simfuzz::reset_grants();
    shared.options.scramble = (data[0] & 1) != 0;
    const std::string_view all(reinterpret_cast<const char *>(data) + 1, size - 1);
    {
        mediasim::Session session(shared, "fuzz", "127.0.0.1:1");
        session.Start();
        bool closing = false;
        size_t start = 0;
        while (start <= all.size()) {
            size_t lf = all.find('\n', start);
            if (lf == std::string_view::npos)
                lf = all.size();
            session.HandleLine(all.substr(start, lf - start));
            start = lf + 1;
            const std::string &out = session.output();
            if (!out.empty() && out.back() != '\n')
                std::abort(); // a message without its line end
            if (closing && !session.closing())
                std::abort();
            closing = session.closing();
            session.output().clear(); // as the server loop sends it
        }
    }
    // The session's login went with it.
    if (shared.grants.size() != 1)
        std::abort();
    return 0;
}
