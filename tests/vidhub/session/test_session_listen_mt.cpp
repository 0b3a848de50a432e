// Listening through the session: command 18's line and player, a listened
// stream's type-15 frames, local audio blocks (command 43, encoder 15) as
// camera -1 file 1, and the local seek's flush.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>

#include "audio_fixture.h"
#include "cli_media_thread.h"
#include "jov_decoder_audio.h"
#include "jov_frames.h"
#include "media_frame.h"
#include "session_fakes.h"

namespace fs = std::filesystem;
using session_test::FakeStreams;
using session_test::RecordingSession;
using vh::TJOv_Audio_Decode_Thread;

namespace {

constexpr int32_t kAudioPayload = 19001;
constexpr uint8_t kAdpcmType = 71;
constexpr uint8_t kNoDecoderType = 99;

audio_fixture::Bytes audio_frame(uint8_t type, const audio_fixture::Bytes& coded)
{
    audio_fixture::Bytes f(2 + coded.size(), 0);
    f[0] = type;
    std::copy(coded.begin(), coded.end(), f.begin() + 2);
    return f;
}

class SessionListen : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        dir_ = fs::temp_directory_path() / ("vidhub_session_listen_" + std::to_string(getpid()));
        s_ = std::make_unique<RecordingSession>(dir_.string());
        s_->SetStreams(std::make_unique<FakeStreams>(&calls_));
        s_->set_started(true);
    }
    void TearDown() override
    {
        s_.reset();
        // The players end on their own threads: the test ends after them.
        for (int i = 0; i < 2000 && TJOv_Audio_Decode_Thread::live_count() > 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        EXPECT_EQ(TJOv_Audio_Decode_Thread::live_count(), 0);
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    // (codec, bytes fed) of the listening player; (-1, -1) when none.
    std::pair<int32_t, int64_t> player_state()
    {
        std::pair<int32_t, int64_t> out{-1, -1};
        s_->listen().WithPlayer([&](TJOv_Audio_Decode_Thread* p) {
            if (p) out = {p->codec_id(), p->fed()};
        });
        return out;
    }
    TJOv_Audio_Decode_Thread* player()
    {
        TJOv_Audio_Decode_Thread* out = nullptr;
        s_->listen().WithPlayer([&](TJOv_Audio_Decode_Thread* p) { out = p; });
        return out;
    }
    // The event as a stream thread raises it: its frame record (header and
    // payload pointer), the payload's length.
    void stream_frame(int32_t cam, int32_t file, const audio_fixture::Bytes& f)
    {
        vh::TStream_Frame record{};
        const std::vector<uint8_t> built = vh::BuildMediaFrame(vh::kMediaAudio, 0, 0, f.data(), f.size());
        std::memcpy(record.header, built.data(), sizeof record.header);
        record.payload = f.data();
        s_->OnStreamEvent(cam, file, 0, kAudioPayload, reinterpret_cast<const char*>(&record), int32_t(f.size()));
    }

    fs::path dir_;
    std::vector<std::string> calls_;
    std::unique_ptr<RecordingSession> s_;
};

TEST_F(SessionListen, ListenSendsCaAndKeepsOnePlayerPerCamera)
{
    s_->Listen(6, 0, 1);
    TJOv_Audio_Decode_Thread* first = player();
    ASSERT_NE(first, nullptr);
    s_->Listen(6, 0, 1);
    EXPECT_EQ(player(), first);
    s_->Listen(7, 0, 1);  // another camera: a new player
    EXPECT_EQ(s_->listen().cam(), 7);
    s_->Listen(7, 0, 0);
    EXPECT_FALSE(s_->listening());
    EXPECT_EQ(s_->take(),
              (std::vector<std::string>{"ca i=6,m=1,c=6,", "ca i=6,m=1,c=6,", "ca i=7,m=1,c=7,", "ca i=7,m=-1,c=7,"}));
}

TEST_F(SessionListen, ListenedStreamsAudioFramesReachThePlayer)
{
    const audio_fixture::Bytes block = audio_fixture::adpcm_blocks(0, 1)[0];
    const audio_fixture::Bytes frame = audio_frame(kAdpcmType, block);
    stream_frame(6, 0, frame);  // not listening yet: dropped
    s_->Listen(6, 0, 1);
    EXPECT_EQ(player_state(), (std::pair<int32_t, int64_t>{0, 0}));
    stream_frame(6, 0, frame);
    stream_frame(6, 0, audio_frame(38, block));       // the codec was set by the first frame
    stream_frame(7, 0, frame);                        // another camera
    stream_frame(6, 3, frame);                        // another file of the camera
    stream_frame(6, 0, audio_frame(kAdpcmType, {}));  // a head without audio
    EXPECT_EQ(player_state(), (std::pair<int32_t, int64_t>{vh::jov_codec::kAdpcmImaDk4, 2 * 164}));
}

TEST_F(SessionListen, LocalAudioPlaysAsCameraMinusOneFileOne)
{
    const audio_fixture::Bytes frame = audio_frame(kAdpcmType, audio_fixture::adpcm_blocks(1, 1)[0]);
    // Without a playlist the frame is not taken.
    EXPECT_EQ(s_->LocalFrame(4, frame.data(), int32_t(frame.size()), 25, vh::jov_encoder::kAudioFrame, 0),
              vh::Tcli_conn_main::kFrameNotTaken);
    EXPECT_FALSE(s_->listening());
    s_->LocalPlayback(4, "", 0, "none");  // creates the playlist only
    EXPECT_EQ(s_->LocalFrame(4, frame.data(), int32_t(frame.size()), 25, vh::jov_encoder::kAudioFrame, 0),
              vh::Tcli_conn_main::kFrameNotTaken);
    EXPECT_EQ(s_->listen().cam(), -1);
    EXPECT_EQ(s_->listen().file(), 1);
    EXPECT_EQ(player_state(), (std::pair<int32_t, int64_t>{vh::jov_codec::kAdpcmImaDk4, 164}));

    // While a camera is listened to, local audio is not played.
    s_->Listen(6, 0, 1);
    s_->LocalFrame(4, frame.data(), int32_t(frame.size()), 25, vh::jov_encoder::kAudioFrame, 0);
    EXPECT_EQ(s_->listen().cam(), 6);
    EXPECT_EQ(player_state().second, 0);
}

TEST_F(SessionListen, LocalSeekFlushesTheQueuedAudio)
{
    s_->LocalPlayback(4, "", 0, "none");
    // A codec without decoder: fed audio only waits, so the flush is seen.
    const audio_fixture::Bytes frame = audio_frame(kNoDecoderType, audio_fixture::Bytes(1000, 0x33));
    s_->LocalFrame(4, frame.data(), int32_t(frame.size()), 25, vh::jov_encoder::kAudioFrame, 0);
    int64_t waiting = -1;
    s_->listen().WithPlayer([&](TJOv_Audio_Decode_Thread* p) { waiting = p->decoder().InputSize(); });
    EXPECT_EQ(waiting, 1000);
    s_->LocalPlayback(4, "", 30, "seek");
    s_->listen().WithPlayer([&](TJOv_Audio_Decode_Thread* p) { waiting = p->decoder().InputSize(); });
    EXPECT_EQ(waiting, 0);
}

}  // namespace
