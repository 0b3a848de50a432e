// The core's parameter-string getters and param_set on arbitrary text: the
// first byte picks the key length, the next bytes are the key and a value,
// the rest is the parameter string.
#include "ex_funcs.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t key_len = static_cast<uint8_t>(all[0]) % 16;
    const size_t val_len = static_cast<uint8_t>(all[1]) % 16;
    all.remove_prefix(2);
    std::string_view key = all.substr(0, key_len);
    all.remove_prefix(key.size());
    std::string_view value = all.substr(0, val_len);
    all.remove_prefix(value.size());
    std::string text(all);

    std::string got = vh::param_get_text(text, key);
    (void)vh::param_get_int(text, key);
    (void)vh::str_to_int_def(text, -1);
    if (got.size() > text.size())
        std::abort();

    std::string set = text;
    vh::param_set(set, key, value);
    std::string field = std::string(key) + "=" + std::string(value) + ",";
    if (set.find(field) == std::string::npos)
        std::abort();

    if (vh::unescape_commas(vh::escape_commas(text)) != vh::unescape_commas(text))
        std::abort();

    std::vector<std::string> pieces;
    vh::split_to_list(text, key, &pieces);
    std::string rest = text;
    (void)vh::split_first(rest, key);
    (void)vh::replace_text(text, key, value);
    (void)vh::find_bytes(key.data(), static_cast<int32_t>(key.size()), text.data(), static_cast<int32_t>(val_len) - 2,
                         static_cast<int32_t>(text.size()));
    return 0;
}
