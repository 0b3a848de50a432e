/*
 * Formats into a stack buffer first and only goes to a second, exactly sized pass when the text is
 * longer than 1023 bytes.
 */
#include "param_text.h"

#include <cstdarg>
#include <cstdio>

QByteArray param_format(const char *format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0)
        return {};
    if (size_t(n) < sizeof text)
        return QByteArray(text, n);
    QByteArray big(n + 1, '\0');
    // The first pass used up args, so the list must be started again.
    va_start(args, format);
    std::vsnprintf(big.data(), size_t(n) + 1, format, args);
    va_end(args);
    big.truncate(n);
    return big;
}
