// The container writer: H.264 packaging byte for byte, and clips of real
// H.264 that FFmpeg reads back with the right codec, frame count and length.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "core_settings.h"
#include "ex_funcs.h"
#include "ext_mem.h"
#include "jov_format_stream.h"
#include "h264_fixture.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace fs = std::filesystem;
using vh::TJOV_Create_Format_Stream;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr int32_t kH264 = 28;  // core codec identifier

// Empties the folder on each call, so a second call with the same name deletes what the first
// one's user wrote. Tests therefore pass distinct names.
fs::path tmp_dir(const std::string& name)
{
    fs::path p = fs::path(DVR_TEST_TMP) / "format_stream" / name;
    fs::remove_all(p);
    fs::create_directories(p);
    return p;
}

Bytes fifo_bytes(vh::Tfifo_Mem_stream& f) { return Bytes(f.data(), f.data() + f.data_size()); }

// The example unit: SPS, PPS and IDR slice, each behind 00 00 00 01.
const Bytes kSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80};
const Bytes kPps = {0x68, 0xCE, 0x3C, 0x80};
// The low five bits of the first byte give the unit type: 0x65 is 5 (IDR slice), 0x67 is 7 (SPS),
// 0x68 is 8 (PPS). These six bytes are why the expected packets begin with the length 0, 0, 0, 6.
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x33, 0xFF};

// Joins the parts in order. Brace lists convert to Bytes, so literal prefix bytes can stand next
// to the named units.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
const Bytes sc4 = {0, 0, 0, 1};
const Bytes sc3 = {0, 0, 1};

TEST(AvcPackaging, SpsPpsIdrGivesRecordAndOneLengthPrefixedNal)
{
    const Bytes unit = cat({sc4, kSps, sc4, kPps, sc4, kIdr});
    vh::Tfifo_Mem_stream out(64);
    vh::avc::ParamSets ps;
    vh::avc::to_length_prefixed(unit.data(), int32_t(unit.size()), out, &ps);

    // Only the slice reaches the packet; SPS and PPS are moved aside into ps, from which the
    // record is built.
    EXPECT_EQ(fifo_bytes(out), cat({{0, 0, 0, 6}, kIdr}));
    // 42 C0 1E repeats bytes 1 to 3 of the SPS. The low bits of FF say that lengths take four
    // bytes, those of E1 that one SPS follows. 00 07 and 00 04 are the sizes of kSps and kPps, and
    // the 01 between them counts one PPS.
    const Bytes expected_record = cat(
        {{0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x07}, kSps, {0x01, 0x00, 0x04}, kPps});
    EXPECT_EQ(ps.record(), expected_record);
}

TEST(AvcPackaging, ConversionTable)
{
    struct Case {
        const char* name;
        Bytes unit;
        Bytes packet;
        bool record_complete;
    };
    // Two rows need care. 01 00 00 01 does hold 00 00 01 from its second byte on, yet gives
    // nothing: a unit must begin with its start code. In the row about the zero, 41 01 00 is
    // followed by 00 00 00 01; the start code takes only its own three zeros, so the earlier one
    // stays in the slice and its length is 3.
    const Case cases[] = {
        {"four bytes or less", {0, 0, 0, 1}, {}, false},
        {"no start code", cat({{1, 0, 0, 1}, kIdr}), {}, false},
        {"three-byte start codes", cat({sc3, kSps, sc3, kPps, sc3, kIdr}), cat({{0, 0, 0, 6}, kIdr}), true},
        {"two slices", cat({sc4, kIdr, sc3, {0x41, 0x9A}}), cat({{0, 0, 0, 6}, kIdr, {0, 0, 0, 2, 0x41, 0x9A}}), false},
        {"zero before start code belongs to it",
         cat({sc4, {0x41, 0x01, 0x00}, sc4, {0x41, 0x02}}),
         {0, 0, 0, 3, 0x41, 0x01, 0x00, 0, 0, 0, 2, 0x41, 0x02},
         false},
        {"parameter sets only", cat({sc4, kSps, sc4, kPps}), {}, true},
        {"pps before sps", cat({sc4, kPps, sc4, kSps, sc4, kIdr}), cat({{0, 0, 0, 6}, kIdr}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vh::Tfifo_Mem_stream out(16);
        // A fresh collector for each row: sets kept from an earlier row would make a later one
        // look complete.
        vh::avc::ParamSets ps;
        vh::avc::to_length_prefixed(c.unit.data(), int32_t(c.unit.size()), out, &ps);
        EXPECT_EQ(fifo_bytes(out), c.packet);
        EXPECT_EQ(ps.complete(), c.record_complete);
        if (c.record_complete) {  // whatever the order, the record is SPS first
            EXPECT_EQ(ps.record(),
                      cat({{0x01, 0x42, 0xC0, 0x1E, 0xFF, 0xE1, 0x00, 0x07}, kSps, {0x01, 0x00, 0x04}, kPps}));
        }
    }
}

TEST(AvcPackaging, ParameterSetsOutsideCollectingAreDroppedAndFirstSetsKept)
{
    const Bytes unit = cat({sc4, kSps, sc4, kPps, sc4, kIdr});
    vh::Tfifo_Mem_stream out(16);
    // With no collector the parameter sets are simply left out, and the slice is packed as before.
    vh::avc::to_length_prefixed(unit.data(), int32_t(unit.size()), out, nullptr);
    EXPECT_EQ(fifo_bytes(out), cat({{0, 0, 0, 6}, kIdr}));

    vh::avc::ParamSets ps;
    // Also of type 7, but with other profile and level bytes, so the check on ps.sps shows which
    // of the two was kept.
    const Bytes other_sps = {0x67, 0x64, 0x00, 0x28, 0xAC};
    const Bytes twice = cat({sc4, kSps, sc4, other_sps, sc4, kPps});
    out.clear();
    vh::avc::to_length_prefixed(twice.data(), int32_t(twice.size()), out, &ps);
    EXPECT_EQ(ps.sps, kSps);
    EXPECT_TRUE(vh::avc::has_idr(unit.data(), int32_t(unit.size())));
    // The second unit holds parameter sets alone, which do not count as an IDR.
    EXPECT_FALSE(vh::avc::has_idr(twice.data(), int32_t(twice.size())));
}

// ---------------------------------------------------------------------------

struct Probe {
    std::string codec;
    // Stays -1 when the file cannot be opened; 0 means it opened but gave no video packet.
    int frames = -1;
    int key_frames = 0;
    double duration = -1;
    int width = 0, height = 0;
    std::map<std::string, std::string> metadata;
    // At most eight bytes, enough to tell a start code from a length prefix.
    Bytes first_packet;
};

// Reads a file back with libavformat: every packet of the video stream.
Probe probe_file(const fs::path& file)
{
    Probe p;
    AVFormatContext* ic = nullptr;
    // A failed open frees the context itself, so nothing is left to close here.
    if (avformat_open_input(&ic, file.c_str(), nullptr, nullptr) < 0) return p;
    avformat_find_stream_info(ic, nullptr);
    const AVDictionaryEntry* e = nullptr;
    // An empty key with this flag matches every entry, and passing the previous entry back in
    // moves on to the next one.
    while ((e = av_dict_get(ic->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        std::string key = e->key;  // Matroska spells its tags in capitals
        for (char& ch : key)
            ch = char(std::tolower(static_cast<unsigned char>(ch)));
        p.metadata[key] = e->value;
    }
    const AVStream* st = ic->streams[0];
    p.codec = avcodec_get_name(st->codecpar->codec_id);
    p.width = st->codecpar->width;
    p.height = st->codecpar->height;
    p.frames = 0;
    AVPacket* pkt = av_packet_alloc();
    while (av_read_frame(ic, pkt) >= 0) {
        if (pkt->stream_index == 0) {
            // The packet may be shorter than eight bytes, so the copy is cut to its size.
            if (p.frames == 0) p.first_packet.assign(pkt->data, pkt->data + std::min(pkt->size, 8));
            ++p.frames;
            if (pkt->flags & AV_PKT_FLAG_KEY) ++p.key_frames;
        }
        // Each read hands over a reference to the packet's data; it must be dropped before the
        // same packet is filled again.
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    // The container gives its length in units of 1/AV_TIME_BASE s: 3000000 becomes 3.0. An unknown
    // length becomes -1.
    p.duration = ic->duration > 0 ? ic->duration / double(AV_TIME_BASE) : -1;
    // Frees the streams and the tags too, so everything the result needs has been copied out by
    // now.
    avformat_close_input(&ic);
    return p;
}

// FFmpeg's own command-line reader: codec, decoded frame count, duration.
std::string ffprobe(const fs::path& file)
{
    // Unlike probe_file, which counts packets, -count_frames decodes them, so a damaged picture
    // can show up here. Error text is merged into the output, where the tests print it on a
    // mismatch. The quotes keep a path with spaces in one piece.
    const std::string cmd = "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
                            "stream=codec_name,nb_read_frames -show_entries format=duration -of default=nw=1 '" +
                            file.string() + "' 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p))
            out += buf;
        pclose(p);
    }
    return out;
}

// Picks one value out of the key=value lines from ffprobe. For "codec_name=h264" and a newline,
// the value begins at 0 + 10 + 1 = 11 and ends at 15, giving "h264". A missing key gives an empty
// string, and a last line without a newline is taken to its end.
std::string field(const std::string& text, const std::string& key)
{
    const size_t at = text.find(key + "=");
    if (at == std::string::npos) return {};
    const size_t b = at + key.size() + 1;
    return text.substr(b, text.find('\n', b) - b);
}

// Encodes the test stream once for the whole suite. The tests share it and only read it, so their
// order does not matter to it.
class WriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        av_log_set_level(AV_LOG_ERROR);
        // 3 s at 15 fps, an IDR with SPS and PPS in front every second.
        stream_ = new Stream;
        for (const fixture::Packet& p : fixture::encode("libx264", 176, 144, 45, 0, AV_PIX_FMT_YUV420P, 15)) {
            // Taken before the frame is appended, so the size so far is the frame's first byte.
            stream_->frame_offset.push_back(stream_->bytes.size());
            stream_->bytes.insert(stream_->bytes.end(), p.begin(), p.end());
        }
        ASSERT_EQ(stream_->frame_offset.size(), 45u);
    }
    static void TearDownTestSuite() { delete stream_; }

    // Feeds the stream from `from_frame` on in blocks of `block` bytes.
    static void feed(TJOV_Create_Format_Stream& w, int from_frame = 0, size_t block = 997)
    {
        // 997 has nothing to do with frame borders, so the writer has to put frames together from
        // pieces. The last block is cut to what is left: 2500 bytes would go out as 997, 997 and
        // 506.
        const Bytes& b = stream_->bytes;
        for (size_t at = stream_->frame_offset[from_frame]; at < b.size(); at += block)
            w.Write(0, b.data() + at, int32_t(std::min(block, b.size() - at)));
    }

    struct Stream {
        Bytes bytes;                       // the elementary stream
        std::vector<size_t> frame_offset;  // where each frame begins
    };
    static Stream* stream_;
};
WriterTest::Stream* WriterTest::stream_ = nullptr;

TEST_F(WriterTest, ClipsReadBackWithCodecFrameCountAndDuration)
{
    const fs::path dir = tmp_dir("clips");
    const fs::path ini = dir / "vidhub.ini";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // settings look at it. The wrong value under [other] and the spaces around the right one check
    // that the section counts and that blanks are trimmed.
    std::ofstream(ini) << "[other]\nwebsite=wrong\n[core]\n website = http://example.test/fleet \n";
    vh::core_settings_set_path(ini.string());

    struct Case {
        const char* ext;
        bool length_prefixed;
        bool global_header;
    };
    // The two flags are independent: 3gp wants a global header but is not given length-prefixed
    // units, and avi wants neither.
    for (const Case c : {Case{"flv", true, true}, Case{"avi", false, false}, Case{"mp4", true, true},
                         Case{"mkv", true, true}, Case{"3gp", false, true}, Case{"mov", true, true}}) {
        SCOPED_TRACE(c.ext);
        const fs::path file = dir / (std::string("clip.") + c.ext);
        {
            TJOV_Create_Format_Stream w(c.ext, -1, kH264);
            EXPECT_EQ(w.length_prefixed(), c.length_prefixed);
            // The name has to be set before Open, which creates the file; the header follows only
            // once data arrives.
            w.SetTargetName(file.string());
            w.Open(15);
            ASSERT_TRUE(w.is_open());
            EXPECT_EQ(w.uses_global_header(), c.global_header);
            feed(w);
            EXPECT_TRUE(w.header_written());
            w.Close();
            EXPECT_EQ(w.packets_written(), 45);  // the parser's last unit is written at close
            EXPECT_FALSE(w.failed());
        }
        const Probe p = probe_file(file);
        EXPECT_EQ(p.codec, "h264");
        EXPECT_EQ(p.frames, 45);
        EXPECT_EQ(p.key_frames, 3);  // only IDR units are key frames
        EXPECT_EQ(p.width, 176);
        EXPECT_EQ(p.height, 144);
        // One frame time of slack, about 0.067 s, since containers differ in how they count the
        // last frame.
        EXPECT_NEAR(p.duration, 3.0, 1.0 / 15);
        const Bytes annex_b = {0, 0, 0, 1};
        // The clip in 3gp also reads back without start codes, although the writer does not prefix
        // lengths for it; avi alone keeps them.
        EXPECT_EQ(Bytes(p.first_packet.begin(), p.first_packet.begin() + 4) == annex_b, std::string(c.ext) == "avi");

        const std::string probe = ffprobe(file);
        EXPECT_EQ(field(probe, "codec_name"), "h264") << probe;
        EXPECT_EQ(field(probe, "nb_read_frames"), "45") << probe;
        // The leading "0" keeps std::stod from throwing when the field is empty: it then reads 0
        // and the check fails with the output shown. "03.000000" still reads as 3.
        EXPECT_NEAR(std::stod("0" + field(probe, "duration")), 3.0, 1.0 / 15) << probe;

        if (std::string(c.ext) == "flv" || std::string(c.ext) == "mkv") {
            // probe_file has put the keys in lower case, so one spelling serves both containers.
            EXPECT_EQ(p.metadata.at("website"), "http://example.test/fleet");
            EXPECT_EQ(p.metadata.at("server"), "vorlan-media_svr-v2");
        }
    }
    vh::core_settings_set_path("");
}

TEST_F(WriterTest, LengthPrefixedClipStartsAtFirstUnitWithBothParameterSets)
{
    const fs::path file = tmp_dir("midgop") / "late.mp4";
    TJOV_Create_Format_Stream w("mp4", -1, kH264);
    w.SetTargetName(file.string());
    w.Open(15);
    feed(w, 2);  // frames 2..14 have no parameter sets in front: dropped
    w.Close();
    const Probe p = probe_file(file);
    // IDR units stand at frames 0, 15 and 30. Starting at frame 2, the first usable one is 15,
    // which leaves 45 - 15 = 30 frames, or 2.0 s at 15 fps.
    EXPECT_EQ(p.frames, 30);
    EXPECT_NEAR(p.duration, 2.0, 1.0 / 15);
    EXPECT_EQ(p.metadata.at("major_brand"), "isom");
}

TEST_F(WriterTest, DefaultFrameRateAndDefaultWebsite)
{
    vh::core_settings_set_path((tmp_dir("noini") / "missing.ini").string());
    EXPECT_EQ(TJOV_Create_Format_Stream::website(), "http://www.vorlan.com");
    vh::core_settings_set_path("");

    const fs::path file = tmp_dir("rate") / "r.avi";
    TJOV_Create_Format_Stream w("avi", -1, kH264);
    w.SetTargetName(file.string());
    // A rate of 0 selects the default of 15.
    w.Open(0);
    EXPECT_EQ(w.frame_rate(), 15);
    feed(w);
    w.Close();
    EXPECT_NEAR(probe_file(file).duration, 3.0, 1.0 / 15);

    const fs::path f25 = tmp_dir("rate25") / "r.mkv";
    TJOV_Create_Format_Stream w25("mkv", -1, kH264);
    w25.SetTargetName(f25.string());
    w25.Open(25);
    feed(w25);
    w25.Close();
    // The rate given to Open sets the timing, not the 15 fps of the encoder: 45 frames at 25 fps
    // last 1.8 s.
    EXPECT_NEAR(probe_file(f25).duration, 45 / 25.0, 1.0 / 25);
}

TEST_F(WriterTest, WriterWhoseFileCannotBeCreatedStaysClosed)
{
    // The first name lies in a folder that does not exist. The second has an extension FFmpeg does
    // not know, and the writer stays closed even though it was built for mp4.
    for (const char* name : {"/nonexistent-folder/x/a.mp4", "no-extension-known.zzzq"}) {
        SCOPED_TRACE(name);
        TJOV_Create_Format_Stream w("mp4", -1, kH264);
        w.SetTargetName(name);
        w.Open(15);
        EXPECT_FALSE(w.is_open());
        feed(w);  // ignored
        EXPECT_EQ(w.packets_written(), 0);
        w.Close();
        EXPECT_FALSE(w.is_open());
    }
}

// Every container on a device that takes no byte (as a full disk): the
// writer notices it by its close at the latest and keeps knowing it.
TEST_F(WriterTest, FullDeviceFailsTheWriter)
{
    const fs::path dir = tmp_dir("full");
    for (const char* ext : {"mp4", "flv", "mkv", "avi", "mov"}) {
        SCOPED_TRACE(ext);
        const fs::path file = dir / (std::string("full.") + ext);
        // Opening /dev/full succeeds and every write to it fails with ENOSPC, so Open looks normal
        // and the error comes only when buffered bytes are flushed.
        fs::create_symlink("/dev/full", file);
        TJOV_Create_Format_Stream w(ext, -1, kH264);
        w.SetTargetName(file.string());
        w.Open(15);
        ASSERT_TRUE(w.is_open());
        EXPECT_FALSE(w.failed());
        feed(w);
        w.Close();
        EXPECT_TRUE(w.failed());
        EXPECT_FALSE(w.is_open());
    }
}

// The file size capped as on a full disk, in a child process so that the
// cap binds nothing else: the write that meets the cap fails the writer, and
// every write after it is ignored.
TEST_F(WriterTest, CappedFileSizeFailsTheWriterAtTheWriteThatMeetsIt)
{
    const fs::path file = tmp_dir("capped") / "capped.flv";
    // Failed expectations in the child would not reach the parent's results, so the child reports
    // by exit code: 0 for success, 100 to 104 for the step that went wrong. _exit leaves without
    // running the exit handlers inherited from the parent.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);  // write() then fails with EFBIG instead of killing the process
        const rlimit cap{40000, 40000};
        if (setrlimit(RLIMIT_FSIZE, &cap) != 0) _exit(100);
        TJOV_Create_Format_Stream w("flv", -1, kH264);
        w.SetTargetName(file.string());
        w.Open(15);
        if (!w.is_open()) _exit(101);
        // The stream over and over: well past the cap and the muxer's buffer.
        int64_t failed_at = -1;
        // Written out instead of calling feed, because both loops must stop at the very write that
        // fails. failed_at is -1 until then.
        for (int round = 0; round < 20 && failed_at < 0; ++round)
            for (size_t at = 0; at < stream_->bytes.size() && failed_at < 0; at += 997) {
                w.Write(0, stream_->bytes.data() + at, int32_t(std::min<size_t>(997, stream_->bytes.size() - at)));
                if (w.failed()) failed_at = w.packets_written();
            }
        if (failed_at < 0) _exit(102);
        const int64_t packets = w.packets_written();
        // A whole stream in one block: were it accepted, the packet count would rise.
        w.Write(0, stream_->bytes.data(), int32_t(stream_->bytes.size()));
        if (w.packets_written() != packets) _exit(103);  // writes after the failure are ignored
        w.Close();
        _exit(w.failed() ? 0 : 104);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A child killed by a signal has no exit code, so this is checked before the code is read.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_LE(fs::file_size(file), 40000u);
}

// FFmpeg's log, the writer's format description among it, goes to the core's
// trace hook and not to standard error; a host that raises FFmpeg's level
// gets FFmpeg's printing back.
std::mutex traced_lock;
std::vector<std::string> traced;  // "category: text", guarded by traced_lock

// Copies both views into an owned string, since they do not keep their text alive. The lock covers
// messages logged from several threads.
void keep_trace(std::string_view category, std::string_view text)
{
    std::lock_guard<std::mutex> g(traced_lock);
    traced.push_back(std::string(category) + ": " + std::string(text));
}

TEST_F(WriterTest, FormatDescriptionGoesToTheTraceHookNotToStandardError)
{
    // The level belongs to the whole process and the suite has set it to errors only, which would
    // hold back the format description; it is put back at the end.
    const int level = av_log_get_level();
    av_log_set_level(AV_LOG_INFO);  // FFmpeg's default
    vh::set_trace_observer(keep_trace);
    ::testing::internal::CaptureStderr();
    {
        TJOV_Create_Format_Stream w("mp4", -1, kH264);
        w.SetTargetName((tmp_dir("quiet") / "quiet.mp4").string());
        w.Open(15);
        feed(w);
        w.Close();
        EXPECT_FALSE(w.failed());
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    {
        std::lock_guard<std::mutex> g(traced_lock);
        // Checks that the description did arrive, since a silent standard error alone would also
        // fit a message that was lost.
        EXPECT_TRUE(std::any_of(traced.begin(), traced.end(),
                                [](const std::string& t) { return t.starts_with("ffmpeg: Output #0, mp4, to "); }));
    }

    // The hook is still set here; the higher level alone sends the message to standard error.
    av_log_set_level(AV_LOG_VERBOSE);
    ::testing::internal::CaptureStderr();
    av_log(nullptr, AV_LOG_INFO, "asked for %d\n", 42);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("asked for 42"), std::string::npos);

    vh::set_trace_observer(nullptr);
    av_log_set_level(level);
}

TEST_F(WriterTest, AudioBlocksAndEmptyCloseWriteNothing)
{
    const fs::path dir = tmp_dir("empty");
    TJOV_Create_Format_Stream w("flv", -1, kH264);
    w.SetTargetName((dir / "a.flv").string());
    w.Open(15);
    ASSERT_TRUE(w.is_open());
    const Bytes& b = stream_->bytes;
    w.Write(1, b.data(), int32_t(b.size()));  // no audio stream
    // A null block with a positive length and a real block with a negative length are both
    // ignored.
    w.Write(0, nullptr, 10);
    w.Write(0, b.data(), -1);
    w.Close();  // no header was written: no trailer either
    EXPECT_EQ(w.packets_written(), 0);
    EXPECT_FALSE(w.header_written());
    // The file made by Open stays on disk even though no packet went into it.
    EXPECT_TRUE(fs::exists(dir / "a.flv"));
}

}  // namespace
