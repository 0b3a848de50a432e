#include "recording_lib.h"

#include <algorithm>
#include <cstring>
#include <vector>

TRecordingLib::~TRecordingLib() = default;

bool TRecordingLib::load(const QString &path)
{
    if (lib_)
        return loaded();
    // The library is not unloaded: its playback thread has ended by then, but
    // nothing is gained by unmapping code that a late report might still run.
    std::string error;
    lib_ = DvrSharedLibrary::open_kept(path.toLocal8Bit().toStdString(), error);
    if (!lib_) {
        error_ = QString::fromLocal8Bit(error.c_str());
        return false;
    }
    lib_->bind("common_interface_init", init_);
    lib_->bind("common_interface_destroy", destroy_);
    if (!lib_->bind("common_interface_cmd", cmd_) || !init_ || !destroy_)
        error_ = QString::fromLocal8Bit(lib_->error().c_str());
    return loaded();
}

bool TRecordingLib::init(dvr_report_fn report)
{
    if (!init_ || handle_)
        return handle_ != nullptr;
    handle_ = init_(report);
    return handle_ != nullptr;
}

int TRecordingLib::cmd(int code, QByteArray &text)
{
    // A null handle (init failed) means there is no recording library.
    if (!cmd_ || !handle_)
        return 0;
    const qsizetype used = text.size();
    text.resize(std::max<qsizetype>(used + 1, DVR_REPORT_TEXT_SIZE));
    std::memset(text.data() + used, 0, size_t(text.size() - used));
    const int r = cmd_(handle_, code, text.data(), 0);
    text.truncate(qsizetype(std::strlen(text.constData())));
    return r;
}

int TRecordingLib::cmd(int code, const char *text)
{
    QByteArray buffer(text ? text : "");
    return cmd(code, buffer);
}

void TRecordingLib::destroy()
{
    if (destroy_ && handle_)
        destroy_(handle_);
    handle_ = nullptr;
}
