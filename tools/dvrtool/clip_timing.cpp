/*
 * Rewrites a finished clip, without decoding it, so that its times follow the recording's clock.
 * keep_recording_time joins the steps into runs, works out a time and a run for each handed frame,
 * and matches the file's packets to those frames by position. Output then writes the packets
 * either to a hidden temporary file that replaces the clip, or, for AVI, to one new file per run.
 * The input is read twice, first to count packets and then to copy them, and it is replaced or
 * removed only after the copy is complete.
 */
#include "clip_timing.h"

#include <algorithm>
#include <cstdio>
#include <memory>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

namespace fs = std::filesystem;

namespace dvrtool {

namespace {

constexpr AVRational kMicroseconds{1, 1'000'000};
// The time base asked of the muxers that keep timestamps (MKV and FLV use
// milliseconds whatever is asked; 25 and 10 fps fall on whole milliseconds).
constexpr AVRational kFineTimeBase{1, 90'000};

struct InputCloser {
    void operator()(AVFormatContext *c) const { avformat_close_input(&c); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

Input open_input(const fs::path &file)
{
    AVFormatContext *c = nullptr;
    if (avformat_open_input(&c, file.c_str(), nullptr, nullptr) < 0)
        throw ToolError("cannot read the clip " + file.string());
    // Owned from here on, so the throw below closes the file too.
    Input in(c);
    // The rest of the code reads stream 0 alone, so that one has to be the video.
    if (avformat_find_stream_info(c, nullptr) < 0 || c->nb_streams < 1 ||
        c->streams[0]->codecpar->codec_type != AVMEDIA_TYPE_VIDEO)
        throw ToolError("cannot read the clip " + file.string() + ": no video stream");
    return in;
}

// Reads the whole file through its own input, so the copy later starts again at the first packet.
long long count_packets(const fs::path &file)
{
    Input in = open_input(file);
    Packet pkt(av_packet_alloc());
    long long n = 0;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        n += pkt->stream_index == 0;
        av_packet_unref(pkt.get());
    }
    return n;
}

// One output file of a rewrite: the muxer of the input's format, one video
// stream with the input's parameters and the input's metadata.
class Output {
public:
    // `named` gives the container by its name (the rewrite goes to a temporary name).
    Output(const fs::path &path, const fs::path &named, const AVFormatContext *in, AVRational time_base) : path_(path)
    {
        // The temporary name ends in ".part", from which no container could be guessed.
        const AVOutputFormat *format = av_guess_format(nullptr, named.c_str(), nullptr);
        if (!format || avformat_alloc_output_context2(&oc_, format, nullptr, path.c_str()) < 0 || !oc_)
            throw ToolError("cannot create " + path.string());
        av_dict_copy(&oc_->metadata, in->metadata, 0);
        st_ = avformat_new_stream(oc_, nullptr);
        if (!st_ || avcodec_parameters_copy(st_->codecpar, in->streams[0]->codecpar) < 0)
            throw ToolError("cannot create " + path.string());
        // The input's tag may not be valid in the output; 0 lets the muxer choose its own.
        st_->codecpar->codec_tag = 0;
        st_->time_base = time_base;
        st_->avg_frame_rate = in->streams[0]->avg_frame_rate;
        st_->r_frame_rate = in->streams[0]->r_frame_rate;
        if (avio_open(&oc_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            throw ToolError("cannot create " + path.string());
        if (avformat_write_header(oc_, nullptr) < 0)
            throw ToolError("cannot write " + path.string());
    }
    ~Output()
    {
        if (oc_) {
            // A completed finish() has set pb to null, so the file is not closed twice.
            avio_closep(&oc_->pb);
            avformat_free_context(oc_);
        }
    }
    Output(const Output &) = delete;
    Output &operator=(const Output &) = delete;

    // Writes `pkt` at pts (in µs when `micro`, else in the stream's own units).
    void write(AVPacket *pkt, long long pts, long long duration, bool micro)
    {
        // Read at each write because avformat_write_header may replace the time base that was
        // asked for.
        const AVRational tb = st_->time_base;
        long long t = micro ? av_rescale_q(pts, kMicroseconds, tb) : pts;
        // Rounding to a coarse time base could give 0, so a duration is at least one unit.
        const long long d = micro ? std::max<long long>(1, av_rescale_q(duration, kMicroseconds, tb)) : duration;
        if (last_ >= 0 && t <= last_)
            t = last_ + 1; // strictly increasing, as the muxers demand
        last_ = t;
        pkt->stream_index = 0;
        pkt->pts = pkt->dts = t;
        pkt->duration = d;
        pkt->pos = -1;
        if (av_write_frame(oc_, pkt) < 0)
            throw ToolError("cannot write " + path_.string() + " (is the disk full?)");
        ++frames_;
    }
    void finish()
    {
        if (av_write_trailer(oc_) < 0 || avio_closep(&oc_->pb) < 0)
            throw ToolError("cannot write " + path_.string() + " (is the disk full?)");
    }
    long long frames() const { return frames_; }
    AVRational time_base() const { return st_->time_base; }

private:
    fs::path path_;
    AVFormatContext *oc_ = nullptr;
    AVStream *st_ = nullptr;
    // -1 means that nothing has been written, so the first packet may lie at 0.
    long long last_ = -1, frames_ = 0;
};

struct FrameTime {
    long long pts_us = 0; // from the range's start
    std::size_t run = 0;  // index into the step runs
};

} // namespace

// Steps must come in ascending order, since each is compared with the last run only. Seconds 10,
// 11 and 13 give 10-12 and 13-14, with exclusive ends; a repeated second changes nothing, and
// steps without frames are left out.
std::vector<Span> step_runs(const std::vector<ClipStep> &steps)
{
    std::vector<Span> out;
    for (const auto &s : steps) {
        if (s.frames <= 0)
            continue;
        if (!out.empty() && s.second <= out.back().end)
            out.back().end = std::max(out.back().end, s.second + 1);
        else
            out.push_back({s.second, s.second + 1});
    }
    return out;
}

std::vector<ClipPart> keep_recording_time(const fs::path &file, const std::string &format, int frame_rate,
                                          long long from, const std::vector<ClipStep> &steps)
{
    const std::vector<Span> runs = step_runs(steps);
    long long handed = 0;
    for (const auto &s : steps)
        handed += std::max(0, s.frames);
    const bool avi = format == "avi";
    // True when frame counting puts frames in the wrong place: there is a gap between runs, or the
    // first run starts after the range does.
    const bool moved = runs.size() > 1 || (!runs.empty() && runs.front().start > from);
    // AVI cannot show a late start, so a single run is left alone there even when `moved` is true.
    // The file then comes back as one part with the handed frame count.
    if (runs.empty() || frame_rate <= 0 || (avi ? runs.size() < 2 : !moved))
        return {ClipPart{file, runs.empty() ? Span{} : Span{runs.front().start, runs.back().end}, handed}};

    // Where each handed frame lies: frame k of the step of second S at
    // S - from + k / frame rate.
    std::vector<FrameTime> times;
    times.reserve(static_cast<std::size_t>(handed));
    std::size_t run = 0;
    for (const auto &s : steps)
        for (int k = 0; k < s.frames; ++k) {
            // Moves forward only, relying on the ascending order of the steps.
            while (run + 1 < runs.size() && s.second >= runs[run + 1].start)
                ++run;
            // With from 36,000, frame 5 of second 36,002 at 25 fps lies at 2,000,000 + 200,000 µs,
            // or 2.2 s.
            times.push_back({(s.second - from) * 1'000'000 + k * 1'000'000LL / frame_rate, run});
        }
    // The writer drops the units before the stream's first parameter sets;
    // every later unit is one packet. So the file's packet j is handed frame
    // j + dropped.
    const long long packets = count_packets(file);
    // With 100 frames handed over and 98 packets in the file, dropped is 2 and packet 0 takes the
    // time of frame 2. More packets than frames count as none dropped.
    const long long dropped = std::clamp(handed - packets, 0LL, handed);
    const long long frame_us = 1'000'000LL / frame_rate;

    std::vector<ClipPart> parts;
    std::vector<fs::path> written;
    // Kept in the clip's own folder so that the rename at the end stays within one file system.
    const fs::path temp = file.parent_path() / ("." + file.filename().string() + ".part");
    try {
        Input in = open_input(file);
        Packet pkt(av_packet_alloc());
        std::unique_ptr<Output> out;
        std::size_t out_run = SIZE_MAX;
        long long first_in_part = 0, j = 0;
        for (; av_read_frame(in.get(), pkt.get()) >= 0; av_packet_unref(pkt.get())) {
            if (pkt->stream_index != 0)
                continue;
            // Surplus packets all take the last frame's time, which keeps the index within
            // `times`; write() then spaces them one unit apart.
            const long long k = std::min(j++ + dropped, handed - 1);
            const FrameTime t = times[static_cast<std::size_t>(k)];
            // A new run begins: the file of the run before is completed and its frame count stored
            // before `out` is replaced.
            if (avi && t.run != out_run) {
                if (out) {
                    out->finish();
                    parts.back().frames = out->frames();
                }
                char stamp[64];
                const long long s = runs[t.run].start;
                // Second 36,125 of the day gives "-100205".
                std::snprintf(stamp, sizeof stamp, "-%02lld%02lld%02lld", s / 3600, s % 3600 / 60, s % 60);
                const fs::path p = file.parent_path() / (file.stem().string() + stamp + file.extension().string());
                if (fs::exists(p))
                    throw ToolError(p.string() + " already exists; it is not overwritten");
                // Noted only after the check for an existing file, so the handler below removes
                // nothing that was there before.
                written.push_back(p);
                out = std::make_unique<Output>(p, p, in.get(), AVRational{1, frame_rate});
                parts.push_back({p, runs[t.run], 0});
                out_run = t.run;
                // j has already moved past this packet, so j - 1 is its index; AVI frames are
                // numbered from 0 in each part.
                first_in_part = j - 1;
            } else if (!avi && !out) {
                written.push_back(temp);
                out = std::make_unique<Output>(temp, file, in.get(), kFineTimeBase);
                parts.push_back({file, {runs.front().start, runs.back().end}, 0});
            }
            if (avi)
                out->write(pkt.get(), j - 1 - first_in_part, 1, false);
            else
                out->write(pkt.get(), t.pts_us, frame_us, true);
        }
        if (out) {
            out->finish();
            parts.back().frames = out->frames();
        }
    } catch (...) {
        // Only the new files are removed; the clip itself has not been touched yet.
        std::error_code ec;
        for (const auto &p : written)
            fs::remove(p, ec);
        throw;
    }
    std::error_code ec;
    // The parts are complete by now, so the uncut AVI can go.
    if (avi)
        fs::remove(file, ec);
    else if (fs::rename(temp, file, ec); ec) {
        fs::remove(temp, ec);
        throw ToolError("cannot replace " + file.string() + ": " + ec.message());
    }
    return parts;
}

} // namespace dvrtool
