#include "cli_download.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "ex_funcs.h"
#include "jov_clock.h"
#include "media_frame.h"
#include "share_file.h"

namespace vh {

namespace {

constexpr int32_t kStatusOfs = 0;
constexpr int32_t kNameOfs = 1;
constexpr int32_t kTotalOfs = 33;
constexpr int32_t kOffsetOfs = 39;
constexpr int32_t kLengthOfs = 50;
constexpr uint8_t kStatusData = 0;
constexpr int32_t kDonePercent = 100;

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

}  // namespace

bool ParseNamedBlock(const uint8_t* payload, size_t n, TNamed_Block* out)
{
    if (payload == nullptr || n < static_cast<size_t>(kNamedBlockHead))
        return false;
    // Low byte first: 0x78 0x05 gives 0x0578, a block of 1400 bytes.
    const uint16_t len = static_cast<uint16_t>(payload[kLengthOfs] | payload[kLengthOfs + 1] << 8);
    // The subtraction cannot wrap because n is at least the head size here. With n = 60 there are
    // 8 data bytes, so a claimed length of 9 is refused; surplus bytes are accepted and ignored.
    if (n - kNamedBlockHead < len)
        return false;
    const uint64_t total = ReadUInt48(payload + kTotalOfs);
    const uint64_t offset = ReadUInt48(payload + kOffsetOfs);
    // An offset equal to the total passes, which allows an empty block at the very end.
    if (total > 0 && offset > total)
        return false;
    const auto* name = reinterpret_cast<const char*>(payload + kNameOfs);
    out->status = payload[kStatusOfs];
    // A name that fills all 32 bytes has no terminating zero, so the search for one must be
    // bounded.
    out->name.assign(name, strnlen(name, kNamedNameSize));
    out->total = total;
    out->offset = offset;
    out->length = len;
    // Not a copy: the block must be used before the payload buffer is consumed or changed.
    out->data = payload + kNamedBlockHead;
    return true;
}

std::vector<uint8_t> BuildNamedBlock(uint8_t status, std::string_view name, uint64_t total, uint64_t offset,
                                     const uint8_t* data, size_t n)
{
    if (name.size() > static_cast<size_t>(kNamedNameSize) || total >= kNamedSizeLimit || offset >= kNamedSizeLimit ||
        n > static_cast<size_t>(kMaxMediaPayload - kNamedBlockHead) || (data == nullptr && n != 0))
        return {};
    // The zero fill supplies the padding after a short name and the unused bytes, which are not
    // written below.
    std::vector<uint8_t> out(kNamedBlockHead + n, 0);
    out[kStatusOfs] = status;
    std::memcpy(out.data() + kNameOfs, name.data(), name.size());
    WriteUInt48(out.data() + kTotalOfs, total);
    WriteUInt48(out.data() + kOffsetOfs, offset);
    out[kLengthOfs] = static_cast<uint8_t>(n & 0xFF);
    out[kLengthOfs + 1] = static_cast<uint8_t>(n >> 8);
    if (n > 0)
        std::memcpy(out.data() + kNamedBlockHead, data, n);
    return out;
}

std::string last_path_component(std::string_view name)
{
    size_t i = name.size();
    while (i > 0 && !is_separator(name[i - 1]))
        --i;
    return std::string(name.substr(i));
}

std::string save_folder_of(std::string_view path)
{
    size_t i = path.size();
    while (i > 0 && !is_separator(path[i - 1]))
        --i;
    while (i > 1 && is_separator(path[i - 1]))
        --i;
    return std::string(path.substr(0, i));
}

std::string named_save_path(std::string_view target, std::string_view server_name)
{
    // The leaf is checked before the target is looked at, so a bad server name is refused even
    // when the target is a complete file path.
    const std::string leaf = last_path_component(server_name);
    if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('\0') != std::string::npos)
        return {};
    if (target.empty() || !is_separator(target.back()))
        return std::string(target);
    // Target "/rec//" with server name "a\b.mp4" becomes "/rec" and then "/rec/b.mp4". The root
    // "/" keeps its separator, so none is added and the result is "/b.mp4".
    std::string folder(target);
    while (folder.size() > 1 && is_separator(folder.back()))
        folder.pop_back();
    if (!is_separator(folder.back()))
        folder += '/';
    return folder + leaf;
}

int32_t progress_percent(uint64_t done, uint64_t total)
{
    // Also keeps the division below from dividing by zero. Because that division rounds down, 999
    // of 1000 gives 99, and 100 appears only once done has reached the total.
    if (total == 0 || done >= total)
        return kDonePercent;
    return static_cast<int32_t>(done * 100 / total);  // done < 2^57: no overflow
}

bool TProgress_Meter::Due(int64_t now_ms, int32_t percent, int32_t* speed)
{
    // At least 1, so a clock that stood still or went back can neither divide by zero nor give a
    // negative time.
    const int64_t d = std::max<int64_t>(1, now_ms - last_ms_);
    // A refused report leaves bytes_ alone, so the next one that goes out covers the whole time
    // since the last.
    if (reported_ && d <= kReportEveryMs && percent < kDonePercent)
        return false;
    // Adding half the divisor rounds to nearest: 2500 bytes in 1000 ms give 3000 / 1000 = 3, while
    // 2499 bytes give 2.
    const uint64_t rate = (bytes_ + static_cast<uint64_t>(d) / 2) / static_cast<uint64_t>(d);
    *speed = static_cast<int32_t>(std::min<uint64_t>(rate, INT32_MAX));
    bytes_ = 0;
    last_ms_ = now_ms;
    reported_ = true;
    return true;
}

// ---- one download ----

TCli_Download_Conn::TCli_Download_Conn(int32_t mode, std::string token, int32_t cam, int32_t file, std::string key,
                                       TJov_Clock* clock)
    : Text_Media_conn(mode, std::move(token), cam, file, std::move(key), clock),
      meter_((clock ? clock : jov_system_clock())->now_ms())
{
    // A fixed 64 KiB receive buffer caps the TCP window, and with it a bulk
    // transfer, at a fraction of what the link carries; the system's own
    // buffers grow with the transfer.
    SetSocketBuffers(0);
    OnMediaFrame = [this](Text_Media_conn*, const uint8_t* header, const uint8_t* payload) {
        if (mode_ == kModeNamedFile)
            HandleNamedFrame(header, payload);
        else
            HandleRecordedFrame(header, payload);
    };
}

TCli_Download_Conn::~TCli_Download_Conn()
{
    SetActive(false);  // the loss is reported while this object still exists
    if (!complete_)
        Settle();
}

bool TCli_Download_Conn::OpenTarget(const std::string& save_path, const std::string& save_folder, std::string* error)
{
    std::error_code ec;
    created_ = !std::filesystem::exists(save_path, ec);
    target_ = TShareFile::OpenForWriting(save_path);
    if (!target_) {
        if (error)
            *error = "cannot write " + save_path + ": " + std::strerror(errno);
        return false;
    }
    save_path_ = save_path;
    save_folder_ = save_folder;
    return true;
}

void TCli_Download_Conn::Relogin(const std::string& token, const std::string& key, const std::string& address,
                                 uint64_t generation)
{
    token_ = token;
    key_ = key;
    login_generation_ = generation;
    if (address != address_) {
        address_ = address;
        SetAddressList(address);
    }
}

void TCli_Download_Conn::DoConnected()
{
    // What the old connection brought belongs to the file it was written to.
    if (!failed_ && !WriteGathered())
        return;
    if (mode_ == kModeDownload && started_ && !complete_ && !failed_) {
        // The server has no way to go on where the old connection stopped, so
        // the file comes again from its start; the target keeps what it has
        // until the new copy is whole.
        if (!part_)
            part_ = TShareFile::OpenForWriting(PartPath(save_path_));
        if (!part_ || !part_->Truncate()) {
            const int err = errno;
            part_.reset();
            Fail("cannot write " + PartPath(save_path_) + ": " + std::strerror(err));
            return;
        }
    }
    Text_Media_conn::DoConnected();
}

void TCli_Download_Conn::HandleBuffered()
{
    Text_Media_conn::HandleBuffered();
    if (!failed_)
        WriteGathered();
}

void TCli_Download_Conn::Refused()
{
    // The pause is this download's own: the task polls the others meanwhile.
    retry_at_ = clock()->now_ms() + kRefusalWaitMs;
    ReconnectSoon();
}

bool TCli_Download_Conn::Begin()
{
    if (started_)
        return true;
    if (!target_)
        return false;
    errno = 0;
    // An empty target is not cut: a file cut to 0 bytes is written out whole
    // when it closes on some file systems (ext4 takes it for a file replaced
    // by truncation), which holds up the polling thread at the end.
    if (target_->Size() != 0 && !target_->Truncate()) {
        Fail("cannot write " + save_path_ + ": " + std::strerror(errno ? errno : EIO));
        return false;
    }
    started_ = true;
    return true;
}

bool TCli_Download_Conn::Store(int64_t offset, const uint8_t* data, size_t n)
{
    if (!Begin())
        return false;
    TShareFile* const f = part_ ? part_.get() : target_.get();
    const int64_t gathered_end = gathered_at_ + static_cast<int64_t>(gathered_.size());
    if (offset < 0)
        offset = gathered_.empty() ? f->Position() : gathered_end;
    // A piece that does not continue what is gathered, or would overfill it,
    // writes the gathered bytes first.
    if (!gathered_.empty() && (offset != gathered_end || gathered_.size() + n > kWriteGather) && !WriteGathered())
        return false;
    if (gathered_.empty()) {
        gathered_.reserve(std::max(kWriteGather, n));
        gathered_at_ = offset;
    }
    gathered_.insert(gathered_.end(), data, data + n);
    return true;
}

bool TCli_Download_Conn::WriteGathered()
{
    if (gathered_.empty())
        return true;
    TShareFile* const f = part_ ? part_.get() : target_.get();
    std::vector<uint8_t> bytes;
    bytes.swap(gathered_);  // a failure below settles the download, which must find nothing gathered
    errno = 0;
    const bool ok = f && f->Seek(gathered_at_) &&
                    f->Write(bytes.data(), static_cast<int64_t>(bytes.size())) == static_cast<int64_t>(bytes.size());
    if (!ok) {
        Fail("cannot write " + (f ? f->Path() : save_path_) + ": " + std::strerror(errno ? errno : EIO));
        return false;
    }
    bytes.clear();
    gathered_.swap(bytes);  // the allocation is kept for the next pieces
    return true;
}

void TCli_Download_Conn::HandleNamedFrame(const uint8_t* header, const uint8_t* payload)
{
    if (complete_ || failed_ || FrameType(header) != kNamedBlockType)
        return;
    TNamed_Block& b = block_;
    if (!ParseNamedBlock(payload, PayloadLength(header), &b) || b.status != kStatusData)
        return;
    uint64_t end = b.offset;
    if (b.total > 0) {
        // Blocks carry their offsets, so a reconnect resumes into the same file.
        if (b.length > 0 && !Store(static_cast<int64_t>(b.offset), b.data, b.length))
            return;
        meter_.Add(b.length);
        end += b.length;
    }
    if (end >= b.total)
        Finish();
    if (b.total > 0 && !failed_)
        Report(b.name, progress_percent(end, b.total));
}

void TCli_Download_Conn::HandleRecordedFrame(const uint8_t* header, const uint8_t* payload)
{
    if (complete_ || failed_)
        return;
    const uint16_t n = PayloadLength(header);
    if (n > 0 && !Store(-1, payload, n))
        return;
    meter_.Add(n);
    // A progress byte above 100 is read as the end, as the stream thread does.
    const int32_t percent = std::min<int32_t>(Progress(header), kDonePercent);
    if (percent == kDonePercent)
        Finish();
    if (!failed_)
        Report(save_path_, percent);
}

void TCli_Download_Conn::Report(const std::string& name, int32_t percent)
{
    int32_t speed = 0;
    if (!meter_.Due(clock()->now_ms(), percent, &speed) || !WriteGathered() || !OnDownloadProgress)
        return;
    last_percent_ = percent;  // what the host was told last
    try {
        OnDownloadProgress(name, save_path_, cam_, file_, percent, speed);
    } catch (...) {
        trace_caught("download progress");
    }
}

void TCli_Download_Conn::Finish()
{
    if (!WriteGathered())
        return;
    if (part_) {
        // The copy sent again is whole: it replaces the target.
        part_.reset();
        target_.reset();
        if (std::rename(PartPath(save_path_).c_str(), save_path_.c_str()) != 0) {
            Fail("cannot replace " + save_path_ + ": " + std::strerror(errno));
            return;
        }
    } else if (!Begin()) {
        return;  // an empty file: the target is cut now
    }
    complete_ = true;
    SetActive(false);
}

void TCli_Download_Conn::Fail(const std::string& why)
{
    if (failed_)
        return;
    failed_ = true;
    error_ = why;
    Settle();
    SetActive(false);
    if (!OnDownloadFailed)
        return;
    try {
        OnDownloadFailed(mode_ == kModeNamedFile ? named_file_ : save_path_, save_path_, cam_, file_, last_percent_,
                         why);
    } catch (...) {
        trace_caught("download failure");
    }
}

void TCli_Download_Conn::Settle()
{
    if (settled_)
        return;
    // What arrived is kept: the gathered bytes go to the file first (a write
    // that fails is reported, and that failure settles the download itself).
    if (!failed_)
        WriteGathered();
    if (settled_)
        return;
    settled_ = true;
    std::error_code ec;
    if (part_) {
        // Whichever holds more of the file is kept under the target's name.
        const bool longer = !target_ || part_->Size() > target_->Size();
        part_.reset();
        if (longer && std::rename(PartPath(save_path_).c_str(), save_path_.c_str()) == 0)
            return;
        std::filesystem::remove(PartPath(save_path_), ec);
    }
    if (created_ && !started_ && target_ && target_->Size() == 0) {
        target_.reset();
        std::filesystem::remove(save_path_, ec);
    }
}

}  // namespace vh
