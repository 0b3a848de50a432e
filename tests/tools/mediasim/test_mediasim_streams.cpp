// The simulator's media port as the core's stream and download connections
// see it: live video, played recorded files with progress, seek and speed,
// downloads of recorded and named files (in and out of order, cut once),
// uploads, refusals, and clients that send garbage.
#include <fstream>
#include <map>

extern "C" {
#include <libavformat/avformat.h>
}

#include "h264_reference.h"
#include "media_client.h"

namespace {

using namespace simtest;

// Directory order is not specified, so the prefix has to fit a single file for the result to be
// certain. With no match the path is empty, which the caller has to check.
fs::path first_file(const fs::path &folder, const std::string &prefix)
{
    for (const auto &e : fs::directory_iterator(folder))
        if (e.path().filename().string().rfind(prefix, 0) == 0)
            return e.path();
    return {};
}

// The recordings are made once for the suite. Each test then calls StartSim, which starts the
// simulator and fills grant_, and after that Open or its own connection to the media port;
// requests built before StartSim would carry an empty grant.
class MediaSimStreams : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("mediasim_streams");
        root_ = make_recordings(dir_ / "rec");
        // A larger set: camera 301, one 8-second file of 25 frames a second.
        const RunResult r = run_program({DVRGEN_BIN, "--quiet", "--size", "352x288", "--fps-char", "p", "--out",
                                         (root_ / "bus3").string(), "--date", "110603", "--channels", "1", "--length",
                                         "8", "--audio", "none"},
                                        dir_ / "dvrgen.err");
        ASSERT_EQ(r.exit_code, 0) << r.err;
        big_ = first_file(root_ / "bus3", "110603-");
        ASSERT_FALSE(big_.empty());
        // More than 120000 bytes makes at least three pieces of up to 60000, and leaves the
        // 10000-byte cut well inside the file.
        ASSERT_GT(fs::file_size(big_), 2 * 60000u); // several pieces of a download
    }
    static void TearDownTestSuite() { fs::remove_all(dir_); }

    void StartSim(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args{"--root", root_.string(),          "--user",       "alice:secret",
                                      "--log",  (dir_ / "log").string(), "--upload-dir", (dir_ / "up").string()};
        args.insert(args.end(), extra.begin(), extra.end());
        ASSERT_TRUE(sim_.Start(args, dir_ / "stderr"));
        // The grant comes from a login on the main port. That session stays open in login_ for the
        // rest of the test, while the streams use connections of their own.
        auto g = stream_grant(login_, sim_.port());
        ASSERT_TRUE(g);
        grant_ = *g;
    }
    // A stream connection that sent `request` and got `reply_word` with v=1.
    void Open(MediaClient &m, const std::string &request, const std::string &reply_word)
    {
        // A failed assertion returns from this helper alone; the test that called it runs on.
        ASSERT_TRUE(m.Connect(sim_.media_port()));
        m.SendText(request);
        const std::string reply = m.ReadText();
        // The blank after the word keeps a longer word with the same beginning from matching.
        ASSERT_EQ(reply.rfind(reply_word + " ", 0), 0u) << reply;
        ASSERT_EQ(vh::param_get_int(reply.substr(reply_word.size() + 1), "v"), 1) << reply;
    }

    static inline fs::path dir_, root_, big_;
    SimProcess sim_;
    SimClient login_; // the session whose grant the streams present
    StreamGrant grant_;
};

// Count of decoded pictures and the size of the last one; all zero when nothing could be decoded.
struct Decoded {
    int pictures = 0, width = 0, height = 0;
};

Decoded decode_h264(const std::string &stream)
{
    // The namespace has to be named: this function hides the reference decoder of the same name,
    // and a plain call would be to itself.
    const std::vector<Picture> all = simtest::decode_h264(stream);
    Decoded d;
    d.pictures = static_cast<int>(all.size());
    if (!all.empty()) {
        d.width = all.back().width;
        d.height = all.back().height;
    }
    return d;
}

// Whether an H.264 access unit holds an IDR slice (NAL type 5).
bool has_idr(const std::string &au)
{
    // Adding to k instead of subtracting from the size keeps the test right for units shorter than
    // four bytes, as size_t cannot go below zero.
    for (size_t k = 0; k + 3 < au.size(); ++k)
        if (au[k] == 0 && au[k + 1] == 0 && au[k + 2] == 1 && (au[k + 3] & 0x1F) == 5)
            return true;
    return false;
}

// The H.264 of a program stream, read back with FFmpeg's demuxer from a
// file, decoded as the reference decode does.
std::vector<Picture> decode_program_stream(const std::string &ps, const fs::path &file)
{
    // The temporary stream is closed at the end of this statement, so all bytes are in the file
    // before FFmpeg opens it.
    std::ofstream(file, std::ios::binary) << ps;
    AVFormatContext *fmt = nullptr;
    std::string h264;
    // Naming the format makes FFmpeg read the file as a program stream instead of guessing from
    // its content. A failed open leaves fmt null, and the second call is then skipped.
    if (avformat_open_input(&fmt, file.string().c_str(), av_find_input_format("mpeg"), nullptr) == 0 &&
        avformat_find_stream_info(fmt, nullptr) >= 0) {
        const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
        AVPacket *pkt = av_packet_alloc();
        // A negative index means no video stream was found; the loop is then skipped and the
        // result is whatever the decoder makes of an empty string.
        while (video >= 0 && pkt && av_read_frame(fmt, pkt) == 0) {
            if (pkt->stream_index == video && fmt->streams[video]->codecpar->codec_id == AV_CODEC_ID_H264)
                h264.append(reinterpret_cast<const char *>(pkt->data), static_cast<size_t>(pkt->size));
            // The packet is reused, so its data is released after each read; the bytes wanted are
            // already copied.
            av_packet_unref(pkt);
        }
        av_packet_free(&pkt);
    }
    // Reached on success and failure alike; a null context is accepted.
    avformat_close_input(&fmt);
    return simtest::decode_h264(h264);
}

TEST_F(MediaSimStreams, LiveVideoDecodesAtTheFrameRateOfTheSet)
{
    StartSim();
    struct Case {
        int camera, rate, width, height;
    };
    for (const Case c : {Case{101, 10, 176, 144}, Case{301, 25, 352, 288}}) {
        SCOPED_TRACE(c.camera);
        MediaClient m;
        Open(m, live_request(grant_, c.camera), "setsm");
        m.SendText("rsetsm v=1,");
        std::string stream;
        // Counts video frames only, because audio frames go round without adding to it.
        for (int frames = 0; frames < 12;) {
            const auto f = m.Read();
            ASSERT_TRUE(f);
            ASSERT_FALSE(f->text());
            if (f->type() == 15)
                continue; // the channel's audio (test_mediasim_audio.cpp)
            EXPECT_EQ(f->type(), 0);
            EXPECT_EQ(f->rate(), c.rate);
            EXPECT_EQ(f->progress(), 0);
            stream += f->payload;
            ++frames;
        }
        const Decoded d = decode_h264(stream);
        // Twelve frames went in; the decoder may come out up to two pictures short.
        EXPECT_GE(d.pictures, 10);
        EXPECT_EQ(d.width, c.width);
        EXPECT_EQ(d.height, c.height);
    }
}

// A silent camera's live request is accepted and then nothing comes, while
// another camera streams; the same connection asking for a camera with
// signal gets its reply as the very next frame, then video.
TEST_F(MediaSimStreams, SilentCameraAcceptsTheLiveRequestAndSendsNothing)
{
    StartSim({"--silent-camera", "102"});
    MediaClient silent, other;
    Open(silent, live_request(grant_, 102), "setsm");
    Open(other, live_request(grant_, 101), "setsm");
    // Six video frames on the other connection give the silent one time in which it could have
    // sent something.
    for (int frames = 0; frames < 6;) {
        const auto f = other.Read();
        ASSERT_TRUE(f);
        frames += f->type() == 0 ? 1 : 0;
    }
    const std::string streams = sim_.Control("streams");
    // The silent stream is listed as live although it sends nothing, so the request was really
    // taken on.
    EXPECT_NE(streams.find("(live 102)"), std::string::npos) << streams;
    silent.SendText(live_request(grant_, 101));
    // Read takes the very next frame, so anything sent for camera 102 in the meantime would turn
    // up here in place of the reply.
    const auto reply = silent.Read();
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->text());
    EXPECT_EQ(reply->payload.rfind("setsm v=1,", 0), 0u) << reply->payload;
    bool video = false;
    while (!video) {
        const auto f = silent.Read();
        ASSERT_TRUE(f);
        video = !f->text() && f->type() == 0;
    }
}

// A vendor camera's live stream on the wire: a kind-4 info record with the
// 40-byte "MSVS" stream header first, before any program-stream bytes, and type-6 frames that form an MPEG
// program stream of the channel's video. Other cameras stay plain H.264.
TEST_F(MediaSimStreams, VendorCameraSendsHeaderRecordAndProgramStream)
{
    StartSim({"--vendor-camera", "301"});
    MediaClient m;
    Open(m, live_request(grant_, 301), "setsm");
    std::vector<std::string> headers;
    std::string ps;
    bool first = true;
    // Counts program-stream frames; header records are collected separately and do not add to it,
    // however many come.
    for (int frames = 0; frames < 16;) {
        const auto f = m.Read();
        ASSERT_TRUE(f);
        ASSERT_FALSE(f->text());
        if (first) {
            EXPECT_EQ(f->type(), 14) << "the stream header record comes first";
            first = false;
        }
        if (f->type() == 14) {
            const std::string &r = f->payload;
            // 8 bytes in front and the 40-byte stream header make 48.
            ASSERT_EQ(r.size(), 48u);
            // Both fields are 16 bits, low byte first: 40 is 0x28 followed by 0x00. The casts keep
            // a byte above 0x7F from turning negative where char is signed.
            EXPECT_EQ(uint8_t(r[1]) | uint8_t(r[2]) << 8, 4);
            EXPECT_EQ(uint8_t(r[3]) | uint8_t(r[4]) << 8, 40);
            headers.push_back(r.substr(8));
            continue;
        }
        ASSERT_EQ(f->type(), 6);
        // This records a failure but lets the loop go on, so the later checks still report.
        if (headers.empty())
            ADD_FAILURE() << "program-stream bytes before the header record";
        EXPECT_EQ(f->rate(), 25);
        ps += f->payload;
        ++frames;
    }
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers[0].substr(0, 6), std::string("MSVS\x01\x19", 6));
    // The length is given because the text begins with a zero byte and would otherwise be taken as
    // empty.
    EXPECT_EQ(ps.substr(0, 4), std::string("\x00\x00\x01\xBA", 4)); // a pack header
    const std::vector<Picture> pictures = decode_program_stream(ps, dir_ / "vendor.mpg");
    ASSERT_GE(pictures.size(), 5u);
    EXPECT_EQ(pictures[0].width, 352);
    EXPECT_EQ(pictures[0].height, 288);

    MediaClient plain;
    Open(plain, live_request(grant_, 101), "setsm");
    auto f = plain.Read();
    // Audio may come ahead of the first picture. The loop also ends when no frame comes, which the
    // assertion after it catches.
    while (f && f->type() == 15)
        f = plain.Read();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->type(), 0);
}

TEST_F(MediaSimStreams, WrongKeysAndUnknownStreamsAreRefused)
{
    StartSim();
    // Two copies of a valid grant, each with one field spoiled, so a refusal can be put down to
    // that field.
    StreamGrant wrong_key = grant_, wrong_token = grant_;
    wrong_key.key += "1";
    wrong_token.token = "feedfeedfeedfeed";
    // The cases go through a wrong key, a wrong token, an unknown camera, an unknown file number,
    // a file asked of another camera, an unknown name and an odd dl value. Live requests are
    // refused with "setsm", file requests with "setf".
    const std::pair<std::string, std::string> cases[] = {
        {live_request(wrong_key, 101), "setsm v=0,"},
        {live_request(wrong_token, 101), "setsm v=0,"},
        {live_request(grant_, 199), "setsm v=0,"},
        {file_request(wrong_key, 101, 101001), "setf v=0,"},
        {file_request(grant_, 101, 101009), "setf v=0,"},
        {file_request(grant_, 102, 101001), "setf v=0,"},
        {file_request(grant_, 101, 101009, true), "setf v=0,"},
        {named_request(wrong_key, 101, big_.filename().string()), "setf v=0,"},
        {named_request(grant_, 101, "nothing.h264"), "setf v=0,"},
        {"getf ct=" + grant_.token + ",k=" + grant_.key + ",cam=101,f=101001,dl=7,,type=win32,", "setf v=0,"},
    };
    // One connection carries all the refused requests, so none of them may close it.
    MediaClient m;
    ASSERT_TRUE(m.Connect(sim_.media_port()));
    for (const auto &[request, reply] : cases) {
        SCOPED_TRACE(request);
        m.SendText(request);
        EXPECT_EQ(m.ReadText(), reply);
    }
    // The connection stays usable: a right request on it is served.
    m.SendText(live_request(grant_, 101));
    EXPECT_EQ(m.ReadText(), "setsm v=1,");
    const auto f = m.Read();
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->text());
}

TEST_F(MediaSimStreams, PlayedFileSendsEveryFrameWithProgressEndingAtHundred)
{
    StartSim();
    MediaClient m;
    Open(m, file_request(grant_, 101, 101001), "setf");
    // Four steps make 16 times, so each doubles the speed. The 20 frames, two seconds at 10 a
    // second, then take about an eighth of a second.
    for (int k = 0; k < 4; ++k)
        m.SendText("speed++"); // 16 times the frame rate: the test does not wait two seconds
    std::vector<int> progress;
    // The emptiness test comes first because back() on an empty vector is undefined.
    while (progress.empty() || progress.back() != 100) {
        const auto f = m.Read();
        ASSERT_TRUE(f);
        ASSERT_FALSE(f->text());
        // The rate in the frame stays that of the recording, however fast the frames are sent.
        EXPECT_EQ(f->rate(), 10);
        progress.push_back(f->progress());
    }
    std::vector<int> expected;
    // For 20 frames this gives 0, 5, 10 and so on up to 90. The last frame would work out at 95
    // but has to carry 100, which marks the end.
    for (int i = 0; i < 19; ++i)
        expected.push_back(100 * i / 20);
    expected.push_back(100);
    EXPECT_EQ(progress, expected);
}

TEST_F(MediaSimStreams, SeekSendsTheFirstKeyFrameAtOrAfterThePosition)
{
    StartSim();
    // Positions are percentages. For 1, the next key frame is frame 10, and 100 * 10 / 20 is 50.
    // For 0 it is frame 0. After 60 no key frame is left, so the file's last frame comes, with
    // progress 100 and no IDR slice.
    struct Case {
        int pos;
        int progress; // of the first frame after the seek
        bool key;
    };
    // Key frames every second (10 frames) of a 20-frame file.
    for (const Case c : {Case{1, 50, true}, Case{0, 0, true}, Case{60, 100, false}}) {
        SCOPED_TRACE(c.pos);
        MediaClient m;
        ASSERT_TRUE(m.Connect(sim_.media_port()));
        // Request and seek in one write: the seek is handled before the first frame goes out.
        m.SendRaw(vh::BuildTextFrame(file_request(grant_, 101, 101001)) +
                  vh::BuildTextFrame(seek_text(grant_, 101, 101001, c.pos)));
        EXPECT_EQ(m.ReadText().rfind("setf v=1,", 0), 0u);
        const auto f = m.Read();
        ASSERT_TRUE(f);
        EXPECT_EQ(f->progress(), c.progress);
        // The progress alone would not prove that decoding can start here; the IDR slice does.
        EXPECT_EQ(has_idr(f->payload), c.key);
    }
}

TEST_F(MediaSimStreams, RecordedFileDownloadIsByteIdentical)
{
    StartSim();
    const std::tuple<int, int, fs::path> cases[] = {
        {101, 101001, first_file(root_ / "bus1", "110601-080000-080002-1")},
        {301, 301001, big_},
    };
    for (const auto &[camera, file, path] : cases) {
        SCOPED_TRACE(path);
        MediaClient m;
        // The last argument asks for the file itself instead of playback, so the payloads are
        // pieces of the file and not single pictures.
        Open(m, file_request(grant_, camera, file, true), "setf");
        std::string got;
        int frames = 0;
        for (;;) {
            const auto f = m.Read();
            ASSERT_TRUE(f);
            ASSERT_FALSE(f->text());
            EXPECT_LE(f->payload.size(), 60000u);
            got += f->payload;
            ++frames;
            // Progress 100 marks the last piece. If an earlier piece carried it, the loop would
            // end too soon and the comparison below would fail.
            if (f->progress() == 100)
                break;
        }
        EXPECT_EQ(got, slurp(path));
        // Rounds up: a file of 120001 bytes gives 180000 / 60000, which is 3 pieces. All but the
        // last must therefore be full.
        EXPECT_EQ(frames, static_cast<int>((got.size() + 59999) / 60000));
    }
}

// The parameter says whether the blocks are to come shuffled.
class MediaSimNamed : public MediaSimStreams, public ::testing::WithParamInterface<bool> {};

TEST_P(MediaSimNamed, NamedFileDownloadIsByteIdenticalInAndOutOfOrder)
{
    const bool shuffled = GetParam();
    StartSim();
    if (shuffled) {
        // Switched on before the file is requested, so that it holds from the first block.
        EXPECT_EQ(sim_.Control("shuffle on"), "shuffle on");
    }
    const std::string expected = slurp(big_);
    MediaClient m;
    Open(m, named_request(grant_, 301, big_.filename().string()), "setf");
    // The buffer has its full size from the start, so a block can be put in place whatever the
    // order of arrival.
    std::string file(expected.size(), '\0');
    std::vector<uint64_t> offsets;
    for (uint64_t end = 0; end < expected.size();) {
        const auto f = m.Read();
        ASSERT_TRUE(f);
        ASSERT_EQ(f->type(), 13);
        const auto *b = reinterpret_cast<const uint8_t *>(f->payload.data());
        // The fixed part of a block is 52 bytes. This has to hold before the length at 50 and 51
        // is read.
        ASSERT_GE(f->payload.size(), 52u);
        // Low byte first: 0x00 followed by 0x10 is 4096, the largest block allowed below.
        const size_t n = static_cast<size_t>(b[50] | b[51] << 8);
        ASSERT_EQ(f->payload.size(), 52 + n);
        ASSERT_LE(n, 4096u);
        EXPECT_EQ(b[0], 0);
        // The name starts at byte 1 and ends at a zero byte. The file size follows at 33 and the
        // block's offset at 39, six bytes each.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 1)), big_.filename().string());
        EXPECT_EQ(vh::ReadUInt48(b + 33), expected.size());
        const uint64_t offset = vh::ReadUInt48(b + 39);
        // Checked before the replace, which would throw for an offset past the end and make the
        // buffer longer for a block that runs over it.
        ASSERT_LE(offset + n, expected.size());
        file.replace(offset, n, f->payload.substr(52));
        offsets.push_back(offset);
        end = offset + n; // the block that ends the file comes last
    }
    EXPECT_EQ(file, expected);
    // Rounds up: 8193 bytes give 12288 / 4096, which is 3. Together with the equal content this
    // shows that no block was sent twice.
    EXPECT_EQ(offsets.size(), (expected.size() + 4095) / 4096);
    // Sorted offsets would mean that the shuffle had no effect, so the shuffled run has to find
    // them out of order.
    EXPECT_EQ(std::is_sorted(offsets.begin(), offsets.end()), !shuffled);
}

// Runs the test once with false and once with true; the function turns the value into a readable
// ending for the test's name.
INSTANTIATE_TEST_SUITE_P(Order, MediaSimNamed, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "Shuffled" : "InOrder"; });

TEST_F(MediaSimStreams, NamesThatLeaveTheServedFolderAreRefused)
{
    StartSim();
    const std::string name = big_.filename().string();
    // Two of the refused names, the one through "bus3/.." and the absolute one under the root,
    // lead to the very file that is served under its plain name. They are refused for their form,
    // not because the file is missing.
    const std::pair<std::string, bool> cases[] = {
        {"../x", false},
        {"../" + name, false},
        {"bus3/../bus3/" + name, false},
        {"/etc/passwd", false},
        {root_.string() + "/bus3/" + name, false},
        {"notes.txt", false}, // in the folder, but not a served recording
        {"bus3/" + name, true},
        {name, true},
    };
    for (const auto &[fname, served] : cases) {
        SCOPED_TRACE(fname);
        MediaClient m;
        ASSERT_TRUE(m.Connect(sim_.media_port()));
        m.SendText(named_request(grant_, 301, fname));
        EXPECT_EQ(m.ReadText().rfind(served ? "setf v=1," : "setf v=0,", 0), 0u);
    }
}

class MediaSimCut : public MediaSimStreams, public ::testing::WithParamInterface<bool> {};

// Armed by the control line or by the option.
TEST_P(MediaSimCut, ClosesADownloadMidWayOnceAndTheRetryIsWhole)
{
    const bool by_option = GetParam();
    // The option arms the cut at the start; the control line needs a running simulator and so
    // follows StartSim.
    StartSim(by_option ? std::vector<std::string>{"--cut-downloads", "10000"} : std::vector<std::string>{});
    if (!by_option) {
        EXPECT_EQ(sim_.Control("cut 10000"), "downloads cut after 10000 bytes, once");
    }
    const std::string expected = slurp(big_);
    MediaClient cut;
    Open(cut, file_request(grant_, 301, 301001, true), "setf");
    size_t bytes = 0;
    EXPECT_TRUE(cut.WaitClosed(&bytes));
    // The cut is exact to the byte and falls inside the first piece, which may hold up to 60000.
    EXPECT_EQ(bytes, 10000u);
    // The first round shows that the cut is used up, the second that it does not come back.
    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        MediaClient m;
        Open(m, file_request(grant_, 301, 301001, true), "setf");
        std::string got;
        for (;;) {
            const auto f = m.Read();
            ASSERT_TRUE(f);
            got += f->payload;
            if (f->progress() == 100)
                break;
        }
        EXPECT_EQ(got, expected);
    }
}

INSTANTIATE_TEST_SUITE_P(Armed, MediaSimCut, ::testing::Bool(),
                         [](const auto &info) { return info.param ? "ByOption" : "ByControl"; });

TEST_F(MediaSimStreams, UploadIsKeptIntactInsideTheUploadFolder)
{
    StartSim();
    // The upload folder is shared by the tests of this suite, so files left by another one would
    // spoil the listing below.
    fs::remove_all(dir_ / "up");
    std::string data;
    // 7 and 256 have no common factor, so 256 steps pass through all byte values; 5000 bytes do
    // that more than 19 times.
    for (int k = 0; k < 5000; ++k)
        data += static_cast<char>((k * 7) & 0xFF); // every byte value, blanks and line feeds too
    MediaClient m;
    Open(m, live_request(grant_, 101), "setsm");
    const std::pair<std::string, std::string> uploads[] = {
        {"42", "../../snap.jpg"}, // kept as snap.jpg in the folder
        {"43", ".."},             // refused
    };
    for (const auto &[id, name] : uploads) {
        // Step 1 opens an upload under an id and a name, step 2 carries a piece of the data, and
        // step 3 ends it.
        m.SendText("upload_cap_pic 1 " + id + " " + name);
        const std::string prefix = "upload_cap_pic 2 " + id + " ";
        // The prefix counts towards the 1400 bytes of a text. Here it has 20, so a piece holds
        // 1380, and 5000 bytes go out as three full pieces and one of 860.
        for (size_t at = 0; at < data.size(); at += 1400 - prefix.size())
            m.SendText(prefix + data.substr(at, 1400 - prefix.size()));
        m.SendText("upload_cap_pic 3 " + id + " cam_id=101,");
    }
    // A refused request after the uploads: its reply comes once they have been handled.
    m.SendText(live_request(StreamGrant{grant_.token, "0"}, 101));
    EXPECT_EQ(m.ReadText(), "setsm v=0,");
    EXPECT_EQ(slurp(dir_ / "up" / "snap.jpg"), data);
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(dir_ / "up"))
        names.push_back(e.path().filename().string());
    // The single entry also shows that the upload named ".." left nothing behind.
    EXPECT_EQ(names, std::vector<std::string>{"snap.jpg"});
    EXPECT_FALSE(fs::exists(dir_ / "snap.jpg"));
}

TEST_F(MediaSimStreams, UploadsOverTheLimitAreDropped)
{
    StartSim({"--upload-limit", "1000"});
    fs::remove_all(dir_ / "up");
    MediaClient m;
    Open(m, live_request(grant_, 101), "setsm");
    m.SendText("upload_cap_pic 1 7 big.bin");
    // Two pieces make 1200 bytes and pass the limit of 1000. The third piece and the closing text
    // then arrive for an upload that is already over it and must not bring it back.
    for (int k = 0; k < 3; ++k)
        m.SendText("upload_cap_pic 2 7 " + std::string(600, 'x'));
    m.SendText("upload_cap_pic 3 7 cam_id=101,");
    m.SendText(live_request(StreamGrant{grant_.token, "0"}, 101));
    EXPECT_EQ(m.ReadText(), "setsm v=0,");
    // Either outcome is fine, no folder or an empty one. The existence test comes first because
    // is_empty throws for a missing path.
    EXPECT_TRUE(!fs::exists(dir_ / "up") || fs::is_empty(dir_ / "up"));
}

TEST_F(MediaSimStreams, GarbageAndHugeTextFramesDropOnlyThatClient)
{
    StartSim({"--max-clients", "6"});
    MediaClient live, stuck;
    Open(live, live_request(grant_, 101), "setsm");
    ASSERT_TRUE(stuck.Connect(sim_.media_port()));
    // The length is given because the text contains zero bytes. This client is never closed by the
    // test, so it keeps one of the six places.
    stuck.SendRaw(std::string("\x08\x00\x00\x00\x10\x00\x20", 7)); // stops in the middle of a header
    std::string huge_header(8, '\0');
    huge_header[0] = 8;
    huge_header[4] = 0x10;
    // 50000 is 0xC350, so the length goes out as 0x50 and then 0xC3, low byte first.
    huge_header[6] = static_cast<char>(50000 & 0xFF); // a text frame longer than 40,960 bytes
    huge_header[7] = static_cast<char>(50000 >> 8);
    const std::string bad[] = {
        "GET / HTTP/1.0\r\n\r\n",
        huge_header + std::string(50000, 'a'),
        std::string(30000, '\x07'),
    };
    for (const auto &b : bad) {
        // A new connection for each case, since the simulator has to close it every time.
        MediaClient m;
        ASSERT_TRUE(m.Connect(sim_.media_port()));
        m.SendRaw(b);
        EXPECT_TRUE(m.WaitClosed());
    }
    // The others are served on.
    for (int k = 0; k < 5; ++k) {
        const auto f = live.Read();
        ASSERT_TRUE(f);
    }
    MediaClient fresh;
    Open(fresh, file_request(grant_, 101, 101002), "setf");
    EXPECT_TRUE(fresh.Read());
    // Beyond the limit a client is closed at once.
    std::vector<std::unique_ptr<MediaClient>> many;
    // Three connections are still open: live, stuck and fresh. Three of these four fill the limit
    // of six, and the last is the seventh.
    for (int k = 0; k < 4; ++k) {
        many.push_back(std::make_unique<MediaClient>());
        ASSERT_TRUE(many.back()->Connect(sim_.media_port()));
    }
    EXPECT_TRUE(many.back()->WaitClosed());
    EXPECT_EQ(sim_.Control("quit"), "stopping");
    // The client stuck in the middle of a header must not keep the simulator from ending with
    // status 0.
    EXPECT_EQ(sim_.Stop(), 0);
    EXPECT_TRUE(live.WaitClosed());
}

} // namespace
