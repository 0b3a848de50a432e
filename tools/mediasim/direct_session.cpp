// The simulated direct camera's side of one connection.
#include "direct_session.h"

#include <algorithm>

#include "ex_funcs.h"
#include "media_frame.h"
#include "p2p_frames.h"
#include "wire_text.h"

namespace mediasim {

namespace {

// Plays the camera's end of one connection on byte buffers alone. Receive collects bytes in in_,
// cuts whole P2P frames from the front and passes text to HandleText; answers and video are
// appended to output_ for the owner to send. An accepted login lets a stream request create live_,
// and from then on Produce queues frames on the schedule kept in due_. Once drop_reason_ is set it
// stays set, and no further input is parsed.
constexpr int kVideoType = 0;
// A media frame and its header must fit one P2P frame.
constexpr size_t kMaxVideoPiece = vh::kP2PMaxPayload - vh::kHeaderSize;
// A late loop does not send a burst to catch up more than this.
constexpr auto kMaxLag = std::chrono::milliseconds(500);

} // namespace

DirectSession::DirectSession(const DirectCameraSpec &spec, Log &log, std::string peer, std::string challenge)
    : spec_(spec), log_(log), peer_(std::move(peer))
{
    // Link key and seed both follow from the challenge. The challenge itself goes out under the
    // challenge key, because the client cannot work out the link key before it has read it.
    vh::DeriveP2PLink(challenge, spec_.seed_constant, &link_key_, &seed_);
    const std::string scrambled = vh::scramble_text(challenge, spec_.challenge_key);
    output_ = vh::BuildP2PFrame(vh::kP2PKindText, scrambled.data(), scrambled.size());
}

bool DirectSession::Receive(const uint8_t *data, size_t n)
{
    in_.append(reinterpret_cast<const char *>(data), n);
    size_t from = 0;
    while (drop_reason_.empty()) {
        vh::TP2P_Frame f;
        const auto count = static_cast<int32_t>(std::min<size_t>(in_.size() - from, INT32_MAX));
        // The result is the length of the frame at `from`, 0 when more bytes are needed, or
        // negative when the bytes cannot be a frame.
        const int32_t used = vh::ParseP2PFrame(reinterpret_cast<const uint8_t *>(in_.data() + from), count, &f);
        if (used == 0)
            break;
        if (used < 0) {
            drop_reason_ = "bytes that are not a P2P frame";
            break;
        }
        if (f.kind == vh::kP2PKindText) {
            HandleText(std::string_view(reinterpret_cast<const char *>(f.payload), static_cast<size_t>(f.length)));
        } else if (f.kind == vh::kP2PKindMedia) {
            std::vector<uint8_t> block(f.payload, f.payload + f.length);
            vh::ChainUnscramble(block.data(), block.size(), seed_);
            const uint8_t *header = nullptr;
            if (vh::ParseFrame(block.data(), static_cast<int32_t>(block.size()), &header, nullptr) > 0)
                log_.Line(peer_, "media frame of type " + std::to_string(vh::FrameType(header)) + ", " +
                                     std::to_string(vh::PayloadLength(header)) + " bytes");
            else
                log_.Line(peer_, "a media P2P frame without a media frame");
        }
        from += static_cast<size_t>(used);
    }
    // Handled frames are removed in one go and an unfinished one stays for the next call, so the
    // limit below measures only that remainder.
    in_.erase(0, from);
    if (drop_reason_.empty() && in_.size() > kMaxInput)
        drop_reason_ = "more than " + std::to_string(kMaxInput) + " bytes without a whole frame";
    return drop_reason_.empty();
}

void DirectSession::HandleText(std::string_view scrambled)
{
    std::string rest = vh::unscramble_text(scrambled, link_key_);
    const std::string text = rest;
    const std::string word = vh::split_first(rest, " ");
    if (word == "login") {
        Login(rest);
    } else if (!logged_in_) {
        log_.Line(peer_, "not logged in: \"" + word + "\" ignored");
    } else if (word == "stream" && vh::param_get_int(rest, "v") == 1) {
        log_.Line(peer_, ">>> " + text);
        if (!live_) {
            // Opened in a local first: after a failure live_ stays null and the client may ask
            // again.
            auto source = std::make_unique<LiveSource>();
            std::string why;
            if (!source->Open(spec_.files, why)) {
                log_.Line(peer_, "no live video: " + why);
                return;
            }
            live_ = std::move(source);
            due_ = Time::min(); // the first frame goes out at once
        }
    } else {
        log_.Line(peer_, "camera text >>> " + text);
    }
}

void DirectSession::Login(const std::string &params)
{
    // A refused client gets an answer but is not dropped, so it can try again on the same
    // connection.
    const bool ok = vh::param_get_text(params, "cam_user") == spec_.user &&
                    vh::param_get_text(params, "cam_pass") == spec_.password &&
                    vh::param_get_text(params, "key") == link_key_;
    log_.Line(peer_, "login cli_id=" + vh::param_get_text(params, "cli_id") + " user " +
                         vh::param_get_text(params, "cam_user") + (ok ? ": accepted" : ": refused"));
    logged_in_ = ok;
    SendText(ok ? "login_ret success=1," : "login_ret success=0,");
}

void DirectSession::SendText(std::string_view text)
{
    const std::string scrambled = vh::scramble_text(text, link_key_);
    output_ += vh::BuildP2PFrame(vh::kP2PKindText, scrambled.data(), scrambled.size());
}

bool DirectSession::SendVideo()
{
    VideoFrame f;
    if (!live_ || !live_->Next(f))
        return false;
    // The H.264 stream may be cut anywhere: the client parses it.
    size_t at = 0;
    // A frame of 150,000 bytes goes out as pieces of 65,527, 65,527 and 18,946. Each is scrambled
    // first and wrapped second, the reverse of the steps in Receive. An empty frame still yields
    // one piece.
    do {
        const size_t n = std::min(f.size - at, kMaxVideoPiece);
        std::vector<uint8_t> frame = vh::BuildMediaFrame(kVideoType, spec_.frame_rate, 0, f.data + at, n);
        vh::ChainScramble(frame.data(), frame.size(), seed_);
        output_ += vh::BuildP2PFrame(vh::kP2PKindMedia, frame.data(), frame.size());
        at += n;
    } while (at < f.size);
    return true;
}

void DirectSession::Produce(Time now)
{
    // Time::max() means that the files gave out. It must be caught here, since adding kMaxLag to
    // it would overflow.
    if (!live_ || due_ == Time::max())
        return;
    if (due_ == Time::min() || due_ + kMaxLag < now)
        due_ = now;
    const int fps = spec_.frame_rate > 0 ? spec_.frame_rate : 25;
    const auto interval = std::chrono::nanoseconds(1'000'000'000LL / fps);
    // At 25 frames a second the interval is 40 ms, so a call that comes 120 ms late queues four
    // frames and leaves due_ 40 ms ahead. While output_ is at the mark nothing is added and due_
    // falls behind.
    while (due_ <= now && output_.size() < kPacedHighWater) {
        if (!SendVideo()) {
            log_.Line(peer_, "no readable file left for the live video");
            due_ = Time::max();
            return;
        }
        due_ += interval;
    }
}

DirectSession::Time DirectSession::due() const
{
    // With a full output there is nothing to do until some of it is sent; returning a due time
    // already past would make a waiting loop spin.
    if (!live_ || output_.size() >= kPacedHighWater)
        return Time::max();
    return due_;
}

} // namespace mediasim
