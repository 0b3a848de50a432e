/*
 * Wraps dlopen, dlsym and dlclose in an owning object. The constructor opens the library, find()
 * looks up symbols for bind(), and the destructor closes the handle unless it was marked to stay.
 * Failures are kept as text in error_ instead of being thrown.
 */
#include "shared_library.h"

#include "program_folder.h"

#include <dlfcn.h>

DvrSharedLibrary::DvrSharedLibrary(const std::string &path) : path_(path)
{
    // dlopen searches the loader's path for a name without a slash; this check keeps such names
    // from reaching it.
    if (path.empty() || path.front() != '/') {
        error_ = "\"" + path + "\" is not an absolute path";
        return;
    }
    handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char *e = ::dlerror();
        error_ = e ? e : path + ": dlopen failed";
    }
}

DvrSharedLibrary::~DvrSharedLibrary()
{
    if (handle_ && !keep_mapped_)
        ::dlclose(handle_);
}

std::unique_ptr<DvrSharedLibrary> DvrSharedLibrary::open_kept(const std::string &path, std::string &error)
{
    auto lib = std::make_unique<DvrSharedLibrary>(path);
    if (!lib->loaded()) {
        error = lib->error();
        return nullptr;
    }
    lib->keep_mapped();
    return lib;
}

std::string DvrSharedLibrary::beside_program(const std::string &name)
{
    const std::string folder = dvr_program_folder();
    // An empty result is refused by the constructor as not absolute.
    return folder.empty() ? std::string() : folder + "/" + name;
}

void *DvrSharedLibrary::find(const char *symbol)
{
    if (!handle_)
        return nullptr;
    ::dlerror();
    void *address = ::dlsym(handle_, symbol);
    if (!address) {
        // Only the file name goes into the message: "/opt/a/libx.so" is reported as "libx.so".
        const std::string::size_type slash = path_.rfind('/');
        error_ = path_.substr(slash == std::string::npos ? 0 : slash + 1) + " lacks the export " + symbol;
    }
    return address;
}
