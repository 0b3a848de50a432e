// Binding of the recording library libdvrfeed.so: loaded once by absolute
// path, its three entry points found by name. Every call checks that its
// entry point exists, so a missing library leaves the player working.
#pragma once

#include "dvrfeed.h"
#include "shared_library.h"

#include <QByteArray>
#include <QString>

#include <memory>

class TRecordingLib {
public:
    TRecordingLib() = default;
    ~TRecordingLib();
    TRecordingLib(const TRecordingLib &) = delete;
    TRecordingLib &operator=(const TRecordingLib &) = delete;

    // dlopen by absolute path; false (and no entry points) when it fails.
    bool load(const QString &path);
    bool loaded() const { return cmd_ != nullptr; }
    QString error() const { return error_; }

    // common_interface_init with the report callback; the handle is kept
    // until destroy(). False when the entry point is missing or returns 0.
    bool init(dvr_report_fn report);
    bool has_handle() const { return handle_ != nullptr; }

    // One command; 0 when refused or when there is no library. `text` is
    // handed over writable and zero-terminated in a buffer of at least
    // DVR_REPORT_TEXT_SIZE bytes; command 1's reply comes back in it.
    int cmd(int code, QByteArray &text);
    int cmd(int code, const char *text = "");

    // common_interface_destroy; the caller has stopped playback first.
    void destroy();

private:
    std::unique_ptr<DvrSharedLibrary> lib_;
    void *handle_ = nullptr;
    decltype(&common_interface_init) init_ = nullptr;
    decltype(&common_interface_destroy) destroy_ = nullptr;
    decltype(&common_interface_cmd) cmd_ = nullptr;
    QString error_;
};
