/*
 * Looks up values in "key=value," parameter strings and converts text to and from URL form
 * encoding. The getters all start from find_value: param_get_text copies the raw characters into a
 * caller's buffer, and the two number getters convert such a copy. The decoder takes its digits
 * from hex_digit_value. No state is kept between calls, and a result that does not fit is cut to
 * its buffer.
 */
#include "paramstr.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

// First occurrence of "key=" in text; returns the byte after the "=".
const char *find_value(const char *text, const char *key)
{
    if (!text || !key)
        return nullptr;
    const size_t key_len = std::strlen(key);
    // A hit counts only when "=" follows it directly: a search for "numfileid1" passes over
    // "numfileid10=4," and goes on from the next byte.
    for (const char *p = std::strstr(text, key); p; p = std::strstr(p + 1, key)) {
        if (p[key_len] == '=')
            return p + key_len + 1;
        // An empty key matches at every position, the terminating zero included; without this stop
        // p + 1 would run past the end of the text.
        if (key_len == 0 && *p == '\0')
            break;
    }
    return nullptr;
}

} // namespace

extern "C" int hex_digit_value(int c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

extern "C" char *param_get_text(const char *text, const char *key, char terminator, char *out, size_t out_size)
{
    const char *v = find_value(text, key);
    // Null tells the caller that the key is absent. With the key present and a size of 0, `out`
    // comes back unwritten.
    if (!v || !out || out_size == 0)
        return v ? out : nullptr;
    size_t n = 0;
    // One byte stays reserved for the terminating zero; a longer value is cut.
    while (n + 1 < out_size) {
        const char c = v[n];
        if (c == '\0' || c == '\r' || c == '\n' || c == terminator)
            break;
        out[n] = c;
        ++n;
    }
    out[n] = '\0';
    return out;
}

extern "C" int param_get_int(const char *text, const char *key)
{
    char value[256];
    if (!param_get_text(text, key, ',', value, sizeof value))
        return 0;
    errno = 0;
    const long long v = std::strtoll(value, nullptr, 10);
    // strtoll saturates by itself, so clamping to the int range is enough: "3000000000" gives
    // 2147483647. Text without a leading number gives 0.
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return static_cast<int>(v);
}

extern "C" double param_get_double(const char *text, const char *key)
{
    char value[256];
    if (!param_get_text(text, key, ',', value, sizeof value))
        return 0.0;
    return std::strtod(value, nullptr);
}

extern "C" size_t url_form_decode(const char *in, char *out, size_t out_size)
{
    if (!out || out_size == 0)
        return 0;
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : ""); *p && n + 1 < out_size; ++p) {
        int hi, lo;
        // The conditions run left to right, so p[2] is read only when p[1] is a hex digit and not
        // the end of the text. A "%" without two hex digits is copied as it stands.
        if (*p == '+') {
            out[n++] = ' ';
        } else if (*p == '%' && (hi = hex_digit_value(static_cast<unsigned char>(p[1]))) >= 0 &&
                   (lo = hex_digit_value(static_cast<unsigned char>(p[2]))) >= 0) {
            // "%2F" gives 2 * 16 + 15 = 47, the "/"; the loop's own ++p then steps over the last
            // digit.
            out[n++] = static_cast<char>(hi * 16 + lo);
            p += 2;
        } else {
            out[n++] = static_cast<char>(*p);
        }
    }
    out[n] = '\0';
    return n;
}

extern "C" size_t url_form_encode(const char *in, char *out, size_t out_size)
{
    static const char digits[] = "0123456789abcdef";
    if (!out || out_size == 0)
        return 0;
    size_t n = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(in ? in : ""); *p; ++p) {
        const unsigned char c = *p;
        // strchr would also match a zero byte, but the loop ends before c can be 0.
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          std::strchr("!$'()*-._@", c);
        // An escape is written whole or not at all: "%2f" needs 3 bytes plus the terminator, so
        // with fewer than 4 left the output ends here.
        const size_t need = keep || c == ' ' ? 1 : 3;
        if (n + need + 1 > out_size)
            break;
        if (keep) {
            out[n++] = static_cast<char>(c);
        } else if (c == ' ') {
            out[n++] = '+';
        } else {
            out[n++] = '%';
            out[n++] = digits[c >> 4];
            out[n++] = digits[c & 15];
        }
    }
    out[n] = '\0';
    return n;
}
