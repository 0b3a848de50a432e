/*
 * Turns the core's fixed-size fields and "key=value," texts into Qt strings and back, with UTF-8
 * on the core's side.
 */
#include "core_text.h"

#include "paramstr.h"

#include <cstring>
#include <vector>

QString core_field_text(const char *text, size_t size)
{
    // strnlen keeps a field that fills all `size` bytes, with no zero byte, from being read past
    // its end.
    return QString::fromUtf8(text, qsizetype(strnlen(text, size)));
}

QByteArray core_url_encode(const QString &text)
{
    const QByteArray in = text.toUtf8();
    // At most three bytes out for every byte in.
    QByteArray out(in.size() * 3 + 1, '\0');
    out.truncate(qsizetype(url_form_encode(in.constData(), out.data(), size_t(out.size()))));
    return out;
}

int core_param_int(const QByteArray &text, const char *key) { return param_get_int(text.constData(), key); }

QString core_param_decoded(const QByteArray &text, const char *key)
{
    // Each buffer has room for the whole text and a final zero, so one value fits.
    std::vector<char> raw(size_t(text.size()) + 1), plain(size_t(text.size()) + 1);
    if (!param_get_text(text.constData(), key, ',', raw.data(), raw.size()))
        return {};
    url_form_decode(raw.data(), plain.data(), plain.size());
    return QString::fromUtf8(plain.data());
}
