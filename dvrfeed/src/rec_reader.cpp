#include "rec_reader.h"

#include "rec_scan.h"
#include "text_out.h"

#include <algorithm>
#include <cstring>

namespace dvr::feed {

namespace {

using rec::Tag;

enum class Scan { tag, end, stopped };

// Bytes slid over between two looks at the stop request: a few milliseconds
// of scanning, so that a stop is seen at once even in gigabytes of zeros.
constexpr std::uint64_t kStopLookBytes = 1 << 20;

// Reads an 8-byte window at the current position and slides it byte by byte
// until it starts a chunk. `end` at the end of the file; `stopped` when `stop`
// was found set during a long slide (the file stands where the slide got to).
Scan find_tag(RecFile &f, std::uint8_t *w, Tag &tag, const std::atomic<bool> *stop)
{
    if (!f.read_exact(w, rec::kWindowSize))
        return Scan::end;
    std::uint64_t slid = 0;
    while ((tag = rec::window_tag(w)) == Tag::none) {
        if ((++slid & (kStopLookBytes - 1)) == 0 && stop && stop->load(std::memory_order_relaxed))
            return Scan::stopped;
        std::memmove(w, w + 1, rec::kWindowSize - 1);
        const int c = f.read_byte();
        if (c < 0)
            return Scan::end;
        w[rec::kWindowSize - 1] = static_cast<std::uint8_t>(c);
    }
    return Scan::tag;
}

void send_track_record(playback_state &s, int file_id, const rec::Info &info)
{
    auto &cache = s.track_cache;
    if (!cache.valid || cache.file_id != file_id || !(cache.info == info)) {
        const int n = rec::format_track_record(cache.text, sizeof cache.text, file_id, info);
        cache.length = std::min<std::size_t>(static_cast<std::size_t>(std::max(n, 0)), sizeof cache.text - 1);
        cache.file_id = file_id;
        cache.info = info;
        cache.valid = true;
    }
    std::memcpy(s.report_text, cache.text, cache.length + 1);
    s.report(DVR_REPORT_TRACK);
}

} // namespace

int read_chunk(playback_state &s, int i, bool skip_mode, Chunk &out)
{
    Channel &ch = s.channels[i];
    RecFile &f = ch.file;
    std::uint8_t w[rec::kVideoHeaderSize];
    for (;;) {
        Tag tag;
        const Scan found = find_tag(f, w, tag, &s.stop_requested);
        if (found != Scan::tag)
            return found == Scan::end ? 0 : -1;
        if (tag == Tag::audio) {
            if (!f.read_exact(w + rec::kWindowSize, rec::kAudioHeaderSize - rec::kWindowSize))
                return 0;
            out.kind = ChunkKind::audio;
            out.timestamp = 0;
            const rec::AudioHeader a = rec::parse_audio_header(w);
            if (!rec::audio_header_valid(a, i))
                return -1;
            const int n = a.length - 4;
            if (skip_mode) {
                f.skip(static_cast<std::uint64_t>(n));
                continue;
            }
            out.data = s.media_buffer.get() + kAudioPayloadOffset;
            if (!f.read_exact(s.media_buffer.get() + kAudioPayloadOffset, static_cast<std::size_t>(n)))
                return 0;
            return n;
        }
        if (!f.read_exact(w + rec::kWindowSize, rec::kVideoHeaderSize - rec::kWindowSize))
            return 0;
        const rec::VideoHeader v = rec::parse_video_header(w);
        out.kind = ChunkKind::video;
        out.timestamp = v.timestamp;
        if (!rec::video_header_valid(v, i, ch.base_timestamp))
            return -1;
        out.key = v.key;
        f.prefetch(static_cast<std::uint64_t>(v.info_length) + static_cast<std::uint64_t>(v.payload_length) +
                   static_cast<std::uint64_t>(rec::video_padding(v.payload_length)));
        if (v.info_length > 0) {
            const auto info_len = static_cast<std::size_t>(v.info_length);
            if (!f.read_exact(s.info_buffer, info_len))
                return 0;
            const rec::Info info = rec::parse_info(s.info_buffer, info_len, v.key);
            if (!rec::info_date_fits(info, s.month, s.day))
                return -1;
            send_track_record(s, ch.file_id, info);
        }
        const auto padded = static_cast<std::uint64_t>(v.payload_length + rec::video_padding(v.payload_length));
        if (skip_mode && !v.key) {
            f.skip(padded);
            continue;
        }
        // An empty payload reads as the end of the file.
        if (v.payload_length == 0)
            return 0;
        // Frames are handed on by address: in place when the read buffer holds them.
        const auto n = static_cast<std::size_t>(v.payload_length);
        out.data = f.peek(n);
        if (!out.data) {
            out.data = s.media_buffer.get();
            if (!f.read_exact(s.media_buffer.get(), n))
                return 0;
        }
        f.skip(static_cast<std::uint64_t>(rec::video_padding(v.payload_length)));
        return v.payload_length;
    }
}

std::uint64_t find_next_key_frame(RecFile &f, bool skip_current, const std::atomic<bool> *stop)
{
    std::uint8_t w[rec::kVideoHeaderSize];
    const auto skip_video_body = [&f](const rec::VideoHeader &v) {
        if (v.info_length < 0 || v.payload_length <= 0)
            return false;
        f.skip(static_cast<std::uint64_t>(v.info_length) + static_cast<std::uint64_t>(v.payload_length) +
               static_cast<std::uint64_t>(rec::video_padding(v.payload_length)));
        return true;
    };
    if (skip_current) {
        if (!f.read_exact(w, rec::kVideoHeaderSize) || !skip_video_body(rec::parse_video_header(w)))
            return 0;
    }
    for (;;) {
        Tag tag;
        if (find_tag(f, w, tag, stop) != Scan::tag)
            return 0;
        if (tag == Tag::audio) {
            if (!f.read_exact(w + rec::kWindowSize, rec::kAudioHeaderSize - rec::kWindowSize))
                return 0;
            // A length below 4 would move backwards and find this header again.
            const int n = rec::parse_audio_header(w).length - 4;
            if (n > 0)
                f.skip(static_cast<std::uint64_t>(n));
            continue;
        }
        if (!f.read_exact(w + rec::kWindowSize, rec::kVideoHeaderSize - rec::kWindowSize))
            return 0;
        const rec::VideoHeader v = rec::parse_video_header(w);
        if (v.key) {
            f.seek(f.tell() - rec::kVideoHeaderSize);
            return v.timestamp;
        }
        if (!skip_video_body(v))
            return 0;
    }
}

namespace {

// Leaves the file at its last key frame whose second ends after `target`
// (the key frame at or just before it), or at the first key frame when all
// lie later; at the file start when there is none.
void walk_from_start(RecFile &f, std::uint64_t target, const std::atomic<bool> *stop)
{
    constexpr std::uint64_t kSecond = 1'000'000;
    f.seek(0);
    std::uint64_t before = 0; // position of the last key frame before the target's second
    for (bool skip = false;; skip = true) {
        const std::uint64_t ts = find_next_key_frame(f, skip, stop);
        if (ts == 0) {
            f.seek(before);
            return;
        }
        if (ts + kSecond > target)
            return;
        before = f.tell();
    }
}

} // namespace

void align_to_key_frame(playback_state &s, int i) { align_to_key_frame(s, i, s.clock.seconds()); }

void align_to_key_frame(playback_state &s, int i, int seconds)
{
    constexpr std::uint64_t kStride = 65536;
    constexpr std::uint64_t kSecond = 1'000'000;
    Channel &ch = s.channels[i];
    RecFile &f = ch.file;
    const long long elapsed = std::max(0, seconds - ch.base_seconds);
    const std::uint64_t target = ch.base_timestamp + static_cast<std::uint64_t>(elapsed) * kSecond;

    std::uint64_t back = kStride;
    bool skip = false;
    bool have_previous = false;
    std::uint64_t previous = 0;
    for (;;) {
        // Go back from the current position (a key frame found too late, or the coarse spot).
        const std::uint64_t pos = f.tell();
        if (pos <= back) {
            // The file start is within reach: walk forward from it, so a spot in
            // the first stride still lands on the key frame before the target
            // instead of on the file's first frame.
            walk_from_start(f, target, &s.stop_requested);
            return;
        }
        f.seek(pos - back);
        for (;;) {
            const std::uint64_t ts = find_next_key_frame(f, skip, &s.stop_requested);
            if (ts == 0)
                return;
            if (have_previous && ts >= previous)
                return; // no earlier key frame within reach; stay at ts
            if (ts > target) {
                previous = ts;
                have_previous = true;
                back += kStride;
                skip = false;
                break;
            }
            // Within the second before the target (written without the
            // unsigned wrap of target - 1 s near a zero clock).
            if (ts + kSecond > target)
                return;
            skip = true; // walk forward key frame by key frame
        }
    }
}

bool open_channel_file(playback_state &s, int i, int t, OpenedFile &out)
{
    Channel &ch = s.channels[i];
    ch.file.close();
    std::string chosen;
    rec::Name n;
    for (const std::string &name : list_set(s.folder, s.date_prefix, s.extension, i)) {
        rec::Name cand;
        if (!rec::parse_name(name, cand) || cand.end == cand.start)
            continue;
        if (name == ch.ended_name && t > ch.ended_last_second)
            continue; // read to its end already: it holds nothing for t

        if (cand.start <= t && t < cand.end) {
            chosen = name;
            n = cand;
            break;
        }
    }
    if (chosen.empty() || !ch.file.open(join_path(s.folder, chosen)))
        return false;

    // The first video chunk of the first 64 KiB gives the file's base timestamp.
    std::uint8_t *head = s.media_buffer.get(); // free between frames
    const std::size_t got = ch.file.read(head, rec::kFirstVideoRead);
    rec::VideoHeader first;
    if (!rec::find_first_video_header(std::span<const std::uint8_t>(head, got), first)) {
        ch.file.close();
        return false;
    }
    const std::uint64_t base = first.timestamp;
    ch.base_timestamp = base;
    ch.base_seconds = n.start;
    ch.open_name = chosen;
    ch.last_second = n.start;

    std::uint8_t header[rec::kHeaderSize] = {};
    ch.file.seek(0);
    ch.file.read(header, sizeof header);
    const rec::Header hf = rec::parse_header(std::span<const std::uint8_t, rec::kHeaderSize>(header));
    TextOut(s.report_text, sizeof s.report_text)
        .text("company=")
        .text(hf.company)
        .text(",num=")
        .text(hf.vehicle)
        .text(",name=")
        .text(hf.driver)
        .text(",");
    s.report(DVR_REPORT_HEADER);

    ch.frame_rate = n.frame_rate;
    out = {n.start, n.end, ch.file.size()};
    ch.file.seek(0);
    return true;
}

} // namespace dvr::feed
