// The simulator's direct camera as the core's direct connection sees it: the
// challenge under the shared key, a login refused for a wrong password or
// link key and accepted for the right ones, the live video in chain-scrambled
// frames after "stream v=1,a=1,", camera texts logged, and a client that
// sends bytes that are no P2P frame dropped.
#include <optional>

#include "h264_reference.h"
#include "media_client.h"
#include "p2p_frames.h"
#include "wire_text.h"

namespace {

using namespace simtest;

struct P2PMsg {
    int kind = 0;
    // The bytes as they came off the wire, still scrambled. The reader undoes that by kind:
    // ReadText with a text key, the stream test with ChainUnscramble and the seed.
    std::string payload;
};

// A client of the direct port with the core's P2P frame helpers.
class DirectClient : public LoopbackSocket {
public:
    // Returns the next whole frame, keeping bytes of later frames in buf_ for the next call. One
    // deadline spans the whole call, so bytes that trickle in do not extend the wait. Empty means
    // time ran out, the stream is no valid frame or the connection ended; eof() tells the last
    // case apart.
    std::optional<P2PMsg> Read()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            vh::TP2P_Frame f;
            const int32_t r = vh::ParseP2PFrame(reinterpret_cast<const uint8_t *>(buf_.data()),
                                                static_cast<int32_t>(buf_.size()), &f);
            // A positive result is the number of bytes the frame took up, a negative one means the
            // bytes cannot be a frame, and zero falls through to wait for more.
            if (r > 0) {
                // The payload is copied out before the erase below, which shifts the buffer that
                // was parsed.
                P2PMsg m{f.kind, std::string(reinterpret_cast<const char *>(f.payload), size_t(f.length))};
                buf_.erase(0, size_t(r));
                return m;
            }
            if (r < 0)
                return std::nullopt;
            pollfd p{fd_, POLLIN, 0};
            const int ms = left_ms(deadline);
            if (ms == 0 || ::poll(&p, 1, ms) <= 0)
                return std::nullopt;
            char block[65536];
            const ssize_t n = ::recv(fd_, block, sizeof block, 0);
            // A wakeup without data goes round again under the same deadline.
            if (n < 0 && errno == EAGAIN)
                continue;
            // Zero is an orderly close and a negative value an error such as a reset; both count
            // as the end of the connection.
            if (n <= 0) {
                eof_ = true;
                return std::nullopt;
            }
            buf_.append(block, size_t(n));
        }
    }
    // The next text under `key`; "<none>" when none came.
    std::string ReadText(const std::string &key)
    {
        // Frames of other kinds are read and thrown away here, so once the stream runs, a call to
        // this would lose video.
        while (auto m = Read())
            if (m->kind == vh::kP2PKindText)
                return vh::unscramble_text(m->payload, key);
        return "<none>";
    }
    void SendText(const std::string &text, const std::string &key)
    {
        const std::string s = vh::scramble_text(text, key);
        SendRaw(vh::BuildP2PFrame(vh::kP2PKindText, s.data(), s.size()));
    }
    // Reads the challenge and derives the link; false when none came.
    bool Challenge()
    {
        // The challenge comes under the default key, before any link exists. This must succeed
        // before `link` or `seed` is used.
        const std::string challenge = ReadText(std::string(vh::kP2PDefaultKey));
        return challenge.size() == 16 && vh::DeriveP2PLink(challenge, vh::kP2PDefaultSeed, &link, &seed);
    }
    bool eof() const { return eof_; }

    std::string link;
    uint8_t seed = 0;

private:
    std::string buf_;
    bool eof_ = false;
};

class MediaSimDirect : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = suite_dir("mediasim_direct");
        root_ = make_recordings(dir_ / "rec");
        sim_ = new SimProcess;
        // Port 0 lets the system pick a free port; the one chosen is learned from the first line
        // the simulator prints.
        ASSERT_TRUE(sim_->Start(
            {"--root", root_.string(), "--direct-port", "0", "--direct-camera", "102", "--direct-user", "cam:s3cret"},
            dir_ / "sim.log"));
        std::string line;
        ASSERT_TRUE(sim_->ReadLine(line));
        const std::string prefix = "direct on 127.0.0.1:";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        port_ = std::atoi(line.c_str() + prefix.size());
    }
    static void TearDownTestSuite()
    {
        delete sim_;
        sim_ = nullptr;
        fs::remove_all(dir_);
    }
    static std::string log() { return slurp(dir_ / "sim.log"); }

    static inline fs::path dir_, root_;
    static inline SimProcess *sim_ = nullptr;
    static inline int port_ = 0;
};

TEST_F(MediaSimDirect, LoginIsCheckedAndTheStreamIsScrambledVideo)
{
    DirectClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_TRUE(c.Challenge());
    struct Row {
        const char *user, *pass;
        bool wrong_key;
        const char *reply;
    } rows[] = {
        {"cam", "nope", false, "login_ret success=0,"},
        {"other", "s3cret", false, "login_ret success=0,"},
        {"cam", "s3cret", true, "login_ret success=0,"},
        {"cam", "s3cret", false, "login_ret success=1,"},
    };
    // The rows share one connection, so a refused login must leave it open. The accepted one comes
    // last.
    for (const Row &r : rows) {
        // The wrong key stands in the key field alone; the text itself is still scrambled with the
        // right link, so the simulator can read it and has to refuse the field.
        const std::string key = r.wrong_key ? c.link + "x" : c.link;
        c.SendText(std::string("login cli_id=1,cam_user=") + r.user + ",cam_pass=" + r.pass + ",key=" + key + ",",
                   c.link);
        EXPECT_EQ(c.ReadText(c.link), r.reply) << r.user << " " << r.pass << " " << r.wrong_key;
    }
    c.SendText("rs i=90000001,t=0,", c.link);
    c.SendText("stream v=1,a=1,", c.link);
    std::string video;
    for (int k = 0; k < 10; ++k) {
        std::optional<P2PMsg> m = c.Read();
        ASSERT_TRUE(m.has_value()) << log();
        ASSERT_EQ(m->kind, vh::kP2PKindMedia);
        std::string block = m->payload;
        // The chain starts again from the same seed for each frame, so a frame can be unscrambled
        // without the ones before it.
        vh::ChainUnscramble(reinterpret_cast<uint8_t *>(block.data()), block.size(), c.seed);
        const uint8_t *h = nullptr;
        const uint8_t *p = nullptr;
        // A result equal to the block's size shows that the block is exactly one media frame with
        // nothing after it.
        ASSERT_EQ(vh::ParseFrame(reinterpret_cast<const uint8_t *>(block.data()), int32_t(block.size()), &h, &p),
                  int32_t(block.size()));
        EXPECT_TRUE(vh::IsMediaFrame(h));
        EXPECT_EQ(vh::FrameType(h), 0);
        video.append(reinterpret_cast<const char *>(p), vh::PayloadLength(h));
    }
    EXPECT_GE(decode_h264(video).size(), 5u) << "the channel's H.264 video";
    EXPECT_NE(log().find("camera text >>> rs i=90000001,t=0,"), std::string::npos) << log();
    // The password was sent in three of the logins and is also on the command line, so neither way
    // may bring it into the log.
    EXPECT_EQ(log().find("s3cret"), std::string::npos) << "a password in the log";
}

TEST_F(MediaSimDirect, BytesThatAreNoFrameDropTheClient)
{
    DirectClient c;
    ASSERT_TRUE(c.Connect(port_));
    ASSERT_TRUE(c.Challenge());
    c.SendRaw("GET / HTTP/1.0\r\n\r\n");
    EXPECT_FALSE(c.Read().has_value());
    // An empty Read could also be a timeout; this shows that the simulator closed the connection.
    EXPECT_TRUE(c.eof());
}

} // namespace
