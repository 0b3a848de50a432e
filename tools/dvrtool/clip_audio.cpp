/*
 * Turns the coded audio frames of a clip's steps into one mono 16-bit WAV file. write_clip_audio
 * picks the codec, opens FFmpeg's decoder and sends it the matching frames without their prefix;
 * the samples that come out go straight to WavOut. WavOut's count of written samples is the clock:
 * it is the next packet's timestamp and also shows how far the file lags behind a step's second,
 * which decides whether silence is added. WavOut needs its calls in order: construct, then samples
 * or silence, then finish once.
 */
#include "clip_audio.h"

#include <algorithm>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
}

#include "rec_set.h"

namespace fs = std::filesystem;

namespace dvrtool {

namespace {

constexpr int kPrefixBytes = 2; // codec number, zero byte

// The codec numbers the DVRs put before their audio frames (the media core's
// encoder 15 reads the same byte) and FFmpeg's decoder for each.
struct AudioCodec {
    int number;
    AVCodecID id;
    int sample_rate;
};
// The sound is not resampled or remixed, so the rate in a row must be the rate the decoder really
// puts out, and the sound must be mono.
constexpr AudioCodec kCodecs[] = {{71, AV_CODEC_ID_ADPCM_IMA_DK4, 8000}};

// Returns a pointer into the static table, so it stays valid for the whole run; null means an
// unknown number.
const AudioCodec *codec_of(int number)
{
    for (const auto &c : kCodecs)
        if (c.number == number)
            return &c;
    return nullptr;
}

struct CodecFree {
    void operator()(AVCodecContext *c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame *f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket *p) const { av_packet_free(&p); }
};

// A mono 16-bit WAV file written through libavformat.
class WavOut {
public:
    WavOut(const fs::path &path, int rate) : path_(path)
    {
        if (avformat_alloc_output_context2(&oc_, nullptr, "wav", path.c_str()) < 0 || !oc_)
            throw ToolError("cannot create " + path.string());
        AVStream *st = avformat_new_stream(oc_, nullptr);
        if (!st)
            throw ToolError("cannot create " + path.string());
        // No encoder fills these fields, so they are set by hand and must agree: 16-bit mono is 2
        // bytes a block, and 8000 Hz gives 128,000 bits a second.
        st->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
        st->codecpar->codec_id = AV_CODEC_ID_PCM_S16LE;
        st->codecpar->sample_rate = rate;
        av_channel_layout_default(&st->codecpar->ch_layout, 1);
        st->codecpar->bits_per_coded_sample = 16;
        st->codecpar->block_align = 2;
        st->codecpar->bit_rate = 16LL * rate;
        // One tick is one sample, which lets written_ serve as the timestamp.
        st->time_base = AVRational{1, rate};
        if (avio_open(&oc_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0)
            throw ToolError("cannot create " + path.string());
        if (avformat_write_header(oc_, nullptr) < 0)
            throw ToolError("cannot write " + path.string());
        pkt_.reset(av_packet_alloc());
    }
    ~WavOut()
    {
        // A completed finish() leaves pb null, which avio_closep accepts, so the file is closed
        // here only when finish() did not get that far.
        if (oc_) {
            avio_closep(&oc_->pb);
            avformat_free_context(oc_);
        }
    }
    WavOut(const WavOut &) = delete;
    WavOut &operator=(const WavOut &) = delete;

    void samples(const std::int16_t *s, long long n)
    {
        if (n <= 0)
            return;
        if (!pkt_ || av_new_packet(pkt_.get(), static_cast<int>(n * 2)) < 0)
            throw ToolError("cannot write " + path_.string() + ": out of memory");
        std::copy_n(reinterpret_cast<const std::uint8_t *>(s), n * 2, pkt_->data);
        pkt_->stream_index = 0;
        pkt_->pts = pkt_->dts = written_;
        pkt_->duration = n;
        const int r = av_write_frame(oc_, pkt_.get());
        // Released before the result is checked, so the packet is empty again even when the write
        // failed.
        av_packet_unref(pkt_.get());
        if (r < 0)
            throw ToolError("cannot write " + path_.string() + " (is the disk full?)");
        written_ += n;
    }
    // Writes blocks of at most 8000 samples, so a long gap needs no buffer of its own length:
    // 20,000 samples go out as 8000, 8000 and 4000.
    void silence(long long n)
    {
        const std::vector<std::int16_t> zero(8000, 0);
        for (long long left = n; left > 0; left -= static_cast<long long>(zero.size()))
            samples(zero.data(), std::min<long long>(left, static_cast<long long>(zero.size())));
    }
    void finish()
    {
        // The trailer completes the sizes in the WAV header, so it must follow the last sample.
        // Closing flushes buffered data and can fail too, hence both results are checked.
        if (av_write_trailer(oc_) < 0 || avio_closep(&oc_->pb) < 0)
            throw ToolError("cannot write " + path_.string() + " (is the disk full?)");
    }
    long long written() const { return written_; }

private:
    fs::path path_;
    AVFormatContext *oc_ = nullptr;
    std::unique_ptr<AVPacket, PacketFree> pkt_;
    long long written_ = 0;
};

} // namespace

bool write_clip_audio(const fs::path &path, const std::vector<AudioStep> &steps, long long from, AudioWritten &out)
{
    out = AudioWritten{};
    out.path = path;
    // The codec of the first frame that names a known one; the DVR does not
    // change codecs within a recording.
    const AudioCodec *codec = nullptr;
    for (const auto &s : steps)
        for (const auto &f : s.frames)
            if (!codec && f.size() > kPrefixBytes)
                codec = codec_of(f[0]);
    const AVCodec *decoder = codec ? avcodec_find_decoder(codec->id) : nullptr;
    // No file has been created yet, so returning false here leaves nothing to remove.
    if (!decoder)
        return false;
    std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(decoder));
    std::unique_ptr<AVFrame, FrameFree> frame(av_frame_alloc());
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!ctx || !frame || !pkt)
        throw ToolError("cannot decode the audio: out of memory");
    // The frames come without a container header, so the decoder is told the rate and the channel
    // count before it is opened.
    ctx->sample_rate = codec->sample_rate;
    av_channel_layout_default(&ctx->ch_layout, 1);
    if (avcodec_open2(ctx.get(), decoder, nullptr) < 0)
        return false;
    // Checked outside the try block because the handler below removes `path`, which must not be a
    // file that was there before.
    std::error_code ec;
    if (fs::exists(path, ec))
        throw ToolError(path.string() + " already exists; it is not overwritten");

    try {
        WavOut wav(path, codec->sample_rate);
        const long long rate = codec->sample_rate;
        for (const auto &s : steps) {
            // Unrecorded time before this second: silence up to its start. A
            // run's own sound may run ahead of the clock by a block or so.
            const long long due = (s.second - from) * rate;
            // Silence is added only when the file lags by more than half a second. With from 100,
            // second 103 and 8000 samples written at 8000 Hz, due is 24,000 and 16,000 silent
            // samples go in. A step without frames adds none, so unrecorded time at the end is not
            // filled.
            if (!s.frames.empty() && wav.written() + rate / 2 < due) {
                out.silent_samples += due - wav.written();
                wav.silence(due - wav.written());
            }
            for (const auto &f : s.frames) {
                // The size test comes first so that f[0] exists, and the packet is allocated only
                // for a frame that passed both tests.
                if (f.size() <= kPrefixBytes || f[0] != codec->number ||
                    av_new_packet(pkt.get(), static_cast<int>(f.size() - kPrefixBytes)) < 0) {
                    ++out.undecoded_frames;
                    continue;
                }
                std::copy(f.begin() + kPrefixBytes, f.end(), pkt->data);
                const int sent = avcodec_send_packet(ctx.get(), pkt.get());
                av_packet_unref(pkt.get());
                if (sent < 0) {
                    ++out.undecoded_frames;
                    continue;
                }
                ++out.decoded_frames;
                // One packet can yield no frame or several, so the decoder is emptied until it
                // asks for more input; otherwise it could refuse the next packet.
                while (avcodec_receive_frame(ctx.get(), frame.get()) >= 0) {
                    // Mono 16-bit: packed and planar hold the same bytes in plane 0.
                    const auto fmt = static_cast<AVSampleFormat>(frame->format);
                    if (av_get_packed_sample_fmt(fmt) == AV_SAMPLE_FMT_S16)
                        wav.samples(reinterpret_cast<const std::int16_t *>(frame->data[0]), frame->nb_samples);
                    av_frame_unref(frame.get());
                }
            }
        }
        if (out.decoded_frames == 0) {
            // Closes the file before it is removed.
            wav.finish();
            fs::remove(path, ec);
            return false;
        }
        wav.finish();
        out.sample_rate = codec->sample_rate;
        out.samples = wav.written();
    } catch (...) {
        // Unwinding has already destroyed `wav`, so the file is closed by now.
        fs::remove(path, ec);
        throw;
    }
    return true;
}

} // namespace dvrtool
