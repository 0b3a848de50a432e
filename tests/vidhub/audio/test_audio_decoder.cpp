// The listening decoder without a device: bytes per decode, PCM equal to
// FFmpeg's own decode of the same bytes, and what bad input leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "amr_fixture.h"
#include "audio_fixture.h"
#include "jov_decoder_audio.h"
#include "jov_frames.h"

namespace {

using audio_fixture::Bytes;
using audio_fixture::Packets;
using vh::TJOV_Audio_decoder;
namespace codec = vh::jov_codec;

// A decoder whose PCM is collected instead of played.
struct Collecting {
    TJOV_Audio_decoder d;
    Bytes pcm;
    std::vector<size_t> blocks;  // length of every PCM block played

    explicit Collecting(int32_t codec_id)
    {
        // The sink holds the address of this object, so a Collecting must not be copied or moved.
        // It is set before Open, so no block can miss it.
        d.SetPcmSink([this](const uint8_t* p, size_t n) {
            pcm.insert(pcm.end(), p, p + n);
            blocks.push_back(n);
        });
        d.Open(codec_id);
    }
    // Feeds everything, then steps until no decode happens.
    void run(const Bytes& bytes)
    {
        d.Feed(bytes.data(), bytes.size());
        // The loop ends when a step decodes nothing or when the waiting input does not shrink; the
        // second test and the fixed limit keep a decoder that stalls from hanging the test.
        for (int i = 0; i < 100000; ++i) {
            const int64_t before = d.InputSize();
            if (!d.DecodeStep() || d.InputSize() == before) break;
        }
    }
};

TEST(AudioBytesPerDecode, ByCodecAndAmrFrameType)
{
    struct Case {
        int32_t codec;
        int frame_type;
        int32_t bytes;
    };
    // The AMR sizes include the byte that holds the frame type: type 7 of AMR-NB has 244 bits of
    // speech, 31 bytes, and so takes 32. A 164-byte IMA block is a 4-byte header and 160 bytes of
    // 4-bit samples. For the other codecs the first byte plays no part.
    const Case cases[] = {
        {codec::kAmrNb, 0, 13},       {codec::kAmrNb, 7, 32},  {codec::kAmrNb, 8, 6},         {codec::kAmrNb, 9, 1},
        {codec::kAmrNb, 15, 1},       {codec::kAmrWb, 0, 18},  {codec::kAmrWb, 8, 61},        {codec::kAmrWb, 9, 6},
        {codec::kAmrWb, 11, 4096},    {codec::kAmrWb, 15, 1},  {codec::kAdpcmImaDk4, 0, 164}, {codec::kAdpcmCt, 0, 160},
        {codec::kAdpcmG726, 0, 4096}, {codec::kMp3, 0, 4096},  {codec::kAac, 0, 400},         {codec::kWmaV2, 0, 3500},
        {codec::kWmaV1, 0, 4096},     {codec::kCook, 0, 4096}, {codec::kPcmAlaw, 0, 4096},    {12345, 0, 4096},
    };
    for (const Case& c : cases) {
        // Type 7 gives 0x38, and with 0x84 the byte 0xBC; bits 3 to 6 of it are 7 again.
        SCOPED_TRACE(std::to_string(c.codec) + " type " + std::to_string(c.frame_type));
        // The frame type sits in bits 3..6; the other bits must not matter.
        EXPECT_EQ(vh::jov_audio_bytes_per_decode(c.codec, uint8_t((c.frame_type << 3) | 0x84)), c.bytes);
    }
}

TEST(AudioDecoder, AdpcmBlocksPlay640Of642Bytes)
{
    const Packets blocks = audio_fixture::adpcm_blocks(2, 25);
    Collecting c(codec::kAdpcmImaDk4);
    c.run(audio_fixture::join(blocks));
    ASSERT_EQ(c.blocks.size(), 25u);
    Bytes expected;
    // Each block is decoded alone and gives 321 samples, 642 bytes. The player drops the last
    // sample of each, so the expected PCM is joined from pieces of 640 bytes and not cut from one
    // long decode.
    for (const Bytes& b : blocks) {
        const Bytes one = audio_fixture::ffmpeg_decode(AV_CODEC_ID_ADPCM_IMA_DK4, {b}, false, 8000, 1);
        ASSERT_EQ(one.size(), 642u);  // 321 samples
        expected.insert(expected.end(), one.begin(), one.begin() + 640);
    }
    EXPECT_EQ(c.pcm, expected);
    EXPECT_EQ(c.blocks[0], 640u);
    EXPECT_EQ(c.d.sample_rate(), 8000);
    EXPECT_EQ(c.d.channels(), 1);
    EXPECT_EQ(c.d.sample_format(), vh::kSampleS16);
}

// Streams whose PCM is FFmpeg's decode of the same bytes, byte for byte.
TEST(AudioDecoder, PcmEqualsFfmpegsDecode)
{
    struct Case {
        const char* name;
        int32_t codec;
        Bytes stream;
        Bytes expected;
        int rate, channels, format;
        bool prefix;  // the parser keeps the last frame until the next one starts
    };
    std::vector<Case> cases;
    {
        // 1.024 seconds at 8000 samples of one byte are 8192 bytes. The resize makes that exact,
        // so two whole decodes leave no input waiting.
        Bytes alaw = audio_fixture::ffmpeg_encode("pcm_alaw", 8000, 1, 1.024);  // 2 x 4,096 bytes
        alaw.resize(8192);
        cases.push_back({"alaw", codec::kPcmAlaw, alaw,
                         audio_fixture::ffmpeg_decode(AV_CODEC_ID_PCM_ALAW, {alaw}, false, 8000, 1), 8000, 1,
                         vh::kSampleS16, false});
    }
    // The speech modes with the shortest and the longest frames, 13 and 32 bytes.
    for (int mode : {0, 7}) {
        const Packets frames = audio_fixture::amr_nb_frames(30, mode);
        // The reference gets the frames one by one, while the decoder gets them joined and has to
        // find the borders from the type bytes.
        cases.push_back({"amr-nb", codec::kAmrNb, audio_fixture::join(frames),
                         audio_fixture::ffmpeg_decode(AV_CODEC_ID_AMR_NB, frames), 8000, 1, vh::kSampleFloat, false});
    }
    {
        const Packets frames = audio_fixture::amr_wb_frames(30, 8);
        cases.push_back({"amr-wb", codec::kAmrWb, audio_fixture::join(frames),
                         audio_fixture::ffmpeg_decode(AV_CODEC_ID_AMR_WB, frames), 16000, 1, vh::kSampleFloat, false});
    }
    {
        const Bytes mp3 = audio_fixture::ffmpeg_encode("libmp3lame", 44100, 2, 1.0);
        // An empty stream means that nothing was encoded; the test stops rather than compare
        // nothing with nothing.
        ASSERT_FALSE(mp3.empty());
        cases.push_back({"mp3", codec::kMp3, mp3, audio_fixture::ffmpeg_decode(AV_CODEC_ID_MP3, {mp3}, true), 44100, 2,
                         vh::kSampleFloat, true});
    }
    {
        const Bytes aac = audio_fixture::ffmpeg_encode("aac", 16000, 1, 1.0);
        ASSERT_FALSE(aac.empty());
        cases.push_back({"aac", codec::kAac, aac, audio_fixture::ffmpeg_decode(AV_CODEC_ID_AAC, {aac}, true), 16000, 1,
                         vh::kSampleFloat, true});
    }
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collecting c(k.codec);
        c.run(k.stream);
        ASSERT_FALSE(k.expected.empty());
        ASSERT_FALSE(c.pcm.empty());
        // The length is asserted because std::equal reads as many expected bytes as there are
        // played ones. The lower limit of one half stops a decoder that plays next to nothing from
        // passing as a prefix.
        if (k.prefix) {
            // Whole chunks only: at most the last chunk's frames are missing.
            ASSERT_LE(c.pcm.size(), k.expected.size());
            EXPECT_GT(c.pcm.size(), k.expected.size() / 2);
            EXPECT_TRUE(std::equal(c.pcm.begin(), c.pcm.end(), k.expected.begin()));
        } else {
            EXPECT_EQ(c.pcm, k.expected);
            EXPECT_EQ(c.d.InputSize(), 0);
        }
        EXPECT_EQ(c.d.sample_rate(), k.rate);
        EXPECT_EQ(c.d.channels(), k.channels);
        EXPECT_EQ(c.d.sample_format(), k.format);
    }
}

// The played PCM as samples of -1..1 (any channel layout, interleaved).
std::vector<float> as_float(const Bytes& pcm, int format)
{
    // Goes by the sample format, and any format but these two gives an empty list. A sample cut
    // off at the end is left out.
    std::vector<float> out;
    if (format == vh::kSampleFloat) {
        out.resize(pcm.size() / 4);
        std::memcpy(out.data(), pcm.data(), out.size() * 4);
    } else if (format == vh::kSampleS16) {
        for (size_t i = 0; i + 1 < pcm.size(); i += 2) {
            int16_t v;
            std::memcpy(&v, pcm.data() + i, 2);
            // Dividing by 32768 maps the lowest value, -32768, to exactly -1, and 16384 to 0.5.
            out.push_back(float(v) / 32768.0f);
        }
    }
    return out;
}

// Every codec that a listened frame can name (by its type code): the decoder
// opens, plays the number of samples the coded bytes hold, and they carry
// the tone that was coded.
TEST(AudioDecoder, EveryCodecOfAFramesTypeCodeDecodesItsSamples)
{
    struct Case {
        const char* name;
        uint8_t type;  // the frame's audio type code
        Bytes coded;
        size_t samples;  // per channel; 0: FFmpeg's parser decode, less at most the last 4,096-byte chunk
        int rate, channels;
        double hz;  // the coded tone (first channel); 0: not checked
    };
    std::vector<Case> cases;
    {
        Bytes alaw = audio_fixture::ffmpeg_encode("pcm_alaw", 8000, 1, 1.1);
        // 1.1 seconds give 8800 bytes, so this cuts to two whole decodes and never fills up with
        // zeros.
        alaw.resize(2 * 4096);
        cases.push_back({"a-law", 26, alaw, 2 * 4096, 8000, 1, 440});
    }
    {
        // 16 kbit/s: 2 bits a sample, 16,384 samples in each 4,096-byte decode.
        Bytes g726 = audio_fixture::ffmpeg_encode("g726", 8000, 1, 4.2, 16000);
        // 4.2 seconds at 2 bits a sample are 8400 bytes. A shorter stream would be filled with
        // zeros by the resize, and the sample count would still match.
        ASSERT_GE(g726.size(), 2u * 4096);
        g726.resize(2 * 4096);
        cases.push_back({"g.726", 34, g726, 2 * 4096 * 4, 8000, 1, 440});
    }
    // Each block counts as 320 samples, not 321, because the decoder leaves out the last one.
    cases.push_back({"ima adpcm", 71, audio_fixture::join(audio_fixture::adpcm_blocks(0, 25)), 25 * 320, 8000, 1, 400});
    cases.push_back({"creative adpcm", 70, audio_fixture::ct_adpcm(50 * 320), 50 * 320, 8000, 1, 600});
    cases.push_back({"amr-nb", 38, audio_fixture::join(audio_fixture::amr_nb_frames(30, 7)), 30 * 160, 8000, 1, 500});
    cases.push_back({"amr-wb", 39, audio_fixture::join(audio_fixture::amr_wb_frames(30, 8)), 30 * 320, 16000, 1, 700});
    cases.push_back({"mp3", 16, audio_fixture::ffmpeg_encode("libmp3lame", 44100, 2, 1.0), 0, 44100, 2, 440});
    for (uint8_t aac_type : {uint8_t(19), uint8_t(29)})
        cases.push_back({"aac", aac_type, audio_fixture::ffmpeg_encode("aac", 16000, 1, 1.0), 0, 16000, 1, 440});
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.name) + " (type " + std::to_string(k.type) + ")");
        ASSERT_FALSE(k.coded.empty());
        // The type code goes through the same mapping a listened frame needs, so a wrong entry
        // there shows up as a codec that does not open or plays the wrong samples.
        const int32_t id = vh::jov_codec_of_encoder(k.type);
        Collecting c(id);
        EXPECT_TRUE(c.d.opened());
        c.run(k.coded);
        ASSERT_FALSE(c.pcm.empty()) << "nothing decoded";
        EXPECT_EQ(c.d.sample_rate(), k.rate);
        EXPECT_EQ(c.d.channels(), k.channels);
        // Bytes for one sample of all channels: stereo float takes 2 x 4 = 8, so sizes divided by
        // this are samples per channel.
        const size_t frame_bytes = size_t(vh::jov_bytes_per_sample(c.d.sample_format()) * k.channels);
        const size_t played = c.pcm.size() / frame_bytes;
        if (k.samples > 0) {
            EXPECT_EQ(played, k.samples);
            EXPECT_EQ(c.d.InputSize(), 0);
        } else {
            const size_t reference =
                audio_fixture::ffmpeg_decode(vh::jov_av_codec_id(id), {k.coded}, true).size() / frame_bytes;
            EXPECT_LE(played, reference);
            EXPECT_GT(played, reference / 2);
        }
        if (k.hz > 0) {
            std::vector<float> pcm = as_float(c.pcm, c.d.sample_format());
            std::vector<float> first;
            // Samples of the channels alternate, so steps of the channel count pick out the first
            // one.
            for (size_t i = 0; i < pcm.size(); i += size_t(k.channels))
                first.push_back(pcm[i]);
            const amrtest::Tone t = amrtest::tone_of(first, k.rate, first.size() / 4);
            // Five percent allows 440 Hz to come out between 418 and 462. The level check below it
            // makes sure there is a real tone and not a frequency read from near silence.
            EXPECT_NEAR(t.hz, k.hz, k.hz * 0.05);
            EXPECT_GT(t.rms, 0.05);
        }
    }
}

TEST(AudioDecoder, AmrFramesOfMixedTypesAreEachFedWhole)
{
    // A SID frame (type 8) or NO_DATA byte (type 15) between speech frames
    // must not shift the frames behind it.
    Packets frames = audio_fixture::amr_nb_frames(6, 7);
    frames.insert(frames.begin() + 2, Bytes{uint8_t(15 << 3 | 4)});
    // Position 4 counts the byte inserted just before, so the order is two speech frames, a single
    // byte, one speech frame, a single byte and the last three frames. Taking such a byte for a
    // 32-byte frame would swallow 31 bytes of the next one.
    frames.insert(frames.begin() + 4, Bytes{uint8_t(15 << 3 | 4)});
    const Bytes expected = audio_fixture::ffmpeg_decode(AV_CODEC_ID_AMR_NB, frames);
    Collecting c(codec::kAmrNb);
    c.run(audio_fixture::join(frames));
    EXPECT_EQ(c.pcm, expected);
    EXPECT_EQ(c.d.InputSize(), 0);
}

TEST(AudioDecoder, AtMostThreeDecodesPerStep)
{
    const Bytes blocks = audio_fixture::join(audio_fixture::adpcm_blocks(0, 5));
    Collecting c(codec::kAdpcmImaDk4);
    // Fed directly instead of through run, which would repeat the step until the input is used up.
    c.d.Feed(blocks.data(), blocks.size());
    EXPECT_TRUE(c.d.DecodeStep());
    EXPECT_EQ(c.blocks.size(), 3u);
    // Five blocks less the three decoded leave two, 328 bytes.
    EXPECT_EQ(c.d.InputSize(), 2 * 164);
}

TEST(AudioDecoder, BadInput)
{
    struct Case {
        const char* name;
        int32_t codec;
        Bytes input;
        int64_t left;  // bytes still waiting afterwards; -1: not checked
        bool silent;   // no PCM comes out
    };
    // A fixed formula, so every run sees the same bytes. Whole chunks are taken and the rest
    // waits: 9000 bytes leave 808 with chunks of 4096 and 200 with chunks of 400.
    Bytes garbage(9000);
    for (size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = uint8_t(i * 37 + 11);
    Bytes amr_junk;  // frame types 9..14: one byte each
    for (int t = 9; t <= 14; ++t)
        amr_junk.push_back(uint8_t(t << 3));
    // The two short inputs stay untouched, since 100 bytes are fewer than the 164 of a block and 4
    // fewer than the 32 that type 7 asks for.
    const Case cases[] = {
        {"short adpcm block", codec::kAdpcmImaDk4, Bytes(100, 0x55), 100, true},
        {"short amr frame", codec::kAmrNb, Bytes{uint8_t(7 << 3 | 4), 1, 2, 3}, 4, true},
        {"amr types 9-14", codec::kAmrNb, amr_junk, 0, true},
        {"garbage mp3", codec::kMp3, garbage, int64_t(garbage.size() % 4096), true},
        {"garbage aac", codec::kAac, garbage, int64_t(garbage.size() % 400), true},
        // Any bits are some AMR-WB speech; the frames only must not stall.
        {"garbage amr-wb", codec::kAmrWb, garbage, -1, false},
        {"wma without headers", codec::kWmaV1, garbage, int64_t(garbage.size() % 4096), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Collecting c(k.codec);
        c.run(k.input);
        if (k.left >= 0) {
            EXPECT_EQ(c.d.InputSize(), k.left);
        } else {
            // 4096 is the largest size a decode asks for, so less than that left over means the
            // decoder went on to the end of the input.
            EXPECT_LT(c.d.InputSize(), 4096);
        }
        if (k.silent) {
            EXPECT_TRUE(c.pcm.empty());
        }
    }
}

TEST(AudioDecoder, CodecWithoutDecoderKeepsABoundedInput)
{
    Collecting c(0x5555);
    EXPECT_FALSE(c.d.opened());
    const Bytes block(1024 * 1024, 0x11);
    // Input is accepted even though no decoder opened, and no step uses any of it, so only the
    // limit can hold the buffer down.
    for (int i = 0; i < 6; ++i) {
        c.d.Feed(block.data(), block.size());
        EXPECT_FALSE(c.d.DecodeStep());
    }
    EXPECT_EQ(c.d.InputSize(), TJOV_Audio_decoder::kInputLimit);
    // Bytes waiting and bytes dropped must add up to the 6 MiB fed, so none disappear uncounted.
    EXPECT_EQ(c.d.dropped(), 6 * int64_t(block.size()) - TJOV_Audio_decoder::kInputLimit);
    EXPECT_TRUE(c.pcm.empty());
}

TEST(AudioDecoder, ClearDropsWaitingInput)
{
    const Bytes blocks = audio_fixture::join(audio_fixture::adpcm_blocks(0, 4));
    Collecting c(codec::kAdpcmImaDk4);
    // Four whole blocks are enough for a step to play something, so the silence below comes from
    // Clear and not from short input.
    c.d.Feed(blocks.data(), blocks.size());
    c.d.Clear();
    EXPECT_EQ(c.d.InputSize(), 0);
    EXPECT_FALSE(c.d.DecodeStep());
    EXPECT_TRUE(c.pcm.empty());
}

}  // namespace
