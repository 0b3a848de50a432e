// The two frame sources of camfeed and the cutting of frames into media frames.
#include "frame_source.h"

#include <algorithm>
#include <fstream>
#include <iterator>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "catalog.h"
#include "stream_source.h"

namespace camfeed {

namespace {

constexpr int kVideoType = 0;
// The largest length that fits the two length bytes of a media frame header.
constexpr size_t kMaxPayload = 65535;
// Used where the recording or the caller gives no rate above 0.
constexpr int kDefaultFrameRate = 25;

// Plays one channel of a recording set. Open has to succeed before the first call of Next, and the
// data handed out belongs to the live source, not to the caller.
class SetChannelSource : public FrameSource {
public:
    bool Open(const mediasim::Camera &cam, std::string &error)
    {
        std::vector<mediasim::FrameFileSpec> specs;
        for (const mediasim::RecFile &f : cam.files) {
            mediasim::FrameFileSpec s;
            s.path = f.path;
            // Channels count from 1 in the catalog and from 0 in the file spec, so channel 1
            // becomes 0. The channel and the date are those of the camera, the same for each of
            // its files.
            s.channel = cam.channel - 1;
            mediasim::prefix_month_day(cam.date, s.month, s.day);
            specs.push_back(std::move(s));
        }
        frame_rate_ = cam.frame_rate > 0 ? cam.frame_rate : kDefaultFrameRate;
        return live_.Open(std::move(specs), error);
    }
    bool Next(const uint8_t *&data, size_t &size) override
    {
        mediasim::VideoFrame f;
        if (!live_.Next(f))
            return false;
        live_.TakeAudio(); // video only
        data = f.data;
        size = f.size;
        return true;
    }
    int frame_rate() const override { return frame_rate_; }

private:
    mediasim::LiveSource live_;
    int frame_rate_ = kDefaultFrameRate;
};

// Plays access units held in memory, round and round. The list must not be empty, since Next
// indexes it and divides by its size; open_h264_file checks that before it creates one.
class H264FileSource : public FrameSource {
public:
    H264FileSource(std::vector<std::string> units, int frame_rate) : units_(std::move(units)), frame_rate_(frame_rate)
    {
    }
    bool Next(const uint8_t *&data, size_t &size) override
    {
        const std::string &u = units_[next_];
        // With three units the order is 0, 1, 2, 0 and so on, so this source never reports an end.
        // The list does not change after construction, which keeps the pointers handed out valid.
        next_ = (next_ + 1) % units_.size();
        data = reinterpret_cast<const uint8_t *>(u.data());
        size = u.size();
        return true;
    }
    int frame_rate() const override { return frame_rate_; }

private:
    std::vector<std::string> units_;
    size_t next_ = 0;
    int frame_rate_;
};

bool starts_with_start_code(const uint8_t *p, int n)
{
    // Accepts the three-byte and the four-byte form. The length is tested first in each, so a
    // short unit is not read past its end.
    return (n >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1) ||
           (n >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1);
}

// The access units of an Annex B stream, as FFmpeg's H.264 parser cuts them.
std::vector<std::string> split_access_units(const std::string &bytes)
{
    std::vector<std::string> units;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecParserContext *parser = av_parser_init(AV_CODEC_ID_H264);
    // Without a decoder this stays null, the loop is skipped and the result is empty, which the
    // caller reports as a file without a frame.
    AVCodecContext *ctx = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (parser && ctx) {
        const auto *at = reinterpret_cast<const uint8_t *>(bytes.data());
        int left = static_cast<int>(bytes.size());
        for (;;) {
            uint8_t *out = nullptr;
            int out_size = 0;
            // A call with no input flushes the last unit.
            const int used = av_parser_parse2(parser, ctx, &out, &out_size, at, left, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                                              0);
            // Bytes before the first start code are no access unit.
            if (out_size > 0 && starts_with_start_code(out, out_size))
                units.emplace_back(reinterpret_cast<const char *>(out), out_size);
            // Tested after the parser call, so one call is made with nothing left, and that call
            // hands out the last unit. An empty file goes through it once and gives no units.
            if (left == 0)
                break;
            // The parser may take less than it was offered, so the input moves on by what it
            // reports as used.
            at += used;
            left -= used;
        }
    }
    // Both calls accept a null, so they also clean up when one of the two could not be created.
    av_parser_close(parser);
    avcodec_free_context(&ctx);
    return units;
}

} // namespace

std::unique_ptr<FrameSource> open_set_channel(const std::string &folder, int channel, std::string &error)
{
    mediasim::Catalog catalog;
    std::vector<std::string> warnings;
    if (!catalog.Scan(folder, mediasim::GroupMode::set, error, warnings))
        return nullptr;
    // The first camera with this channel number decides: if it cannot be opened, the search ends
    // with its error and no later one is tried.
    for (const mediasim::Camera &cam : catalog.cameras()) {
        if (cam.channel != channel)
            continue;
        auto source = std::make_unique<SetChannelSource>();
        if (!source->Open(cam, error))
            return nullptr;
        return source;
    }
    error = "no recording of channel " + std::to_string(channel) + " under " + folder;
    return nullptr;
}

std::unique_ptr<FrameSource> open_h264_file(const std::string &path, int frame_rate, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read " + path;
        return nullptr;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    std::vector<std::string> units = split_access_units(bytes);
    // Besides being an error for the user, this keeps an empty list away from H264FileSource.
    if (units.empty()) {
        error = "no H.264 frame in " + path;
        return nullptr;
    }
    return std::make_unique<H264FileSource>(std::move(units), frame_rate > 0 ? frame_rate : kDefaultFrameRate);
}

// The pieces point into the caller's data and copy nothing, so they must be used before the source
// is asked for its next frame.
std::vector<Piece> frame_pieces(const uint8_t *data, size_t size, int frame_rate)
{
    std::vector<Piece> pieces;
    size_t at = 0;
    // The test comes last, so an empty frame still gives one piece, with length 0.
    do {
        const size_t n = std::min(size - at, kMaxPayload);
        // The length goes low byte first. A frame of 70,000 bytes gives a piece of 65,535 (FF FF)
        // and one of 4,465, which is 0x1171 and is stored as 71 11.
        Piece p{{8, 0, 0, static_cast<uint8_t>(static_cast<int8_t>(frame_rate)), kVideoType, 0,
                 static_cast<uint8_t>(n & 0xFF), static_cast<uint8_t>(n >> 8)},
                data + at};
        pieces.push_back(p);
        at += n;
    } while (at < size);
    return pieces;
}

} // namespace camfeed
