#include "jov_decoder_audio.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/mem.h>
}

#include "delay_exec.h"
#include "ex_funcs.h"
#include "jov_frames.h"

namespace vh {

namespace {

constexpr int32_t kAdpcmFirst = 0x11000;
constexpr int32_t kAdpcmLast = 0x1101B;
constexpr int32_t kDefaultBytesPerDecode = 4096;
// The equipment's ADPCM (and A-law) audio: 16 kbit/s, 8 kHz, mono.
constexpr int kAdpcmBitRate = 16000;
constexpr int kAdpcmSampleRate = 8000;

// Frame sizes in storage format (table-of-contents byte included) by the
// frame type in bits 3..6 of that byte.
constexpr int32_t kAmrNbBytes[16] = {13, 14, 16, 18, 20, 21, 27, 32, 6, 1, 1, 1, 1, 1, 1, 1};
constexpr int32_t kAmrWbBytes[16] = {18, 24, 33, 37, 41, 47, 51, 59, 61, 6, 6, 0, 0, 0, 1, 1};

// The fixed set-up the DVRs' WMA and Cook streams need; they carry none.
constexpr uint8_t kWmaExtradata[] = {0x00, 0x88, 0x00, 0x00, 0x0F, 0x00, 0x75, 0x2E, 0x00, 0x00};
constexpr uint8_t kCookExtradata[] = {0x01, 0x00, 0x00, 0x03, 0x08, 0x00, 0x00, 0x25,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x05};

// One 164-byte ADPCM block decodes to 321 samples; the device is given 320
// so that blocks stay a whole number of 40 ms periods.
constexpr int32_t kAdpcmBlockBytes = 164;
constexpr size_t kAdpcmBlockPcm = 642;
constexpr size_t kAdpcmBlockPlayed = 640;

bool is_amr(int32_t codec)
{
    return codec == jov_codec::kAmrNb || codec == jov_codec::kAmrWb;
}

// The device's sample code for a decoder's sample format.
int device_format(AVSampleFormat f)
{
    switch (av_get_packed_sample_fmt(f)) {
    case AV_SAMPLE_FMT_U8: return kSampleU8;
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL: return kSampleFloat;
    default: return kSampleS16;
    }
}

// Sample i of a plane (or of the interleaved buffer) in -1..1, or as S16
// units for the integer formats so that 16-bit samples pass unchanged.
double read_sample(const uint8_t* p, AVSampleFormat packed, size_t i)
{
    switch (packed) {
    case AV_SAMPLE_FMT_U8: return (p[i] - 128) / 128.0;
    case AV_SAMPLE_FMT_S16: return reinterpret_cast<const int16_t*>(p)[i] / 32768.0;
    case AV_SAMPLE_FMT_S32: return reinterpret_cast<const int32_t*>(p)[i] / 2147483648.0;
    case AV_SAMPLE_FMT_S64: return double(reinterpret_cast<const int64_t*>(p)[i]) / 9223372036854775808.0;
    case AV_SAMPLE_FMT_FLT: return reinterpret_cast<const float*>(p)[i];
    case AV_SAMPLE_FMT_DBL: return reinterpret_cast<const double*>(p)[i];
    default: return 0.0;
    }
}

void write_sample(uint8_t* out, int format, double v)
{
    switch (format) {
    case kSampleFloat: {
        const float f = float(v);
        std::memcpy(out, &f, 4);
        break;
    }
    case kSampleS16: {
        const int16_t s = int16_t(std::clamp<long>(std::lrint(v * 32768.0), -32768, 32767));
        std::memcpy(out, &s, 2);
        break;
    }
    default: *out = uint8_t(std::clamp<long>(std::lrint(v * 128.0) + 128, 0, 255));
    }
}

}  // namespace

int32_t jov_audio_bytes_per_decode(int32_t codec_id, uint8_t first)
{
    const int type = (first >> 3) & 0x0F;
    int32_t n = kDefaultBytesPerDecode;
    switch (codec_id) {
    case jov_codec::kAdpcmImaDk4: n = kAdpcmBlockBytes; break;
    case jov_codec::kAdpcmCt: n = 160; break;
    case jov_codec::kAmrNb: n = kAmrNbBytes[type]; break;
    case jov_codec::kAmrWb: n = kAmrWbBytes[type]; break;
    case jov_codec::kAac: n = 400; break;
    case jov_codec::kWmaV2: n = 3500; break;
    default: break;  // the rest of the ADPCM family, MP3, WMA 1, Cook, others
    }
    return n == 0 ? kDefaultBytesPerDecode : n;
}

// ---------------------------------------------------------------------------
// Decoder

TJOV_Audio_decoder::TJOV_Audio_decoder()
    : chunk_(size_t(kInputChunkBytes) + AV_INPUT_BUFFER_PADDING_SIZE), input_(kInputInitialBytes),
      device_(std::make_unique<TJOV_Bass_Audio>())
{
    out_.reserve(kOutputBytes);
}

TJOV_Audio_decoder::~TJOV_Audio_decoder()
{
    Close();
}

void TJOV_Audio_decoder::Open(int32_t codec_id)
{
    if (opened_)
        return;
    {
        std::lock_guard lock(input_lock_);
        head_pos_ += input_.GetSize();
        input_.clear();
    }
    codec_id_ = codec_id;
    const AVCodecID av_id = jov_av_codec_id(codec_id);
    codec_ = av_id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_decoder(av_id);
    if (!codec_)
        return;  // stays closed: fed data only wait
    ctx_ = avcodec_alloc_context3(codec_);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!ctx_ || !frame_ || !packet_) {
        Close();
        return;
    }
    auto set_extradata = [this](const uint8_t* bytes, size_t n) {
        ctx_->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
        if (ctx_->extradata) {
            std::memcpy(ctx_->extradata, bytes, n);
            ctx_->extradata_size = int(n);
        }
    };
    if ((codec_id >= kAdpcmFirst && codec_id <= kAdpcmLast) || codec_id == jov_codec::kPcmAlaw) {
        // G.711 carries no rate either: it is 8 kHz mono by definition.
        ctx_->bit_rate = kAdpcmBitRate;
        ctx_->sample_rate = kAdpcmSampleRate;
        av_channel_layout_default(&ctx_->ch_layout, 1);
        // The ADPCM streams carry no code size either; G.726 does not open
        // without one (16 kbit/s at 8 kHz: 2 bits a sample).
        if (codec_id != jov_codec::kPcmAlaw)
            ctx_->bits_per_coded_sample = kAdpcmBitRate / kAdpcmSampleRate;
    } else if (codec_id == jov_codec::kWmaV1 || codec_id == jov_codec::kWmaV2) {
        set_extradata(kWmaExtradata, sizeof kWmaExtradata);
        if (codec_id == jov_codec::kWmaV2) {
            ctx_->sample_rate = 44100;
            av_channel_layout_default(&ctx_->ch_layout, 2);
            ctx_->block_align = 2973;
        }
    } else if (codec_id == jov_codec::kCook) {
        set_extradata(kCookExtradata, sizeof kCookExtradata);
    }
    // A codec that does not open stays "open": every decode then fails and
    // skips its bytes.
    if (avcodec_open2(ctx_, codec_, nullptr) < 0)
        trace("audio", "decoder of codec " + std::to_string(codec_id) + " did not open");
    // MP3 and AAC arrive in chunks that cut frames: the parser joins them.
    if (codec_id == jov_codec::kMp3 || codec_id == jov_codec::kAac)
        parser_ = av_parser_init(av_id);
    output_started_ = false;
    opened_ = true;
}

void TJOV_Audio_decoder::Close()
{
    if (device_)
        device_->Stop();
    if (parser_) {
        av_parser_close(parser_);
        parser_ = nullptr;
    }
    avcodec_free_context(&ctx_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    codec_ = nullptr;
    opened_ = false;
    output_started_ = false;
}

void TJOV_Audio_decoder::Feed(const uint8_t* data, size_t len)
{
    if (!data || len == 0)
        return;
    std::lock_guard lock(input_lock_);
    if (len > size_t(kInputLimit)) {
        const size_t skip = len - size_t(kInputLimit);
        dropped_ += int64_t(skip);
        head_pos_ += int64_t(skip);
        data += skip;
        len = size_t(kInputLimit);
    }
    const int64_t over = input_.GetSize() + int64_t(len) - kInputLimit;
    if (over > 0) {
        input_.consume(over);
        dropped_ += over;
        head_pos_ += over;
    }
    input_.Write(data, int64_t(len));
}

void TJOV_Audio_decoder::Clear()
{
    {
        std::lock_guard lock(input_lock_);
        head_pos_ += input_.GetSize();
        input_.clear();
    }
    device_->Clear();
}

int64_t TJOV_Audio_decoder::InputSize() const
{
    std::lock_guard lock(input_lock_);
    return input_.GetSize();
}

int32_t TJOV_Audio_decoder::bytes_per_decode() const
{
    std::lock_guard lock(input_lock_);
    if (input_.GetSize() == 0)
        return 0;
    return jov_audio_bytes_per_decode(codec_id_, input_.data()[0]);
}

bool TJOV_Audio_decoder::DecodeStep()
{
    if (!device_ || device_->BufferFull() || !opened_ || InputSize() == 0)
        return false;
    for (int i = 0; i < kDecodesPerStep; ++i) {
        int32_t n = 0;
        int64_t at = 0;  // stream position of the copied bytes
        {
            std::lock_guard lock(input_lock_);
            if (input_.GetSize() == 0)
                break;
            // Taken again for every decode: AMR frames of different types follow each other.
            n = jov_audio_bytes_per_decode(codec_id_, input_.data()[0]);
            if (input_.GetSize() < n)
                break;
            std::memcpy(chunk_.data(), input_.data(), size_t(n));
            at = head_pos_;
        }
        std::memset(chunk_.data() + n, 0, AV_INPUT_BUFFER_PADDING_SIZE);
        const int32_t consumed = decode(n);
        {
            // A Clear or a drop meanwhile has already removed these bytes.
            std::lock_guard lock(input_lock_);
            const int64_t take = at + consumed - head_pos_;
            if (take > 0) {
                input_.consume(take);
                head_pos_ += take;
            }
        }
        if (!out_.empty()) {
            size_t len = out_.size();
            if (consumed == kAdpcmBlockBytes && len == kAdpcmBlockPcm)
                len = kAdpcmBlockPlayed;
            play(out_.data(), len);
        }
    }
    return true;
}

int32_t TJOV_Audio_decoder::decode(int32_t len)
{
    out_.clear();
    if (!ctx_ || !avcodec_is_open(ctx_))
        return len;
    if (!parser_) {
        packet_->data = chunk_.data();
        packet_->size = len;
        decode_packet(packet_);
        return len;
    }
    const uint8_t* p = chunk_.data();
    int left = len;
    while (left > 0) {
        uint8_t* frame = nullptr;
        int frame_size = 0;
        const int used = av_parser_parse2(parser_, ctx_, &frame, &frame_size, p, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                                          0);
        if (used < 0)
            break;
        p += used;
        left -= used;
        if (frame_size > 0) {
            packet_->data = frame;
            packet_->size = frame_size;
            decode_packet(packet_);
        } else if (used == 0) {
            break;
        }
    }
    return len;  // the parser keeps a cut frame's start itself
}

void TJOV_Audio_decoder::decode_packet(AVPacket* pkt)
{
    // The packet's bytes are not reference-counted: sending copies them.
    if (avcodec_send_packet(ctx_, pkt) < 0) {
        av_packet_unref(pkt);
        return;  // a decode error skips these bytes
    }
    av_packet_unref(pkt);
    while (avcodec_receive_frame(ctx_, frame_) >= 0) {
        append_frame(frame_);
        av_frame_unref(frame_);
    }
}

void TJOV_Audio_decoder::append_frame(const AVFrame* frame)
{
    const auto src_format = static_cast<AVSampleFormat>(frame->format);
    const int format = output_started_ ? out_format_ : device_format(src_format);
    const int channels = frame->ch_layout.nb_channels;
    if (channels <= 0 || frame->nb_samples <= 0)
        return;
    const size_t out_bytes = size_t(jov_bytes_per_sample(format));
    const size_t add = size_t(frame->nb_samples) * size_t(channels) * out_bytes;
    if (out_.size() + add > size_t(kOutputBytes))
        return;  // more than one decode may give; the rest of it is lost
    const size_t base = out_.size();
    out_.resize(base + add);
    const AVSampleFormat packed = av_get_packed_sample_fmt(src_format);
    if (!av_sample_fmt_is_planar(src_format) && device_format(src_format) == format && packed != AV_SAMPLE_FMT_DBL &&
        packed != AV_SAMPLE_FMT_S32 && packed != AV_SAMPLE_FMT_S64) {
        std::memcpy(out_.data() + base, frame->data[0], add);
        return;
    }
    // Planar or wider samples become the device's interleaved samples.
    const bool planar = av_sample_fmt_is_planar(src_format);
    uint8_t* out = out_.data() + base;
    for (int s = 0; s < frame->nb_samples; ++s) {
        for (int c = 0; c < channels; ++c) {
            const double v = planar ? read_sample(frame->extended_data[c], packed, size_t(s))
                                    : read_sample(frame->data[0], packed, size_t(s) * size_t(channels) + size_t(c));
            write_sample(out, format, v);
            out += out_bytes;
        }
    }
}

void TJOV_Audio_decoder::play(const uint8_t* pcm, size_t len)
{
    if (!output_started_) {
        const int32_t codec = codec_id_;
        out_rate_ = codec == jov_codec::kAmrNb ? 8000 : codec == jov_codec::kAmrWb ? 16000 : ctx_->sample_rate;
        out_channels_ = is_amr(codec) ? 1 : ctx_->ch_layout.nb_channels;
        out_format_ = device_format(ctx_->sample_fmt);
        output_started_ = true;
        // A device that does not open says so once; decoding goes on.
        if (!pcm_sink_)
            device_->StartPlayback(out_rate_, out_format_, out_channels_);
    }
    if (pcm_sink_)
        pcm_sink_(pcm, len);
    else
        device_->Append(pcm, len);
}

// ---------------------------------------------------------------------------
// Thread

TJOv_Audio_Decode_Thread::TJOv_Audio_Decode_Thread() : decoder_(std::make_unique<TJOV_Audio_decoder>())
{
    ++live_;
}

void TJOv_Audio_Decode_Thread::SetCodec(int32_t codec_id)
{
    codec_id_ = codec_id;
    decoder_->Open(codec_id);
}

void TJOv_Audio_Decode_Thread::Feed(const uint8_t* data, size_t len)
{
    decoder_->Feed(data, len);
    fed_ += int64_t(len);
    wake();
    Resume();
}

void TJOv_Audio_Decode_Thread::Clear()
{
    decoder_->Clear();
    wake();
}

void TJOv_Audio_Decode_Thread::wake()
{
    std::lock_guard<std::mutex> g(wake_lock_);
    wake_pending_ = true;
    wake_cv_.notify_one();
}

void TJOv_Audio_Decode_Thread::Resume()
{
    // Without a thread, Stop frees the object itself.
    launch_self_freeing(launched_, [this] { run(); }, "audio thread: launch");
}

void TJOv_Audio_Decode_Thread::Stop()
{
    bool expected = false;
    if (launched_.compare_exchange_strong(expected, true)) {
        // Never launched: no loop will free it.
        std::function<void()> ended = std::move(OnEnded);
        delete this;
        if (ended)
            ended();
        return;
    }
    // The last access to the object: once the loop sees the flag it frees
    // it, after taking the wake lock (so not before this returns).
    std::lock_guard<std::mutex> g(wake_lock_);
    terminated_ = true;
    wake_cv_.notify_one();
}

void TJOv_Audio_Decode_Thread::run()
{
    // The decoder was opened by SetCodec; opening it again here would empty
    // the input that a codec without decoder keeps.
    while (!terminated_) {
        wakeups_++;
        {
            std::lock_guard<std::mutex> g(wake_lock_);
            wake_pending_ = false;  // a Feed from here on ends the wait below
        }
        bool decoded = false;
        bool full = false;
        try {
            // A step that consumed nothing (less than one decode's bytes
            // wait) waits for more input like an empty one.
            const int64_t before = decoder_->InputSize();
            decoded = decoder_->DecodeStep() && decoder_->InputSize() != before;
            full = !decoded && decoder_->opened() && decoder_->device().BufferFull();
        } catch (...) {
            trace_caught("audio thread: decode");
        }
        std::unique_lock<std::mutex> g(wake_lock_);
        const auto woken = [this] { return wake_pending_ || terminated_; };
        if (decoded)
            wake_cv_.wait_for(g, std::chrono::milliseconds(kDecodedPauseMs), [this] { return terminated_.load(); });
        else if (full)
            wake_cv_.wait_for(g, std::chrono::milliseconds(kFullBufferPauseMs), woken);
        else
            wake_cv_.wait(g, woken);
    }
    {
        std::lock_guard<std::mutex> g(wake_lock_);  // Stop has let go of the object
    }
    try {
        decoder_->Close();
    } catch (...) {
        trace_caught("audio thread: close");
    }
    jov_audio_thread_done();
    std::function<void()> ended = std::move(OnEnded);
    delete this;
    if (ended) {
        try {
            ended();
        } catch (...) {
            trace_caught("audio thread: end callback");
        }
    }
}

}  // namespace vh
