// dvrgen writes sets in the exact recording-file layout, deterministically,
// with real H.264 and the damage each option names.
#include <cmath>
#include <map>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "time_code.h"
#include "tool_fixture.h"

using namespace tooltest;

namespace {

// Holds one generated file as raw bytes together with the chunks parsed from it, so a test can
// compare whole files byte for byte and also look at single chunks.
struct FileView {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::vector<Piece> pieces;
    // Filled in by pieces_of through a pointer. The truncate case expects true for a file that
    // stops inside its last chunk, and the layout test expects false for whole files.
    bool cut = false;
};

// Loads the files in the order set_names gives, which the tests rely on when they index the
// result: with one start time, files[0] is the lowest channel number.
std::vector<FileView> load_set(const fs::path &dir)
{
    std::vector<FileView> files;
    for (const auto &n : set_names(dir)) {
        FileView f;
        f.name = n;
        f.bytes = read_bytes(dir / n);
        f.pieces = pieces_of(f.bytes, &f.cut);
        files.push_back(std::move(f));
    }
    return files;
}

// The result points into f.pieces, so it is valid only while f lives and its pieces are left
// alone. Keep the FileView in a named variable, as the callers do, and never pass a temporary.
// File order is kept, so index k is the k-th chunk of that kind.
std::vector<const Piece *> of_kind(const FileView &f, Piece::Kind k)
{
    std::vector<const Piece *> out;
    for (const auto &p : f.pieces)
        if (p.kind == k)
            out.push_back(&p);
    return out;
}

// The info block has a different size and content on key frames and on other frames, so the key
// flag from the chunk's header has to go along with the bytes.
rec::Info info_of(const Piece &p) { return rec::parse_info(p.info.data(), p.info.size(), p.video_header.key); }

} // namespace

// ---- layout --------------------------------------------------------------

struct LayoutCase {
    // The character that ends the name's stem and sets the frame rate: digits stand for themselves
    // and letters go on from a = 10, so "5" is 5 fps and "p" is 25 fps.
    const char *fps_char;
    int fps;
    int length;
    // Files per channel, so the set holds twice this number, as the test asks for two channels.
    int files;
    // Seconds left empty between one file's end and the next one's start. With length 4 and gap 6
    // the second file starts 10 seconds after the first, at 080010.
    int gap;
    std::vector<std::string> expected_names;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, EveryChunkFollowsTheFileLayout)
{
    // Generates one set per case, then checks each file from the outside in: name, header, video
    // chunks one by one, and last how the audio is woven between them.
    const auto &c = GetParam();
    const fs::path dir = test_dir() / "set";
    const auto r = generate(dir, {"--channels", "2", "--length", std::to_string(c.length), "--files",
                                  std::to_string(c.files), "--gap", std::to_string(c.gap), "--fps-char", c.fps_char,
                                  "--company", "ACME", "--vehicle", "V-7", "--driver", ""});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(set_names(dir), c.expected_names);

    for (const auto &f : load_set(dir)) {
        SCOPED_TRACE(f.name);
        rec::Name name;
        ASSERT_TRUE(rec::parse_name(f.name, name));
        // Channels are counted from 0 once a name is parsed, while names and options count from 1.
        // So ch == 0 below is the file whose name says channel 1.
        const int ch = name.channel;
        EXPECT_EQ(name.frame_rate, c.fps);
        const auto h = rec::parse_header(
            std::span<const std::uint8_t, rec::kHeaderSize>(f.bytes.data(), rec::kHeaderSize));
        EXPECT_EQ(h.company, "ACME");
        EXPECT_EQ(h.vehicle, "V-7");
        EXPECT_EQ(h.driver, "      "); // an empty field reads as six blanks
        EXPECT_FALSE(f.cut);
        EXPECT_TRUE(of_kind(f, Piece::garbage).empty());

        const auto video = of_kind(f, Piece::video);
        // This must be an ASSERT, because the next line reads video[0] and a wrong count would
        // make the per-frame checks meaningless. A case of 3 seconds at 10 fps gives 30 chunks.
        ASSERT_EQ(video.size(), static_cast<std::size_t>(c.length * c.fps));
        const std::uint64_t first = video[0]->video_header.timestamp;
        for (std::size_t k = 0; k < video.size(); ++k) {
            const auto &v = *video[k];
            SCOPED_TRACE("frame " + std::to_string(k));
            EXPECT_EQ(v.video_header.channel_byte, rec::channel_byte(ch));
            // Each second opens with a key frame: at 10 fps those are frames 0, 10, 20 and so on.
            // The damage and track tests count on this spacing.
            EXPECT_EQ(v.video_header.key, k % static_cast<std::size_t>(c.fps) == 0);
            // Timestamps are in microseconds. Multiplying before dividing computes each one from
            // the first frame, so rounding cannot add up over a file. At 25 fps, frame 3 is due
            // 120000 after the first.
            EXPECT_EQ(v.video_header.timestamp, first + k * 1'000'000ULL / static_cast<unsigned>(c.fps));
            EXPECT_EQ(v.info.size(), v.video_header.key ? rec::kKeyInfoSize : rec::kOtherInfoSize);
            const auto info = info_of(v);
            EXPECT_EQ(info.month, 6);
            EXPECT_EQ(info.day, 1);
            // The padding depends on the payload length alone, and the next check wants it filled
            // with zeros.
            EXPECT_EQ(v.padding.size(), static_cast<std::size_t>(rec::video_padding(v.video_header.payload_length)));
            EXPECT_TRUE(std::all_of(v.padding.begin(), v.padding.end(), [](std::uint8_t b) { return b == 0; }));
            EXPECT_GT(v.video_header.payload_length, 0);
            // Annex-B start code.
            ASSERT_GE(v.payload.size(), 4u);
            // ORing the three bytes gives 0 only if all of them are 0, which is how the four-byte
            // form of the start code begins.
            EXPECT_EQ(v.payload[0] | v.payload[1] | v.payload[2], 0);
        }

        // Channel 1 has audio: 164-byte ADPCM blocks of 321 samples at
        // 8 kHz, each placed after the frame during which its sound begins.
        const auto audio = of_kind(f, Piece::audio);
        // Rounds up, because a block counts as soon as its first sample is due. For 3 seconds,
        // 24000 samples give 24320 / 321 = 75 blocks, the last one reaching past the end of the
        // video.
        const auto blocks_begun = [](std::size_t samples) { return (samples + 320) / 321; };
        if (ch == 0) {
            EXPECT_EQ(audio.size(), blocks_begun(static_cast<std::size_t>(c.length) * 8000));
            for (const auto *a : audio) {
                // Both length fields must agree, and they count 4 bytes more than the 164-byte
                // payload.
                EXPECT_EQ(a->audio_header.length, 168);
                EXPECT_EQ(a->audio_header.check_length, 168);
                EXPECT_EQ(a->audio_header.channel_byte, rec::channel_byte(0));
                EXPECT_EQ(a->payload.size(), 164u);
            }
            // Walks video and audio together in file order, because the count above cannot show
            // where the blocks sit.
            std::size_t frames = 0, sent = 0;
            for (const auto &p : f.pieces) {
                if (p.kind == Piece::video) {
                    // Frame n starts at sample n * 8000 / fps, and each block begun before that
                    // must already be written. At 10 fps, no block precedes frame 0, and three
                    // precede frame 1: sample 800 is past the block starts 0, 321 and 642.
                    EXPECT_EQ(sent, blocks_begun(frames * 8000 / static_cast<std::size_t>(c.fps)))
                        << "before frame " << frames;
                    ++frames;
                } else if (p.kind == Piece::audio) {
                    ++sent;
                }
            }
        } else {
            EXPECT_TRUE(audio.empty());
        }
    }
}

// The second case is the one with several files and a gap. Its names are listed by start time
// first and channel second, which is the order a plain sort of the names gives.
INSTANTIATE_TEST_SUITE_P(
    Sets, Layout,
    ::testing::Values(
        LayoutCase{"a", 10, 3, 1, 0, {"110601-080000-080003-1000a.h264", "110601-080000-080003-2000a.h264"}},
        LayoutCase{"5",
                   5,
                   4,
                   2,
                   6,
                   {"110601-080000-080004-10005.h264", "110601-080000-080004-20005.h264",
                    "110601-080010-080014-10005.h264", "110601-080010-080014-20005.h264"}},
        LayoutCase{"p", 25, 2, 1, 0, {"110601-080000-080002-1000p.h264", "110601-080000-080002-2000p.h264"}}));

// A file that runs over midnight keeps the date of its start. 23:59:58 plus 4 seconds gives the
// end field 000002, smaller than the start field.
TEST(Dvrgen, NamesPastMidnightEndEarlierThanTheyStart)
{
    const fs::path dir = test_dir() / "set";
    // Channel 12 needs a letter, as the name has one character for the channel: 1 to 9 are digits,
    // then a = 10, so 12 becomes c.
    const auto r = generate(dir, {"--channel-list", "3,12", "--start", "235958", "--length", "4", "--audio", "none",
                                  "--date", "111231", "--ext", "264"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(set_names(dir),
              (std::vector<std::string>{"111231-235958-000002-3000a.264", "111231-235958-000002-c000a.264"}));
    for (const auto &f : load_set(dir))
        for (const auto *v : of_kind(f, Piece::video)) {
            const auto info = info_of(*v);
            // All frames are checked, so those of the last two seconds, recorded after midnight,
            // must still say 31 December. Readers have to work out the next day from the times.
            EXPECT_EQ(info.month, 12);
            EXPECT_EQ(info.day, 31);
        }
}

TEST(Dvrgen, AudioAndDamageGoToTheFirstListedChannelByDefault)
{
    const fs::path dir = test_dir() / "set";
    // The list is given out of order on purpose. With neither --audio nor --damage-channels, both
    // the sound and the garbage are expected in channel 2's file, the lower number, although 5 was
    // typed first.
    const auto r = generate(dir, {"--channel-list", "5,2", "--length", "2", "--garbage", "9"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto files = load_set(dir);
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].name, "110601-080000-080002-2000a.h264");
    // 16000 samples need 50 blocks: 49 blocks hold only 15729 samples, so a fiftieth is begun.
    EXPECT_EQ(of_kind(files[0], Piece::audio).size(), 50u); // 2 s of 321-sample blocks
    EXPECT_EQ(of_kind(files[0], Piece::garbage).size(), 1u);
    EXPECT_EQ(files[1].name, "110601-080000-080002-5000a.h264");
    EXPECT_TRUE(of_kind(files[1], Piece::audio).empty());
    EXPECT_TRUE(of_kind(files[1], Piece::garbage).empty());
}

// ---- route and sensors ---------------------------------------------------

TEST(Dvrgen, KeyFramesCarryTheRouteAndOtherFramesNoPosition)
{
    const fs::path dir = test_dir() / "set";
    // Two frames a second is enough here: each second then has one key frame with a position and
    // one other frame that must have none, and 60 seconds give 60 route points.
    const auto r = generate(dir, {"--channels", "1", "--length", "60", "--fps-char", "2", "--lat", "-33.8", "--lon",
                                  "-70.6", "--radius", "0.5", "--top-speed", "80"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto files = load_set(dir);
    ASSERT_EQ(files.size(), 1u);
    std::vector<rec::Info> keys;
    for (const auto *v : of_kind(files[0], Piece::video)) {
        const auto info = info_of(*v);
        if (v->video_header.key) {
            keys.push_back(info);
        } else {
            // Frames other than key frames read as position 0,0 and speed 0, so a reader must take
            // those zeros as "no position" and not as a place on the map.
            EXPECT_EQ(info.latitude, 0.0);
            EXPECT_EQ(info.longitude, 0.0);
            EXPECT_EQ(info.speed, 0);
        }
    }
    ASSERT_EQ(keys.size(), 60u);
    // The route starts exactly at the given point. The tolerance of 2e-6 degrees is about 0.2 m on
    // the ground.
    EXPECT_NEAR(keys[0].latitude, -33.8, 2e-6);
    EXPECT_NEAR(keys[0].longitude, -70.6, 2e-6);
    int top = 0;
    for (std::size_t k = 1; k < keys.size(); ++k) {
        EXPECT_GE(keys[k].speed, 0);
        EXPECT_LE(keys[k].speed, 80);
        top = std::max(top, keys[k].speed);
        // The distance covered in a second matches the speed of that second.
        const double dn = (keys[k].latitude - keys[k - 1].latitude) * 111.32;
        const double de = (keys[k].longitude - keys[k - 1].longitude) * 111.32 * std::cos(33.8 * M_PI / 180);
        const double km = std::hypot(dn, de);
        // Key frames are one second apart, so the distance is the mean of the two speeds in km/h
        // divided by 3600. Speeds of 36 and 38 give 37 / 3600, about 0.0103 km. The tolerance of
        // 1.2 m leaves room for speeds being whole numbers.
        const double expected = (keys[k].speed + keys[k - 1].speed) / 2.0 / 3600.0;
        EXPECT_NEAR(km, expected, 0.0012) << "second " << k;
        // Within the loop of 0.5 km radius that passes through the start.
        EXPECT_LT(std::hypot((keys[k].latitude + 33.8) * 111.32, de), 1.01 + 1e-3);
    }
    EXPECT_GT(top, 20); // the speed swings up within the first minute
}

struct SensorCase {
    const char *pattern;
    // A plain function pointer, so the lambdas in the table must not capture anything. It returns
    // the value expected on line k at second t, worked out apart from the generator.
    std::uint16_t (*line)(int k, int t); // k = 1..7, t = seconds since the set's start
};

class Sensors : public ::testing::TestWithParam<SensorCase> {};

TEST_P(Sensors, LinesFollowThePatternAcrossFiles)
{
    const fs::path dir = test_dir() / "set";
    const auto r = generate(dir, {"--channels", "1", "--length", "9", "--files", "2", "--gap", "3", "--fps-char", "3",
                                  "--sensors", GetParam().pattern});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto files = load_set(dir);
    ASSERT_EQ(files.size(), 2u);
    for (std::size_t fi = 0; fi < files.size(); ++fi) {
        int frame = 0;
        for (const auto *v : of_kind(files[fi], Piece::video)) {
            // Time runs on through the gap: the second file starts 9 + 3 = 12 seconds after the
            // first. At 3 fps, its frame 4 falls in second 12 + 4 / 3 = 13.
            const int t = static_cast<int>(fi) * 12 + frame++ / 3;
            const auto info = info_of(*v);
            for (int k = 1; k <= 7; ++k)
                EXPECT_EQ(info.sensors[k - 1], GetParam().line(k, t)) << "line " << k << " second " << t;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, Sensors,
    ::testing::Values(
        SensorCase{"toggle", [](int k, int t) { return static_cast<std::uint16_t>(t / (k + 1) % 2); }},
        SensorCase{"count", [](int k, int t) { return static_cast<std::uint16_t>(k <= 3 ? t * k : t * k & 0xff); }},
        SensorCase{"off", [](int, int) { return std::uint16_t{0}; }}),
    [](const auto &info) { return std::string(info.param.pattern); });

// ---- sound ---------------------------------------------------------------

// FFmpeg's IMA ADPCM (DK4) decode of one channel's audio chunks, as 16-bit samples.
std::vector<std::int16_t> decode_adpcm(const std::vector<const Piece *> &chunks)
{
    // Stays empty when the decoder cannot be opened, and the caller's check of the sample count
    // then fails.
    std::vector<std::int16_t> pcm;
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_ADPCM_IMA_DK4);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    // The chunks come without a container that would describe the sound, so rate, channel count
    // and block size have to be set by hand, and before avcodec_open2.
    ctx->sample_rate = 8000;
    av_channel_layout_default(&ctx->ch_layout, 1);
    // One block is one packet. In this format a mono block has a 4-byte header that holds the
    // first sample, then 160 bytes with two samples each: 1 + 320 = 321.
    ctx->block_align = 164;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        for (const Piece *c : chunks) {
            // FFmpeg may read a little past the end of a packet, so the payload is copied into a
            // buffer with zeroed padding behind it. The packet's size leaves the padding out, or
            // it would be decoded as sound.
            std::vector<std::uint8_t> block(c->payload.begin(), c->payload.end());
            block.resize(block.size() + AV_INPUT_BUFFER_PADDING_SIZE);
            pkt->data = block.data();
            pkt->size = static_cast<int>(c->payload.size());
            if (avcodec_send_packet(ctx, pkt) == 0)
                while (avcodec_receive_frame(ctx, frame) == 0) {
                    // With a single channel the first plane holds all samples in order.
                    const auto *s = reinterpret_cast<const std::int16_t *>(frame->data[0]);
                    pcm.insert(pcm.end(), s, s + frame->nb_samples);
                }
        }
    }
    av_frame_free(&frame);
    // The packet only borrowed the vector's memory and has no buffer reference of its own, so
    // freeing it does not free the block.
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pcm;
}

// Each channel sounds its own tone (400 Hz, then 200 Hz higher per channel),
// readable by FFmpeg's decoder of the DVR's ADPCM blocks.
TEST(Dvrgen, EachChannelSoundsItsOwnToneInAdpcmBlocks)
{
    const fs::path dir = test_dir() / "set";
    // Audio is asked for on all three channels, because by default a single channel gets it.
    const auto r = generate(dir, {"--channels", "3", "--length", "2", "--audio", "1,2,3"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const auto files = load_set(dir);
    ASSERT_EQ(files.size(), 3u);
    for (int ch = 0; ch < 3; ++ch) {
        SCOPED_TRACE(files[ch].name);
        const auto pcm = decode_adpcm(of_kind(files[ch], Piece::audio));
        ASSERT_EQ(pcm.size(), 50u * 321); // 50 blocks of 321 samples
        const double hz = 400.0 + 200.0 * ch;
        int crossings = 0;
        double error = 0, power = 0;
        for (std::size_t k = 1; k < pcm.size(); ++k) {
            // A tone changes sign twice per period, so half the crossings per second is its
            // frequency. At 400 Hz the 16050 samples last 2.006 seconds and should show about 1605
            // crossings.
            crossings += (pcm[k - 1] < 0) != (pcm[k] < 0);
            // The ideal tone has amplitude 8000 and phase 0 at the first sample. Taking k modulo
            // 8000 changes nothing, since the frequencies are whole numbers of hertz and the tone
            // repeats after each second.
            const double tone = 8000.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(k % 8000) / 8000.0);
            error += (pcm[k] - tone) * (pcm[k] - tone);
            power += tone * tone;
        }
        const double seconds = static_cast<double>(pcm.size()) / 8000.0;
        EXPECT_NEAR(crossings / 2.0 / seconds, hz, hz * 0.02);
        // A ratio of error power to tone power of 0.01 is 20 dB. Unlike the crossing count, this
        // also catches a wrong amplitude, a phase shift or a jump between blocks.
        EXPECT_LT(error / power, 0.01) << "signal-to-noise under 20 dB";
    }
}

// ---- determinism ---------------------------------------------------------

TEST(Dvrgen, SameArgumentsGiveTheSameBytes)
{
    const fs::path base = test_dir();
    // Damage is switched on so that the bytes written for garbage and foreign chunks are compared
    // as well. Both runs use the same seed.
    const std::vector<std::string> args = {"--channels", "2",         "--length", "3", "--garbage",
                                           "40",         "--foreign", "--seed",   "7"};
    ASSERT_EQ(generate(base / "a", args).exit_code, 0);
    ASSERT_EQ(generate(base / "b", args).exit_code, 0);
    const auto names = set_names(base / "a");
    ASSERT_EQ(names, set_names(base / "b"));
    ASSERT_EQ(names.size(), 2u);
    // The vectors are compared inside EXPECT_TRUE so that a mismatch prints the file name and not
    // the whole contents of both files.
    for (const auto &n : names)
        EXPECT_TRUE(read_bytes(base / "a" / n) == read_bytes(base / "b" / n)) << n;
}

// ---- damage --------------------------------------------------------------

// Damage goes to channel 2 (no audio), second 2 of files of 4 seconds.
const std::vector<std::string> kDamageBase = {"--channels",        "2", "--length",    "4", "--files", "2",
                                              "--damage-channels", "2", "--damage-at", "2"};

struct DamageCase {
    const char *label;
    // Added behind kDamageBase, so a case names only its own kind of damage.
    std::vector<std::string> args;
    // Checks one damaged file against the same file written without damage.
    void (*check)(const FileView &damaged, const FileView &clean, bool last);
    // In sorted order, as the test sorts the names it collects before comparing.
    std::vector<std::string> names; // expected names of channel 2's files
};

class DamageOption : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamageOption, ProducesWhatItSays)
{
    const auto &c = GetParam();
    const fs::path base = test_dir();
    auto args = kDamageBase;
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = generate(base / "bad", args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The clean twin has the same channels, length and files but no damage option. Its timing and
    // content must match the damaged set, or the byte comparisons below would mean nothing.
    ASSERT_EQ(generate(base / "good", {"--channels", "2", "--length", "4", "--files", "2"}).exit_code, 0);

    const auto bad = load_set(base / "bad"), good = load_set(base / "good");
    ASSERT_EQ(bad.size(), 4u);
    std::vector<std::string> ch2;
    for (const auto &b : bad) {
        // The same file of the clean set: same start and channel.
        const auto same = std::find_if(good.begin(), good.end(), [&](const FileView &g) {
            // Matches on date and start (the first 13 characters) and on the channel character at
            // index 21. The end field between them is skipped because --open-end and --wrong-end
            // change it; it keeps its width of six, so index 21 holds for those names too.
            return g.name.substr(0, 13) == b.name.substr(0, 13) && g.name[21] == b.name[21];
        });
        ASSERT_NE(same, good.end()) << b.name;
        if (b.name[21] == '1') {
            // Channel 1 is left alone.
            EXPECT_EQ(b.name, same->name);
            EXPECT_TRUE(b.bytes == same->bytes);
            continue;
        }
        ch2.push_back(b.name);
        SCOPED_TRACE(b.name);
        // The last flag marks the second file, which starts at 080004 as the set has no gap. An
        // ASSERT that fails inside check leaves only that function, so the loop still goes on to
        // the other file.
        c.check(b, *same, b.name.substr(7, 6) == "080004");
    }
    std::sort(ch2.begin(), ch2.end());
    EXPECT_EQ(ch2, c.names);
}

const std::vector<std::string> kPlainNames = {"110601-080000-080004-2000a.h264", "110601-080004-080008-2000a.h264"};

// The pieces of second 2 begin at the 21st video chunk (10 fps).
std::size_t second_two(const FileView &f)
{
    // Returns an index into all pieces, so garbage or other chunks ahead of the frame are counted
    // too. The counter moves only on video chunks, since the kind is tested first. With fewer than
    // 21 of them the result is the number of pieces.
    std::size_t videos = 0;
    for (std::size_t k = 0; k < f.pieces.size(); ++k)
        if (f.pieces[k].kind == Piece::video && videos++ == 20)
            return k;
    return f.pieces.size();
}

INSTANTIATE_TEST_SUITE_P(
    Options, DamageOption,
    ::testing::Values(
        DamageCase{"garbage",
                   {"--garbage", "77"},
                   [](const FileView &bad, const FileView &, bool) {
                       const auto g = of_kind(bad, Piece::garbage);
                       ASSERT_EQ(g.size(), 1u);
                       EXPECT_EQ(g[0]->size, 77u);
                       const std::size_t k = second_two(bad);
                       ASSERT_GT(k, 0u);
                       // of_kind returns pointers into bad.pieces, so equal addresses prove that
                       // this is the very piece in front of the key frame, not just one of the
                       // same size.
                       EXPECT_EQ(&bad.pieces[k - 1], g[0]); // right before the key frame of second 2
                       EXPECT_TRUE(bad.pieces[k].video_header.key);
                       EXPECT_EQ(of_kind(bad, Piece::video).size(), 40u);
                   },
                   kPlainNames},
        DamageCase{"foreign",
                   {"--foreign"},
                   [](const FileView &bad, const FileView &, bool) {
                       const auto v = of_kind(bad, Piece::video);
                       // One chunk more than the 40 of the file. The extra key frame takes index
                       // 20 and pushes the file's own key frame of second 2 to index 21, with the
                       // same timestamp, so only the channel byte tells them apart.
                       ASSERT_EQ(v.size(), 41u);
                       EXPECT_EQ(v[20]->video_header.channel_byte, rec::channel_byte(2)); // channel 3's chunk
                       EXPECT_TRUE(v[20]->video_header.key);
                       EXPECT_EQ(v[21]->video_header.channel_byte, rec::channel_byte(1));
                       EXPECT_TRUE(v[21]->video_header.key);
                       EXPECT_EQ(v[20]->video_header.timestamp, v[21]->video_header.timestamp);
                   },
                   kPlainNames},
        DamageCase{"wrong_date",
                   {"--wrong-date"},
                   [](const FileView &bad, const FileView &, bool) {
                       const auto v = of_kind(bad, Piece::video);
                       ASSERT_EQ(v.size(), 40u);
                       for (std::size_t k = 0; k < v.size(); ++k) {
                           const auto info = info_of(*v[k]);
                           // Frames 20 to 29 are the ones in second 2 at 10 fps. They must carry
                           // another date, and the 30 frames around them must keep 1 June.
                           const bool damaged = k / 10 == 2;
                           EXPECT_EQ(info.month == 6 && info.day == 1, !damaged) << "frame " << k;
                       }
                   },
                   kPlainNames},
        DamageCase{"truncate",
                   {"--truncate", "5"},
                   [](const FileView &bad, const FileView &good, bool last) {
                       // Only the last file of the channel is shortened, so the first must equal
                       // its clean twin.
                       if (!last) {
                           EXPECT_TRUE(bad.bytes == good.bytes);
                           return;
                       }
                       ASSERT_EQ(bad.bytes.size() + 5, good.bytes.size());
                       // The cut takes bytes off the end and changes nothing before it.
                       EXPECT_TRUE(std::equal(bad.bytes.begin(), bad.bytes.end(), good.bytes.begin()));
                       EXPECT_TRUE(bad.cut);
                   },
                   kPlainNames},
        DamageCase{"open_end",
                   {"--open-end"},
                   [](const FileView &bad, const FileView &good, bool) { EXPECT_TRUE(bad.bytes == good.bytes); },
                   {"110601-080000-080004-2000a.h264", "110601-080004--------2000a.h264"}},
        DamageCase{"wrong_end",
                   {"--wrong-end", "080004"},
                   [](const FileView &bad, const FileView &good, bool) { EXPECT_TRUE(bad.bytes == good.bytes); },
                   {"110601-080000-080004-2000a.h264", "110601-080004-080004-2000a.h264"}}),
    [](const auto &info) { return std::string(info.param.label); });

// ---- H.264 ---------------------------------------------------------------

// Decodes the payloads of `chunks` in order; returns the pictures made and
// keeps the time code read from each in `codes` when given.
int decode(const std::vector<const Piece *> &chunks, int &width, int &height, std::vector<int> *codes = nullptr)
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    AVPacket *pkt = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int pictures = 0;
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        // One packet can yield no picture, one or several, so this reads until the decoder has no
        // more to give. The size kept is that of the last picture.
        const auto drain = [&] {
            while (avcodec_receive_frame(ctx, frame) == 0) {
                width = frame->width;
                height = frame->height;
                ++pictures;
                if (codes)
                    codes->push_back(dvrgen::read_time_code(frame->data[0], frame->linesize[0], width, height));
            }
        };
        for (const auto *c : chunks) {
            // av_new_packet allocates the padding FFmpeg needs and makes the packet own its
            // buffer, which is why each round ends with an unref.
            av_new_packet(pkt, static_cast<int>(c->payload.size()));
            std::memcpy(pkt->data, c->payload.data(), c->payload.size());
            if (avcodec_send_packet(ctx, pkt) == 0)
                drain();
            av_packet_unref(pkt);
        }
        // An empty packet tells the decoder that the stream has ended and makes it hand out
        // pictures it was still holding back. Without it the count could fall short.
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    av_frame_free(&frame);
    av_packet_free(&pkt);
    avcodec_free_context(&ctx);
    return pictures;
}

TEST(Dvrgen, PayloadsDecodeFromTheFirstAndFromALaterKeyFrame)
{
    const fs::path dir = test_dir() / "set";
    ASSERT_EQ(generate(dir, {"--channels", "1", "--length", "3", "--size", "320x240"}).exit_code, 0);
    const auto files = load_set(dir);
    ASSERT_EQ(files.size(), 1u);
    const auto video = of_kind(files[0], Piece::video);
    ASSERT_EQ(video.size(), 30u);

    int w = 0, h = 0;
    // The braces build a new vector from two iterators. Twelve chunks at 10 fps reach past the
    // second key frame, at index 10.
    EXPECT_EQ(decode({video.begin(), video.begin() + 12}, w, h), 12);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    // A key frame decodes on its own (its SPS and PPS ride in front of it).
    w = h = 0;
    // Chunk 20 is the key frame that opens second 2, so decoding starts here without any earlier
    // chunk, as it does after a seek.
    EXPECT_EQ(decode({video.begin() + 20, video.begin() + 25}, w, h), 5);
    EXPECT_EQ(w, 320);
}

// Every picture carries its recording time in tenths of a second as the
// machine-readable code, whatever the size and frame rate.
struct TimeCodeCase {
    const char *size;
    const char *fps_char;
    int fps;
};

// Found by GoogleTest through the type's namespace, so that a failing case prints as 352x288@25
// and not as raw bytes.
void PrintTo(const TimeCodeCase &c, std::ostream *os) { *os << c.size << '@' << c.fps; }

class TimeCode : public ::testing::TestWithParam<TimeCodeCase> {};

TEST_P(TimeCode, EveryPictureCarriesItsTime)
{
    const auto &c = GetParam();
    const fs::path dir = test_dir() / "set";
    // Starting at 23:59:58 with a length of 2 puts the codes at the top of their range without
    // crossing midnight.
    ASSERT_EQ(generate(dir, {"--channels", "1", "--length", "2", "--start", "235958", "--size", c.size, "--fps-char",
                             c.fps_char, "--audio", "none"})
                  .exit_code,
              0);
    const auto files = load_set(dir);
    ASSERT_EQ(files.size(), 1u);
    const auto video = of_kind(files[0], Piece::video);
    std::vector<int> codes;
    int w = 0, h = 0;
    ASSERT_EQ(decode(video, w, h, &codes), 2 * c.fps);
    // The tenth is rounded down. At 25 fps, frame 37 is in second 1 with 12 frames over, and 12 *
    // 10 / 25 = 4, so its code is (86398 + 1) * 10 + 4 = 863994.
    for (int k = 0; k < 2 * c.fps; ++k)
        EXPECT_EQ(codes[size_t(k)], (23 * 3600 + 59 * 60 + 58 + k / c.fps) * 10 + k % c.fps * 10 / c.fps) << k;
}

INSTANTIATE_TEST_SUITE_P(SizesAndRates, TimeCode,
                         ::testing::Values(TimeCodeCase{"176x144", "a", 10}, TimeCodeCase{"352x288", "p", 25},
                                           TimeCodeCase{"64x48", "6", 6}, TimeCodeCase{"720x576", "p", 25}),
                         [](const auto &info) {
                             // Two cases share 25 fps and test names must be unique, so the index
                             // is added: fps25_1 and fps25_3.
                             return std::string("fps") + std::to_string(info.param.fps) + "_" +
                                    std::to_string(info.index);
                         });

TEST(Dvrgen, TimeCodeReaderRefusesPicturesWithoutACode)
{
    // Two flat pictures, one dark and one mid-grey, in which no pattern can be found. The result
    // -1 cannot be mistaken for a time, as real codes start at 0.
    std::vector<std::uint8_t> black(176 * 144, 16), grey(176 * 144, 128);
    EXPECT_EQ(dvrgen::read_time_code(black.data(), 176, 176, 144), -1);
    EXPECT_EQ(dvrgen::read_time_code(grey.data(), 176, 176, 144), -1);
    EXPECT_EQ(dvrgen::read_time_code(black.data(), 16, 16, 16), -1); // too small for the cells
}

// ---- errors --------------------------------------------------------------

struct ArgError {
    // The word OUT stands for the output folder, whose path is known only when the test runs.
    std::vector<std::string> args;
    const char *message;
};

class BadArguments : public ::testing::TestWithParam<ArgError> {};

TEST_P(BadArguments, OneLineErrorAndNoFiles)
{
    const fs::path base = test_dir();
    std::vector<std::string> args = GetParam().args;
    for (auto &a : args)
        if (a == "OUT")
            a = (base / "set").string();
    // Calls the tool directly, because these cases must control --out themselves, down to leaving
    // it away.
    const auto r = run_tool("dvrgen", args, base);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    // rfind with position 0 can match only at the start of the text, so this is a prefix test.
    EXPECT_EQ(r.err.rfind("dvrgen: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    // Arguments must be checked before anything is created, so even the output folder may not
    // exist.
    EXPECT_FALSE(fs::exists(base / "set"));
}

// The midnight case differs from the allowed one above: a single file may run over midnight, but
// here the second file would start at 00:30, after the set's date has ended. Channel 36 is refused
// because z, the last character for a name, stands for 35.
INSTANTIATE_TEST_SUITE_P(
    Table, BadArguments,
    ::testing::Values(
        ArgError{{"--channels", "2"}, "no output folder"},
        ArgError{{"--out", "OUT", "--bogus"}, "unknown option --bogus"},
        ArgError{{"--out", "OUT", "--date", "111301"}, "month"},
        ArgError{{"--out", "OUT", "--date", "11061"}, "YYMMDD"},
        ArgError{{"--out", "OUT", "--fps-char", "0"}, "frame-rate character"},
        ArgError{{"--out", "OUT", "--fps-char", "A"}, "frame-rate character"},
        ArgError{{"--out", "OUT", "--length", "0"}, "file length"},
        ArgError{{"--out", "OUT", "--size", "17x16"}, "picture size"},
        ArgError{{"--out", "OUT", "--size", "big"}, "WxH"}, ArgError{{"--out", "OUT", "--channels", "36"}, "1 to 35"},
        ArgError{{"--out", "OUT", "--channel-list", "none"}, "no channels"},
        ArgError{{"--out", "OUT", "--channel-list", "1,36"}, "channel numbers are 1-35"},
        ArgError{{"--out", "OUT", "--channels", "2", "--audio", "3"}, "audio channel 3"},
        ArgError{{"--out", "OUT", "--channels", "2", "--garbage", "5", "--damage-channels", "4"}, "damaged channel 4"},
        ArgError{{"--out", "OUT", "--start", "236000"}, "below 60"},
        ArgError{{"--out", "OUT", "--start", "250000"}, "within the day"},
        ArgError{{"--out", "OUT", "--start", "233000", "--files", "2", "--length", "3600"}, "before midnight"},
        ArgError{{"--out", "OUT", "--open-end", "--wrong-end", "080000"}, "exclude"},
        ArgError{{"--out", "OUT", "--sensors", "wave"}, "toggle, count or off"},
        ArgError{{"--out", "OUT", "--length"}, "needs a value"},
        ArgError{{"--out", "OUT", "--foreign=yes"}, "takes no value"}));
