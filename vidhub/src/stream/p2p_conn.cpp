// Tp2p_conn: challenge, login, stream request and scrambled media of a
// direct camera.
#include "p2p_conn.h"

#include <vector>

#include "ex_funcs.h"
#include "ext_mem.h"
#include "jov_clock.h"
#include "media_frame.h"
#include "p2p_frames.h"
#include "wire_text.h"

namespace vh {

namespace {

std::atomic<uint64_t> g_client_ids{0};

std::string as_text(const uint8_t* p, int32_t n)
{
    return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

}  // namespace

Tp2p_conn::Tp2p_conn(int32_t cam, std::string user, std::string password, std::string challenge_key,
                     uint8_t seed_constant, TJov_Clock* clock)
    : Text_Media_conn(kModePlay, std::string(), cam, 0, std::string(), clock), user_(std::move(user)),
      password_(std::move(password)), challenge_key_(std::move(challenge_key)), seed_constant_(seed_constant),
      client_id_(++g_client_ids)
{
}

Tp2p_conn::~Tp2p_conn()
{
    SetActive(false);
}

std::string Tp2p_conn::LinkKey() const
{
    std::lock_guard<std::mutex> g(link_lock_);
    return link_key_;
}

void Tp2p_conn::DoConnected()
{
    // The camera speaks first: nothing is sent until its challenge.
    logged_in_ = false;
    key_known_ = false;
    switched_ = false;
    const int64_t now = clock()->now_ms();
    last_traffic_ = now;
    last_receive_ = now;
    frames_counted_ = 0;
}

void Tp2p_conn::DoData(Tfifo_Mem_stream* /*received*/)
{
    // Received bytes are no traffic here: only media frames are, so that a
    // camera that talks but never streams is reconnected.
    HandleBuffered();
}

void Tp2p_conn::HandleBuffered()
{
    Tfifo_Mem_stream* const received = ReceiveBuffer();
    for (int i = 0; i < kFramesPerReceive && Active(); ++i) {
        TP2P_Frame f;
        const int32_t r = ParseP2PFrame(received->data(), static_cast<int32_t>(received->data_size()), &f);
        if (r == 0)
            return;  // incomplete: the rest follows
        if (r < 0) {
            // Not at a frame: drop up to the next plausible header rather
            // than stall with the bytes in front.
            received->consume(P2PResyncSkip(received->data(), static_cast<int32_t>(received->data_size())));
            continue;
        }
        uint8_t* const start = received->data();
        try {
            if (f.kind == kP2PKindText)
                HandleText(f.payload, f.length);
            else if (f.kind == kP2PKindMedia)
                HandleMedia(start + kP2PHeaderSize, f.length);
            // Other kinds are skipped.
        } catch (...) {
            trace_caught("Tp2p_conn::HandleBuffered");
        }
        // A handler that gave up the connection emptied the buffer; only a
        // frame still at the front is removed.
        if (received->data() != start || received->data_size() < r)
            return;
        received->consume(r);
    }
}

void Tp2p_conn::HandleText(const uint8_t* payload, int32_t len)
{
    if (!key_known_) {
        HandleChallenge(payload, len);
        return;
    }
    std::string rest = unscramble_text(as_text(payload, len), LinkKey());
    const std::string word = split_first(rest, " ");
    if (word != "login_ret")
        return;  // "logout" and anything else change nothing
    logged_in_ = param_get_int(rest, "success") == 1;
    if (logged_in_)
        SendP2PText("stream v=1,a=1,");
}

void Tp2p_conn::HandleChallenge(const uint8_t* payload, int32_t len)
{
    const std::string challenge = unscramble_text(as_text(payload, len), challenge_key_);
    std::string key;
    uint8_t seed = 0;
    if (!DeriveP2PLink(challenge, seed_constant_, &key, &seed))
        return;  // unusable: the 12 s check connects again
    {
        std::lock_guard<std::mutex> g(link_lock_);
        link_key_ = key;
        seed_ = seed;
    }
    key_known_ = true;
    SendP2PText("login cli_id=" + std::to_string(client_id_) + ",cam_user=" + user_ + ",cam_pass=" + password_ +
                ",key=" + key + ",");
}

void Tp2p_conn::HandleMedia(uint8_t* payload, int32_t len)
{
    uint8_t seed;
    {
        std::lock_guard<std::mutex> g(link_lock_);
        seed = seed_;
    }
    ChainUnscramble(payload, static_cast<size_t>(len), seed);
    const uint8_t* header = nullptr;
    const uint8_t* body = nullptr;
    if (ParseFrame(payload, len, &header, &body) <= 0)
        return;  // no complete media frame: dropped
    DeliverMediaFrame(header, body);
}

int32_t Tp2p_conn::SendP2PText(std::string_view text)
{
    if (!key_known_)
        return 0;
    const std::string scrambled = scramble_text(text, LinkKey());
    const std::string frame = BuildP2PFrame(kP2PKindText, scrambled.data(), scrambled.size());
    // Sending is no traffic on this connection (see the header).
    return SendBytes(frame.data(), static_cast<int32_t>(frame.size()));
}

int32_t Tp2p_conn::SendCameraText(const std::string& word, const std::string& text)
{
    return SendP2PText(word + " " + text);
}

int32_t Tp2p_conn::SendMediaFrame(const uint8_t* frame, int32_t len)
{
    if (!key_known_ || frame == nullptr || len <= 0 || len > kP2PMaxPayload)
        return 0;
    std::vector<uint8_t> block(frame, frame + len);
    {
        std::lock_guard<std::mutex> g(link_lock_);
        ChainScramble(block.data(), block.size(), seed_);
    }
    const std::string out = BuildP2PFrame(kP2PKindMedia, block.data(), block.size());
    return SendBytes(out.data(), static_cast<int32_t>(out.size()));
}

}  // namespace vh
