// The command-line splitter of the client connection on arbitrary bytes, as
// the connection's data handling uses it: the first byte chooses scrambling
// and the chunk size, the next four are the session key, the rest arrives in
// chunks into a receive buffer, and after each chunk every complete line is
// taken as a message. Half of the input is also scrambled line by line and
// must come back unchanged.
#include "ext_mem.h"
#include "wire_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void feed(std::string_view bytes, bool scrambling, std::string_view key, size_t chunk, std::string* joined)
{
    vh::Tfifo_Mem_stream buf(64);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        const std::string_view piece = bytes.substr(at, chunk);
        buf.Write(piece.data(), static_cast<int64_t>(piece.size()));
        vh::TMessage m;
        vh::TLine_Result r;
        while ((r = vh::take_message(buf, scrambling, key, m)) == vh::TLine_Result::message) {
            if (m.word.find(' ') != std::string::npos)
                std::abort();
            if (!scrambling && (m.line.empty() || m.line.find('\n') != std::string::npos))
                std::abort();  // empty lines are skipped
            if (joined)
                *joined += m.line + "\n";
        }
        if (r == vh::TLine_Result::overflow)
            buf.clear();  // the connection would be dropped here
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const bool scrambling = (data[0] & 1) != 0;
    const size_t chunk = 1 + (data[0] >> 1);
    const std::string_view key = all.substr(1, 4);
    const std::string_view rest = all.substr(5);
    feed(rest, scrambling, key, chunk, nullptr);

    // The same lines scrambled on the way: what comes out is what went in,
    // less the empty lines.
    std::string wire, want;
    size_t start = 0;
    while (start < rest.size()) {
        size_t lf = rest.find('\n', start);
        if (lf == std::string_view::npos)
            break;  // a partial line stays in the buffer
        const std::string_view line = rest.substr(start, lf - start);
        if (!line.empty()) {
            wire += vh::scramble_text(line, key) + "\n";
            want += std::string(line) + "\n";
        }
        start = lf + 1;
    }
    std::string got;
    feed(wire, true, key, chunk, &got);
    if (got != want)
        std::abort();
    return 0;
}
