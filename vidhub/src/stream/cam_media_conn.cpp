// Tcam_Media_conn: the "lsa" request, the "rlsa" acceptance, the frames the
// camera publishes and the keep-alive.
#include "cam_media_conn.h"

#include <algorithm>
#include <vector>

#include "ex_funcs.h"
#include "ext_mem.h"
#include "jov_clock.h"
#include "media_frame.h"

namespace vh {

Tcam_Media_conn::Tcam_Media_conn(std::string address_list, std::string token, std::string key, TJov_Clock* clock)
    : Text_Media_conn(kModePlay, std::move(token), 0, 0, std::move(key), clock), address_list_(std::move(address_list))
{
    SetAddressList(address_list_);
}

Tcam_Media_conn::~Tcam_Media_conn()
{
    SetActive(false);
}

void Tcam_Media_conn::SendRequest()
{
    SendTextFrame("lsa t=" + token_ + ",k=" + key_ + ",,v=1.0,p=1,d=0,,type=win32,");
}

void Tcam_Media_conn::HandleFrame(const uint8_t* header, const uint8_t* payload)
{
    if (!IsTextFrame(header)) {
        DeliverMediaFrame(header, payload);
        return;
    }
    const int32_t len = PayloadLength(header);
    if (logged_in_ || len > kMaxTextPayload)
        return;
    std::string rest(reinterpret_cast<const char*>(payload), len);
    if (!same_text(split_first(rest, " "), "rlsa"))
        return;
    if (param_get_int(rest, "ret") != 1) {
        // Refused: asked again after the wait, counted from the last refusal.
        retry_due_ = clock()->now_ms() + kRefusalWaitMs;
        ReceiveBuffer()->clear();  // the rest belongs to the refused request
        return;
    }
    cam_ = static_cast<int32_t>(param_get_int(rest, "cam_id"));
    server_t_ = static_cast<int32_t>(param_get_int(rest, "t"));
    retry_due_ = 0;
    logged_in_ = true;
}

void Tcam_Media_conn::Step()
{
    Poll(false);
    RetryWhenDue();
}

void Tcam_Media_conn::StepPass(bool ready)
{
    PollPass(ready);
    RetryWhenDue();
}

void Tcam_Media_conn::RetryWhenDue()
{
    if (retry_due_ != 0 && clock()->now_ms() >= retry_due_) {
        retry_due_ = 0;
        ReconnectSoon();
    }
}

int64_t Tcam_Media_conn::MsToNextWork()
{
    const int64_t due = MsToNextDeadline();
    if (retry_due_ == 0)
        return due;
    return std::clamp<int64_t>(retry_due_ - clock()->now_ms(), 0, due);
}

void Tcam_Media_conn::KeepAlive()
{
    const int64_t now = clock()->now_ms();
    if (last_popo_ != 0 && now - last_popo_ <= kKeepAliveMinutes * 60 * 1000)
        return;
    // A tick before the connection is made finds nothing to send on: the
    // first "popo" is then the one of the first tick after connecting.
    if (SendTextFrame(kKeepAliveLine) == 0)
        return;
    last_popo_ = now;
    last_traffic_ = now;
    last_receive_ = now;
}

int32_t Tcam_Media_conn::SendFrame(const uint8_t* header, const uint8_t* payload)
{
    const int32_t len = PayloadLength(header);
    if (len > 0 && payload == nullptr)
        return 0;
    if (!Connected()) {
        ReconnectSoon();
        return 0;
    }
    std::vector<uint8_t> frame(header, header + kHeaderSize);
    frame[0] = kHeaderSize;
    frame[1] = 0;
    frame[4] &= static_cast<uint8_t>(~kTextFrameBit);
    frame.insert(frame.end(), payload, payload + len);
    // Header and payload in one block: a keep-alive queued by the polling
    // thread never lands between them.
    const int32_t n = SendMediaFrame(frame.data(), static_cast<int32_t>(frame.size()));
    last_traffic_ = clock()->now_ms();
    return n;
}

}  // namespace vh
