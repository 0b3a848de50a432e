// One stream connection: requests, acceptance, paced video, downloads, seeks and uploads.
#include "media_session.h"

#include <algorithm>

#include "ex_funcs.h"
#include "media_frame.h"
#include "rec_format.h"
#include "talk_relay.h"

namespace mediasim {

namespace {

// Turns the bytes of one media connection into requests and fills its output buffer with replies,
// video, audio or file blocks. Receive cuts the input into frames and passes text to HandleText,
// which starts, steers or replaces the stream; the server loop asks due() when to call Produce,
// which queues what is due. kind_ says which stream is active and so which of live_, file_ and
// sender_ is set; Stop clears them together, and a new request begins with it. Nothing here closes
// the connection: a reason in drop_reason_ marks it for closing.
constexpr int kVideoType = 0;
constexpr size_t kLogTextMax = 300;
// A paced stream that fell this far behind (a client that did not read)
// goes on from now instead of catching up in a burst.
constexpr std::chrono::milliseconds kMaxLag{500};

// The text for the log: cut, with bytes that are not printable shown as ".".
std::string log_text(std::string_view text)
{
    std::string out(text.substr(0, kLogTextMax));
    // Line breaks become dots too, so one message stays one line of the log. Bytes from 0x80 up
    // are kept, which leaves UTF-8 text readable.
    for (char &c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '.';
    // The number is the length of the whole text: 1000 bytes are logged as the first 300 followed
    // by "... (1000 bytes)".
    if (text.size() > kLogTextMax)
        out += "... (" + std::to_string(text.size()) + " bytes)";
    return out;
}

// Splits at the first blank only: "sekp k=7,pos=20" gives "sekp" and "k=7,pos=20". Without a blank
// the whole text is the word and rest is empty. Both results point into text and are valid only as
// long as it is.
std::string_view first_word(std::string_view text, std::string_view &rest)
{
    const size_t blank = text.find(' ');
    rest = blank == std::string_view::npos ? std::string_view() : text.substr(blank + 1);
    return text.substr(0, blank);
}

int32_t to_id(int64_t v) { return static_cast<int32_t>(v); }

} // namespace

FrameFileSpec spec_of(const Camera &cam, const RecFile &f)
{
    FrameFileSpec s;
    s.path = f.path;
    // The catalogue counts channels from 1 and the frame reader from 0, so channel 1 becomes 0.
    s.channel = cam.channel - 1;
    prefix_month_day(cam.date, s.month, s.day);
    return s;
}

// The upload logger captures this, so a session must stay at its address; MediaServer therefore
// holds each one through a unique_ptr.
MediaSession::MediaSession(Shared &shared, MediaOptions &options, std::string peer, SteadyTime now)
    : shared_(shared), options_(options), peer_(std::move(peer)), connected_at_(now),
      uploads_(options.uploads, options.upload_budget, [this](std::string_view line) { shared_.log.Line(peer_, line); })
{
}

// Stop also takes the session out of the agent table, which would otherwise keep a reference to a
// destroyed object.
MediaSession::~MediaSession() { Stop(); }

// Accepts input in pieces of any size: complete frames are handled at once and an unfinished one
// stays in in_ for the next call. False means that drop_reason_ is set and the connection should
// be closed.
bool MediaSession::Receive(const uint8_t *data, size_t n)
{
    in_.append(reinterpret_cast<const char *>(data), n);
    size_t from = 0;
    // Tested again after each frame, since handling one may end the session; the frames behind it
    // are then left alone.
    while (drop_reason_.empty()) {
        const auto *p = reinterpret_cast<const uint8_t *>(in_.data() + from);
        const auto count = static_cast<int32_t>(std::min<size_t>(in_.size() - from, INT32_MAX));
        // A text frame longer than a text may be is refused as soon as its header is in.
        if (count >= vh::kHeaderSize && vh::IsTextFrame(p) && vh::PayloadLength(p) > vh::kMaxTextPayload) {
            drop_reason_ = "a text frame of " + std::to_string(vh::PayloadLength(p)) + " bytes";
            break;
        }
        const uint8_t *header = nullptr, *payload = nullptr;
        const int32_t used = vh::ParseFrame(p, count, &header, &payload);
        // 0 means that the frame is not complete yet, a negative value that the bytes can never
        // become one.
        if (used == 0)
            break;
        if (used < 0) {
            drop_reason_ = "bytes that are not a frame";
            break;
        }
        // The order of these branches matters. On an agent's connection every frame that is not
        // text is relayed whole, header included, so its audio must not reach HandleTalk, which is
        // meant for clients talking to a camera.
        if (vh::IsTextFrame(header))
            HandleText(std::string_view(reinterpret_cast<const char *>(payload), vh::PayloadLength(header)));
        else if (kind_ == Kind::agent)
            shared_.agents.Relay(*this, p, static_cast<size_t>(used));
        else if (vh::FrameType(header) == kAudioType)
            HandleTalk(payload, vh::PayloadLength(header));
        // Other media frames of the client are not used.
        from += static_cast<size_t>(used);
    }
    // Erased once, after the loop, because the handlers are given views into in_. It also avoids
    // moving the remaining bytes after each small frame.
    in_.erase(0, from);
    return drop_reason_.empty();
}

// Audio is taken only while a stream is active, because camera_id_ decides which camera it belongs
// to. The first frame that is kept, or ignored for lack of a folder, is logged and the rest are
// counted silently, so talking does not flood the log; failures are logged each time.
void MediaSession::HandleTalk(const uint8_t *payload, size_t n)
{
    if (kind_ == Kind::none) {
        shared_.log.Line(peer_, "talk audio before a stream was accepted: ignored");
        return;
    }
    if (options_.talk_dir.empty()) {
        if (talk_frames_++ == 0)
            shared_.log.Line(peer_,
                             "talk audio for camera " + std::to_string(camera_id_) + " (no --talk-dir: not kept)");
        return;
    }
    std::string why;
    if (!relay_talk(options_.talk_dir, camera_id_, payload, n, why)) {
        shared_.log.Line(peer_, "talk audio for camera " + std::to_string(camera_id_) + ": " + why);
        return;
    }
    // payload[kUpstreamHead] is read only after relay_talk has accepted the frame. That byte takes
    // part in choosing the name of the file.
    if (talk_frames_++ == 0)
        shared_.log.Line(peer_, "talk audio for camera " + std::to_string(camera_id_) + " goes to " +
                                    talk_file(options_.talk_dir, camera_id_, payload[kUpstreamHead]).string());
}

void MediaSession::HandleText(std::string_view text)
{
    std::string_view rest;
    const std::string word = vh::lower_ascii(first_word(text, rest));
    // Only the messages whose parameters begin with "2 " carry upload data; the other upload
    // messages are still logged.
    if (word != "upload_cap_pic" || rest.substr(0, 2) != "2 ")
        shared_.log.Line(peer_, ">>> " + log_text(text)); // upload data is not logged
    if (word == "getsm" || word == "getf") {
        Request(word, rest);
    } else if (word == "lsa") {
        AgentStream(rest);
    } else if (word == "popo") {
        // keep-alive of a camera agent's media connection
    } else if (kind_ == Kind::none) {
        shared_.log.Line(peer_, "no stream accepted: \"" + word + "\" ignored");
    } else if (word == "sekp") {
        Seek(rest);
    } else if (word == "speed++") {
        Faster();
    } else if (word == "upload_cap_pic") {
        uploads_.Handle(rest);
    } else if (word != "rsetsm" && word != "rsetf") {
        shared_.log.Line(peer_, "\"" + word + "\" is not simulated: ignored");
    }
}

// Handles getsm for live video and getf for recorded files. The token must belong to a session
// known to the command side and the key must be that session's stream key. Each failure fills why
// and ends in one place, as a v=0 reply; the connection stays open for another request.
void MediaSession::Request(const std::string &word, std::string_view params)
{
    requested_ = true;
    // The old stream ends before the new request is checked, so a refused request leaves the
    // connection without a stream.
    Stop();
    const std::string reply_word = word == "getsm" ? "setsm" : "setf";
    const std::string token = vh::param_get_text(params, "ct");
    const std::string key = vh::param_get_text(params, "k");
    const int32_t cam = to_id(vh::param_get_int(params, "cam"));
    const auto grant = shared_.grants.find(token);
    std::string why;
    bool ok = false;
    if (token.empty() || grant == shared_.grants.end()) {
        why = "no session has the token \"" + log_text(token) + "\"";
    } else if (key.empty() || key != grant->second.stream_key) {
        // An agent camera is not in the catalogue, so it has to be found here, before Live would
        // refuse its id.
        why = "the key \"" + log_text(key) + "\" is not the session's stream key";
    } else if (word == "getsm" && shared_.agents.Find(cam)) {
        ok = shared_.agents.Watch(cam, *this, why);
        if (ok) {
            // Set only after Watch has succeeded, since Stop takes kind_ relay as the sign that
            // the session must be removed from the table. Until then Deliver ignores frames, so
            // the reply below is queued ahead of the video.
            kind_ = Kind::relay;
            camera_id_ = cam;
            file_id_ = 0;
        }
    } else if (word == "getsm") {
        ok = Live(cam, why);
    } else {
        const int32_t file = to_id(vh::param_get_int(params, "f"));
        const int64_t dl = vh::param_get_int(params, "dl");
        // dl chooses the delivery: 0 plays the file at its frame rate, 1 sends it as a download.
        // With clf=1 the download is found by its decoded name instead of by its ids.
        if (dl == 1 && vh::param_get_int(params, "clf") == 1)
            ok = Download(cam, file, true, vh::url_decode(vh::param_get_text(params, "fname")), why);
        else if (dl == 1)
            ok = Download(cam, file, false, {}, why);
        else if (dl == 0)
            ok = PlayFile(cam, file, why);
        else
            why = "delivery mode " + std::to_string(dl) + " is not served";
    }
    if (!ok) {
        Stop();
        shared_.log.Line(peer_, reply_word + " refused: " + why);
        SendText(reply_word + " v=0,");
        return;
    }
    // Kept because Seek accepts a request only if it repeats this key.
    key_ = key;
    std::string reply = reply_word + " v=1,";
    // Live replies say just "setsm v=1,". A played file with ids 3 and 12 and 900 frames gives
    // "setf v=1,cam_id=3,file_id=12,frames=900,"; a download has size= in place of frames=.
    if (kind_ != Kind::live && kind_ != Kind::relay) {
        reply += "cam_id=" + std::to_string(camera_id_) + ",file_id=" + std::to_string(file_id_) + ",";
        if (file_)
            reply += "frames=" + std::to_string(file_->count()) + ",";
        if (sender_)
            reply += "size=" + std::to_string(sender_->size()) + ",";
    }
    SendText(reply);
    due_ = SteadyTime::min(); // the first frame goes out at once
    if (kind_ == Kind::live && options_.silent_cameras.count(camera_id_))
        due_ = SteadyTime::max(); // a silent camera never has a frame due
}

// Opens the source in a local variable first and touches the members only when that has worked.
// The camera's files together form one live source.
bool MediaSession::Live(int32_t camera_id, std::string &why)
{
    const Camera *cam = shared_.catalog.FindCamera(camera_id);
    if (!cam) {
        why = "no camera " + std::to_string(camera_id);
        return false;
    }
    std::vector<FrameFileSpec> specs;
    for (const RecFile &f : cam->files)
        specs.push_back(spec_of(*cam, f));
    auto source = std::make_unique<LiveSource>();
    if (!source->Open(std::move(specs), why))
        return false;
    live_ = std::move(source);
    kind_ = Kind::live;
    camera_id_ = camera_id;
    file_id_ = 0;
    frame_rate_ = cam->frame_rate;
    if (options_.vendor_cameras.count(camera_id)) {
        // The rate from the catalogue may be 0 or less. interval() replaces such a value by
        // itself, but VendorLive has to be given a usable rate here.
        vendor_ = std::make_unique<VendorLive>(frame_rate_ > 0 ? frame_rate_ : kDefaultFrameRate);
        shared_.log.Line(peer_, "camera " + std::to_string(camera_id) + " sends a vendor-format stream");
    }
    if (options_.silent_cameras.count(camera_id))
        shared_.log.Line(peer_, "camera " + std::to_string(camera_id) + " is silent: no frames");
    return true;
}

// The other side of relaying: this connection brings video in. AcceptSource finds the camera by
// the agent's token and key and gives 0 if there is none. The t= number counts the streams
// accepted on this connection, so the first reply has t=1 and a repeated lsa t=2.
void MediaSession::AgentStream(std::string_view params)
{
    requested_ = true;
    Stop();
    const int32_t cam = shared_.agents.AcceptSource(vh::param_get_text(params, "t"), vh::param_get_text(params, "k"),
                                                    *this);
    if (cam == 0) {
        shared_.log.Line(peer_, "lsa refused: no logged-in agent has that token and stream key");
        SendText("rlsa ret=0,");
        return;
    }
    kind_ = Kind::agent;
    camera_id_ = cam;
    file_id_ = 0;
    ++agent_streams_;
    SendText("rlsa ret=1,cam_id=" + std::to_string(cam) + ",t=" + std::to_string(agent_streams_) + ",");
}

void MediaSession::Deliver(const uint8_t *frame, size_t n)
{
    if (kind_ != Kind::relay || !drop_reason_.empty())
        return;
    // A client that reads too slowly is dropped rather than allowed to fill the memory. The frame
    // is queued whole or not at all, so the output never ends inside one.
    if (output_.size() + n > kRelayMaxQueued) {
        drop_reason_ = "more than " + std::to_string(kRelayMaxQueued) + " bytes of relayed video unread";
        return;
    }
    output_.append(reinterpret_cast<const char *>(frame), n);
}

void MediaSession::EndStream(const std::string &why)
{
    // Stop would otherwise call Unwatch or SourceGone for an entry that the table has already
    // given up.
    kind_ = Kind::none; // without telling the table, which has let go of this session
    // An earlier reason is kept, as it tells why the session really ended. camera_id_ is still
    // valid here because changing kind_ does not clear it.
    if (drop_reason_.empty())
        drop_reason_ = "agent camera " + std::to_string(camera_id_) + ": " + why;
}

bool MediaSession::PlayFile(int32_t camera_id, int32_t file_id, std::string &why)
{
    const Camera *cam = shared_.catalog.FindCamera(camera_id);
    const RecFile *f = shared_.catalog.FindFile(camera_id, file_id);
    if (!cam || !f) {
        why = "no file " + std::to_string(file_id) + " of camera " + std::to_string(camera_id);
        return false;
    }
    auto source = std::make_unique<FrameFile>();
    if (!source->Open(spec_of(*cam, *f), why))
        return false;
    file_ = std::move(source);
    kind_ = Kind::file;
    camera_id_ = camera_id;
    file_id_ = file_id;
    // Taken from one character of the file's name, so files of the same camera may play at
    // different rates. Live uses the camera's rate instead.
    frame_rate_ = dvr::rec::frame_rate_value(f->name[dvr::rec::kFrameRatePos]);
    speed_ = 1;
    return true;
}

// A recorded download is found by its ids and a named one by its name alone; its ids are just
// taken from the request and repeated in the reply.
bool MediaSession::Download(int32_t camera_id, int32_t file_id, bool named, std::string_view name, std::string &why)
{
    const RecFile *f = nullptr;
    if (!named) {
        f = shared_.catalog.FindFile(camera_id, file_id);
    } else if (name.empty()) {
        why = "no file name";
        return false;
    } else if (name.find("..") != std::string_view::npos || name.front() == '/' || name.front() == '\\' ||
               name.find(':') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
        why = "the name \"" + log_text(name) + "\" leaves the served folder";
        return false;
    } else {
        f = shared_.catalog.FindByName(name);
    }
    if (!f) {
        why = named ? "no served file \"" + log_text(name) + "\""
                    : "no file " + std::to_string(file_id) + " of camera " + std::to_string(camera_id);
        return false;
    }
    auto sender = std::make_unique<FileSender>();
    if (!sender->Open(f->path, named ? FileSender::Kind::named : FileSender::Kind::recorded, named && options_.shuffle,
                      why))
        return false;
    sender_ = std::move(sender);
    kind_ = Kind::download;
    camera_id_ = camera_id;
    file_id_ = file_id;
    shared_.log.Line(peer_, std::string(named ? "named download of " : "download of ") + f->path.string() + " (" +
                                std::to_string(sender_->size()) + " bytes" +
                                (named && options_.shuffle ? ", blocks shuffled)" : ")"));
    return true;
}

void MediaSession::Seek(std::string_view params)
{
    if (kind_ != Kind::file) {
        shared_.log.Line(peer_, "sekp on a stream that is not a played file: ignored");
        return;
    }
    if (vh::param_get_text(params, "k") != key_) {
        shared_.log.Line(peer_, "sekp with another key: ignored");
        return;
    }
    const int64_t pos = vh::param_get_int(params, "pos");
    if (!file_->SeekSeconds(static_cast<double>(pos))) {
        // No key frame at or after it: the file ends with its last frame.
        file_->MoveTo(file_->count() - 1);
        shared_.log.Line(peer_, "sekp to " + std::to_string(pos) + " s: past the last key frame, the file ends");
    } else {
        shared_.log.Line(peer_, "sekp to " + std::to_string(pos) + " s: frame " + std::to_string(file_->position()));
    }
    // Sends the frame at the new place at once. It also wakes a file that had played to its end,
    // where due_ is SteadyTime::max().
    due_ = SteadyTime::min();
}

void MediaSession::Faster()
{
    if (kind_ != Kind::file)
        return;
    // Each call doubles the speed until kMaxSpeed. There is no way down within a stream: a seek
    // keeps the speed and only a new request returns it to 1.
    speed_ = std::min(speed_ * 2, kMaxSpeed);
    shared_.log.Line(peer_, "speed " + std::to_string(speed_) + "x");
}

// May be called at any time, also twice in a row. Output already queued stays and is sent before
// the next reply, so the client never receives half a frame.
void MediaSession::Stop()
{
    // The table has to be told while kind_ still says which role the session had.
    if (kind_ == Kind::relay)
        shared_.agents.Unwatch(*this);
    else if (kind_ == Kind::agent)
        shared_.agents.SourceGone(*this);
    kind_ = Kind::none;
    live_.reset();
    vendor_.reset();
    file_.reset();
    sender_.reset();
    speed_ = 1;
    audio_at_ = 0;
}

void MediaSession::SendText(std::string_view text)
{
    shared_.log.Line(peer_, "<<< " + log_text(text));
    output_ += vh::BuildTextFrame(text);
}

// Queues one video frame with the audio that belongs before it. False means that the source has no
// further frame; nothing has been queued then.
bool MediaSession::SendVideo()
{
    VideoFrame f;
    int progress = 0;
    if (kind_ == Kind::live) {
        if (!live_ || !live_->Next(f))
            return false;
        // The audio recorded before this frame goes first.
        for (const std::string &block : live_->TakeAudio()) {
            if (!options_.audio.bytes.empty())
                break; // the audio of --audio instead
            const std::vector<uint8_t> payload = live_audio_payload(kDvrAdpcmCode, block);
            // A block too large for one media frame is left out whole; the video goes on without
            // it.
            if (payload.size() > static_cast<size_t>(vh::kMaxMediaPayload))
                continue;
            const std::vector<uint8_t> frame = vh::BuildMediaFrame(kAudioType, 0, 0, payload.data(), payload.size());
            output_.append(reinterpret_cast<const char *>(frame.data()), frame.size());
        }
        // VendorLive packs the frame in its own format, so the splitting below does not apply to
        // it.
        if (vendor_) {
            output_ += vendor_->Frames(f);
            return true;
        }
    } else {
        if (!file_ || !file_->Next(f))
            return false;
        const int count = file_->count();
        // Of 200 frames, index 50 gives 25 and index 198 gives 99. Only the last frame gives 100,
        // which rounding down would never reach. 100LL keeps the product from overflowing int in
        // very long files.
        progress = f.index + 1 >= count ? 100 : static_cast<int>(100LL * f.index / count);
    }
    const std::vector<uint8_t> audio = next_stream_audio(options_.audio, audio_at_, kind_ == Kind::live);
    if (!audio.empty()) {
        const std::vector<uint8_t> frame = vh::BuildMediaFrame(kAudioType, 0, 0, audio.data(), audio.size());
        output_.append(reinterpret_cast<const char *>(frame.data()), frame.size());
    }
    // The H.264 stream may be cut anywhere: the client parses it.
    size_t at = 0;
    // The body runs at least once, so an empty frame still sends a media frame with no payload. A
    // frame two and a half times the largest payload is sent as two full pieces and a half one,
    // all with the same progress.
    do {
        const size_t n = std::min(f.size - at, static_cast<size_t>(vh::kMaxMediaPayload));
        const std::vector<uint8_t> frame = vh::BuildMediaFrame(kVideoType, frame_rate_, progress, f.data + at, n);
        output_.append(reinterpret_cast<const char *>(frame.data()), frame.size());
        at += n;
    } while (at < f.size);
    return true;
}

std::chrono::nanoseconds MediaSession::interval() const
{
    const int fps = frame_rate_ > 0 ? frame_rate_ : kDefaultFrameRate;
    // At 25 frames a second and speed 4 this is 1,000,000,000 / 100, or 10 ms. Speed shortens the
    // wait between frames and leaves none out.
    return std::chrono::nanoseconds(1'000'000'000LL / (static_cast<long long>(fps) * speed_));
}

// Called from the server loop, so it must not block: it queues what is due up to a limit and
// returns.
void MediaSession::Produce(SteadyTime now)
{
    if (!requested_ && now - connected_at_ >= kRequestWait) {
        drop_reason_ = "no request within " + std::to_string(kRequestWait.count()) + " s";
        return;
    }
    switch (kind_) {
    case Kind::none:
    case Kind::relay: // frames come as the agent sends them
    case Kind::agent:
        return;
    case Kind::download:
        // Refilled only below the low mark and then up to the high one, so the file is read in
        // larger portions and not a little after every send.
        if (output_.size() < kDownloadLowWater)
            sender_->Fill(output_, kDownloadHighWater);
        return;
    case Kind::live:
    case Kind::file:
        // Must come before the sum below, because adding kMaxLag to SteadyTime::max() would
        // overflow.
        if (due_ == SteadyTime::max())
            return; // a played file at its end
        // Also turns the SteadyTime::min() of a new stream or a seek into now, so one frame goes
        // out and the next is due a full interval later.
        if (due_ + kMaxLag < now)
            due_ = now;
        // Several frames may go out in one call. At 40 ms a frame and 100 ms late, those due 100,
        // 60 and 20 ms ago are sent and due_ ends 20 ms ahead. Adding to due_ rather than to now
        // keeps the average rate exact.
        while (due_ <= now && output_.size() < kPacedHighWater) {
            if (!SendVideo()) {
                if (kind_ == Kind::live)
                    shared_.log.Line(peer_, "no readable file left for the live video");
                due_ = SteadyTime::max(); // a played file waits at its end for a seek
                return;
            }
            due_ += interval();
        }
        return;
    }
}

// Tells the loop when Produce is needed next: min means at once, max means that no timer is
// needed. It must agree with the conditions in Produce, or the loop would wake again and again
// with nothing to do.
SteadyTime MediaSession::due() const
{
    if (!drop_reason_.empty())
        return SteadyTime::min(); // ended from outside its own turn (agent cameras): closed in the next one
    SteadyTime t = SteadyTime::max();
    if (!requested_)
        t = connected_at_ + kRequestWait;
    switch (kind_) {
    case Kind::none:
    case Kind::relay:
    case Kind::agent:
        break;
    case Kind::download:
        // Above the low mark no time is given: sending has to drain the output first.
        if (!sender_->done() && output_.size() < kDownloadLowWater)
            t = SteadyTime::min();
        break;
    case Kind::live:
    case Kind::file:
        // With a full output due_ may already lie in the past; reporting it would make the loop
        // spin until the client reads.
        if (output_.size() < kPacedHighWater)
            t = std::min(t, due_);
        break;
    }
    return t;
}

// Gives the text for one media client, such as "file 12 frame 250/900 speed 2x". file_ and sender_
// are used without a test because their kinds are set only together with them.
std::string MediaSession::describe() const
{
    switch (kind_) {
    case Kind::live:
        return "live " + std::to_string(camera_id_);
    case Kind::file:
        return "file " + std::to_string(file_id_) + " frame " + std::to_string(file_->position()) + "/" +
               std::to_string(file_->count()) + " speed " + std::to_string(speed_) + "x";
    case Kind::download:
        return std::string(sender_->done() ? "download sent " : "download ") + std::to_string(file_id_);
    case Kind::relay:
        return "agent camera " + std::to_string(camera_id_);
    case Kind::agent:
        return "video of agent camera " + std::to_string(camera_id_);
    case Kind::none:
        break;
    }
    return requested_ ? "refused" : "waiting for a request";
}

} // namespace mediasim
