// The text scrambler pair and its Base64 on arbitrary bytes: the first byte
// picks the key length (1-16) and the salt, the next bytes are the key, the
// rest the plain text. Scrambling then unscrambling gives the text back;
// unscrambling arbitrary text, and reading it as a greeting, never fails.
#include "wire_text.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t key_len = 1 + static_cast<uint8_t>(all[0]) % 16;
    if (size < 1 + key_len)
        return 0;
    const std::string_view key = all.substr(1, key_len);
    const std::string_view plain = all.substr(1 + key_len);
    const char salt[2] = {static_cast<char>('0' + static_cast<uint8_t>(all[0]) % 9),
                          static_cast<char>('0' + (static_cast<uint8_t>(all[0]) >> 4) % 9)};

    const std::string scrambled = vh::scramble_text_salted(plain, key, std::string_view(salt, 2));
    if (vh::unscramble_text(scrambled, key) != plain)
        std::abort();
    if (vh::unscramble_text(vh::scramble_text(plain, key), key) != plain)
        std::abort();
    if (vh::base64_decode_lenient(vh::base64_encode(plain)) != plain)
        std::abort();

    // Junk: whatever comes back must be shorter than the text.
    const std::string junk = vh::unscramble_text(all, key);
    if (junk.size() > all.size())
        std::abort();
    const vh::TGreeting g = vh::split_greeting(plain);
    if (g.complete())
        (void)g.verifies();
    (void)vh::answer_session_key(plain, key);
    return 0;
}
