// A shared library opened by absolute path (never through the loader's search
// path), RTLD_NOW | RTLD_LOCAL so that its symbols stay private to the caller.
// Entry points are found by name with bind(); the library is closed when the
// object goes unless keep_mapped() was called.
#pragma once

#include <memory>
#include <string>

class DvrSharedLibrary {
public:
    // Opens `path`, which must be absolute; loaded() tells whether it worked
    // and error() gives the reason when it did not.
    explicit DvrSharedLibrary(const std::string &path);
    ~DvrSharedLibrary();
    DvrSharedLibrary(const DvrSharedLibrary &) = delete;
    DvrSharedLibrary &operator=(const DvrSharedLibrary &) = delete;

    // The path of `name` in the running program's folder (dvr_program_folder());
    // empty when that folder cannot be found.
    static std::string beside_program(const std::string &name);

    bool loaded() const { return handle_ != nullptr; }
    const std::string &path() const { return path_; }
    // The last failure: the loader's message (it names the file), a note that
    // the path is not absolute, or "<file name> lacks the export <symbol>";
    // empty while nothing failed.
    const std::string &error() const { return error_; }

    // Sets `fn` to the export `symbol`; on failure `fn` becomes null, error()
    // names the library and the symbol, and the result is false.
    template <typename F>
    bool bind(const char *symbol, F &fn)
    {
        fn = reinterpret_cast<F>(find(symbol));
        return fn != nullptr;
    }

    // Opens `path` to stay mapped for the rest of the program (keep_mapped());
    // nullptr with the reason in `error` when it cannot be opened.
    static std::unique_ptr<DvrSharedLibrary> open_kept(const std::string &path, std::string &error);

    // Leaves the library mapped after destruction, for callers whose threads
    // may still run its code once they have let go of it.
    void keep_mapped() { keep_mapped_ = true; }

private:
    void *find(const char *symbol);

    std::string path_;
    std::string error_;
    void *handle_ = nullptr;
    bool keep_mapped_ = false;
};
