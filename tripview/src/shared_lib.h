// Opens a library of the program's folder by absolute path (never through the
// search path), keeping it local to its caller. Returns null and the loader's
// message in `error` when it fails.
#pragma once

#include <QString>

#include <dlfcn.h>

inline void *open_library(const QString &path, QString &error)
{
    void *lib = ::dlopen(path.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        const char *e = ::dlerror();
        error = QString::fromLocal8Bit(e ? e : "dlopen failed");
    }
    return lib;
}
