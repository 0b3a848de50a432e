// Tcam_conn_main: the camera agent's login, its channel lines and its media
// connection.
#include "cam_main_unit.h"

#include <poll.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ex_funcs.h"
#include "media_frame.h"
#include "wire_text.h"

namespace vh {

namespace {

// A text field of the setup record: up to its first zero byte or its end.
std::string field_text(const char* field, size_t size)
{
    // strnlen stops at size, so a field filled to its last byte without a zero is still read
    // within bounds.
    return std::string(field, strnlen(field, size));
}

// "ch_id" of a channel line; -1 when it is missing.
int64_t channel_of(const std::string& rest)
{
    return str_to_int_def(param_get_text(rest, "ch_id"), -1);
}

}  // namespace

Tcam_conn_main::Tcam_conn_main(bool with_worker, TJov_Clock* clock)
    : TCli_conn_base(with_worker, clock), identity_(this)
{
    SetOnEvent([this](int32_t code, void*, int32_t) {
        if (code == kEvConnected || code == kEvDisconnected)
            Raise(code, nullptr);
    });
}

Tcam_conn_main::~Tcam_conn_main()
{
    // Closed here while the callback and media members still exist, since the slots and the event
    // hook use them.
    CloseAgent();
}

void Tcam_conn_main::Setup(const TCamSetup& record)
{
    {
        // Released before Open: Raise takes this lock and std::mutex is not recursive, so an event
        // raised inside Open would otherwise deadlock.
        std::lock_guard<std::mutex> lk(callback_lock_);
        std::memcpy(&setup_, &record, sizeof setup_);
        callback_enabled_ = true;
        user_data_ = record.user_data != nullptr ? record.user_data : identity_;
    }
    Open(field_text(record.servers, sizeof record.servers), field_text(record.user, sizeof record.user),
         field_text(record.password, sizeof record.password));
}

int32_t Tcam_conn_main::SendKind(int32_t kind, const void* data)
{
    if (kind == VIDHUB_CAM_SEND_RECONNECT) {
        Reconnect();
    } else if (kind == VIDHUB_CAM_SEND_FRAME && data != nullptr) {
        const auto* frame = static_cast<const TCamFrame*>(data);
        // The shared pointer copy keeps the connection alive if the worker replaces it during the
        // send. With no media connection the frame is dropped and the result is still 0.
        if (const auto media = MediaConn())
            media->SendFrame(frame->header, static_cast<const uint8_t*>(frame->payload));
    }
    return 0;
}

void Tcam_conn_main::CloseAgent()
{
    Close();
    // Nobody polls the media connection any more: a media server would keep
    // waiting for frames on it.
    CloseMedia();
}

bool Tcam_conn_main::ChannelOpen(int ch_id) const
{
    return ch_id >= 0 && ch_id < kChannels && channels_[ch_id] == 1;
}

std::shared_ptr<Tcam_Media_conn> Tcam_conn_main::MediaConn() const
{
    std::lock_guard<std::mutex> lk(media_lock_);
    return media_;
}

void Tcam_conn_main::Raise(int32_t code, const std::string* text)
{
    vidhub_cam_callback cb;
    void* user;
    {
        // Callback and user data are copied under the lock but called without it, so a host that
        // calls Setup from its callback does not block itself.
        std::lock_guard<std::mutex> lk(callback_lock_);
        if (!callback_enabled_)
            return;
        cb = setup_.callback;
        user = user_data_;
    }
    if (cb == nullptr)
        return;
    try {
        if (text)
            cb(user, code, text->data(), static_cast<int32_t>(text->size()));
        else
            cb(user, code, nullptr, 0);
    } catch (...) {
        trace_caught("Tcam_conn_main callback");
    }
}

// ---------------------------------------------------------------------------
// Connection slots

void Tcam_conn_main::PollStep()
{
    TCli_conn_base::PollStep();
    if (const auto media = MediaConn()) {
        try {
            if (MediaWaits(*media))
                media->StepPass(media_ready_);
            else
                media->Step();
        } catch (...) {
            trace_caught("Tcam_conn_main media poll");
        }
    }
    media_ready_ = false;
}

bool Tcam_conn_main::MediaWaits(const Tcam_Media_conn& media) const
{
    return WorkerWaits() != TWaits::in_steps && media.EventWaits();
}

bool Tcam_conn_main::WaitForWork(TExt_cmd_Conn& conn, int64_t max_ms)
{
    const auto media = MediaConn();
    if (!media || !MediaWaits(*media))
        return TCli_conn_base::WaitForWork(conn, max_ms);
    short conn_events = 0, media_events = 0;
    pollfd p[4] = {{conn.WakeFd(), POLLIN, 0},
                   {conn.WaitFd(&conn_events), 0, 0},
                   {media->WakeFd(), POLLIN, 0},
                   {media->WaitFd(&media_events), 0, 0}};
    p[1].events = conn_events;  // descriptors of -1 (not connected) are left out by poll
    p[3].events = media_events;
    const int64_t wait = std::clamp<int64_t>(std::min({max_ms, conn.MsToNextDeadline(), media->MsToNextWork()}), 0,
                                             TExt_TCP_Conn::kMaxWaitMs);
    if (::poll(p, 4, static_cast<int>(wait)) <= 0)
        return false;
    // A connection's own wait returns at once now and takes its wake-up.
    if (p[0].revents != 0)
        conn.WaitForWork(0);
    if (p[2].revents != 0)
        media->WaitForWork(0);
    media_ready_ = p[2].revents != 0 || p[3].revents != 0;
    return p[0].revents != 0 || p[1].revents != 0;
}

void Tcam_conn_main::DoReady()
{
    Send("cam_lg " + login_text(UserName(), Password()), true);
    // Marks from an earlier connection do not carry over; rls lines set them again.
    ClearChannels();
}

void Tcam_conn_main::DoDisconnected()
{
    SetLoggedIn(false);
    CloseMedia();
    ClearChannels();
}

void Tcam_conn_main::DoTick()
{
    TCli_conn_base::DoTick();
    if (const auto media = MediaConn())
        media->KeepAlive();
}

void Tcam_conn_main::DoMessage(const std::string& word_in, const std::string& rest)
{
    const std::string word = lower_ascii(word_in);
    if (word == "rlg") {
        SetSessionToken(param_get_text(rest, "t"));
        SetLoggedIn(param_get_int(rest, "r") == 1);
        if (LoggedIn()) {
            Raise(VIDHUB_CAM_EV_LOGIN_OK, nullptr);
            Send("cinfo s=" + info_s_ + ",e=" + info_e_ + ",t=wince,sn=" + info_sn_ + ",", true);
        } else {
            // Raised before Close, so the host hears of the refusal ahead of any disconnect event
            // the close causes.
            Raise(VIDHUB_CAM_EV_LOGIN_REFUSED, nullptr);
            Close();
        }
    } else if (word == "redt") {
        std::string list = rest;
        SetAddressList(split_first(list, " "));
        Reconnect();
    }
    // Tested after the branches above, so redt works without a login while rls and the camera
    // commands do not. An accepted rlg also passes through but matches no channel word.
    if (LoggedIn())
        HandleChannelLine(word, rest);
}

void Tcam_conn_main::HandleChannelLine(const std::string& word, const std::string& rest)
{
    const int64_t ch = channel_of(rest);
    const bool valid = ch >= 0 && ch < kChannels;
    if (word == "cc") {
        if (valid)
            channels_[ch] = 0;
        bool any = false;
        for (const auto& c : channels_)
            any = any || c == 1;
        if (!any)
            CloseMedia();
        Raise(VIDHUB_CAM_EV_CHANNEL_CLOSED, &rest);
    } else if (word == "up") {
        Send("ls " + SessionToken() + " ", true);
    } else if (word == "rls") {
        log_line("", kLogCategory, "rls, " + mask_param_value(rest, kStreamKeyParam));  // no key in a log
        const std::string servers = param_get_text(rest, "s");
        const std::string key = param_get_text(rest, "k");
        if (valid)
            channels_[ch] = 1;
        const std::string token = SessionToken();
        const std::string text = rest + ",token_id=" + token + ",";
        Raise(VIDHUB_CAM_EV_CHANNEL_WANTED, &text);
        OpenMedia(servers, token, key);
    } else if (word == "settime") {
        Raise(VIDHUB_CAM_EV_SETTIME, &rest);
    } else if (!word.empty() && word.find(',') == std::string::npos &&
               kCommandWords.find("," + word + ",") != std::string_view::npos) {
        const std::string text = word + " " + rest;
        Raise(VIDHUB_CAM_EV_COMMAND, &text);
    }
}

// ---------------------------------------------------------------------------
// Media connection

void Tcam_conn_main::OpenMedia(const std::string& address_list, const std::string& token, const std::string& key)
{
    {
        std::lock_guard<std::mutex> lk(media_lock_);
        if (media_ && media_->token() == token && media_->key() == key && media_->address_list() == address_list)
            return;
    }
    CloseMedia();
    auto media = std::make_shared<Tcam_Media_conn>(address_list, token, key, clock());
    if (WorkerWaits() == TWaits::on_events)
        media->SetEventWaits(true);  // as the command connection
    media->OnMediaFrame = [this](Text_Media_conn*, const uint8_t* header, const uint8_t* payload) {
        OnMediaFrame(header, payload);
    };
    media->SetActive(true);
    std::lock_guard<std::mutex> lk(media_lock_);
    media_ = std::move(media);
}

void Tcam_conn_main::CloseMedia()
{
    std::shared_ptr<Tcam_Media_conn> media;
    {
        std::lock_guard<std::mutex> lk(media_lock_);
        // Swapped out under the lock but deactivated outside it, so MediaConn does not wait for
        // the shutdown.
        media.swap(media_);
    }
    // A host send still holding it finds it inactive and queues nothing.
    if (media)
        media->SetActive(false);
}

void Tcam_conn_main::ClearChannels()
{
    // Each store is atomic but the loop as a whole is not, so ChannelOpen on another thread may
    // see some channels cleared and others not yet.
    for (auto& c : channels_)
        c = 0;
}

void Tcam_conn_main::OnMediaFrame(const uint8_t* header, const uint8_t* payload)
{
    // Relayed talk audio carries the 20-byte upstream sub-header.
    constexpr int32_t kSubHeader = 20;
    constexpr uint8_t kUpstreamMark = 0x77;
    const int32_t len = PayloadLength(header);
    // The length test comes first because bytes 0 and 18 are read: a 180-byte payload passes on
    // 160 bytes from offset 20, with byte 18 as the type.
    if (!downstream_ || len < kSubHeader || payload[0] != kUpstreamMark)
        return;
    downstream_(this, payload, len - kSubHeader, payload + kSubHeader, payload[18]);
}

}  // namespace vh
