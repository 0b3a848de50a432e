// printf-style building of parameter strings ("key=%d," fields).
#pragma once

#include <QByteArray>

QByteArray param_format(const char *format, ...) __attribute__((format(printf, 1, 2)));
