// url_decode on arbitrary bytes: never reads past the input (the fuzzer's
// buffer is exactly sized), never grows the text, and undoes url_encode.
#include "ex_funcs.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view in(reinterpret_cast<const char*>(data), size);
    std::string out = vh::url_decode(in);
    if (out.size() > in.size())
        std::abort();
    if (vh::url_decode(vh::url_encode(in)) != in)
        std::abort();
    return 0;
}
