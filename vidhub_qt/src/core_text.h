// The core's "key=value," texts from Qt: values URL-form encoded for a
// command, and fields read back from an event's text.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

// A text field of one of the core's records: it ends at its first zero byte
// or at `size`, whichever comes first.
QString core_field_text(const char *text, size_t size);
// `text` URL-form encoded, as the core decodes paths and names.
QByteArray core_url_encode(const QString &text);
// An integer field of `text` (0 when absent).
int core_param_int(const QByteArray &text, const char *key);
// A URL-encoded text field of `text`, decoded (empty when absent).
QString core_param_decoded(const QByteArray &text, const char *key);
