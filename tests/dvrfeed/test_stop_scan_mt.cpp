// A stop request ends the reader's search for the next chunk even inside a
// long run of zero bytes (a sparse file, a disk area never written), so a stop
// or a time limit is not held up by the scan. No timing: the tests show that
// the search gave up within a bounded number of bytes.
#include "playback_harness.h"
#include "reader_fixture.h"

#include <fcntl.h>

namespace dvr::test {
namespace {

constexpr int k8 = 8 * 3600;
// Far more than the reader slides over between two looks at the stop request.
constexpr std::uint64_t kHole = 8ULL << 20;
// What a search that looked at the stop request may have slid over.
constexpr std::uint64_t kBound = 2ULL << 20;

FileSpec two_seconds(int last_frames = -1)
{
    FileSpec f;
    f.start = k8;
    f.end = k8 + 2;
    f.seconds = 2;
    f.last_frames = last_frames;
    return f;
}

// The two seconds of two_seconds() with a hole of zeros before the last
// frame: `head` ends with frame 1.0, `tail` holds frame 1.1.
struct HoledFile {
    Bytes head, tail;
    HoledFile()
    {
        const Bytes full = build_file(two_seconds());
        head = build_file(two_seconds(1));
        tail.assign(full.begin() + static_cast<std::ptrdiff_t>(head.size()), full.end());
    }
    // Writes head, the hole (no disk or memory used) and tail into fd.
    bool write(int fd) const
    {
        return fd >= 0 && ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
               ::pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(head.size() + kHole)) ==
                   static_cast<ssize_t>(tail.size());
    }
};

class StopInHole : public ReaderTest {
protected:
    void SetUp() override
    {
        ReaderTest::SetUp();
        const int fd = ::memfd_create("holed", MFD_CLOEXEC);
        ASSERT_TRUE(file_.write(fd));
        feed::Channel &ch = state_->channels[0];
        ASSERT_TRUE(ch.file.adopt(fd));
        ch.base_timestamp = FileSpec{}.base_ts;
        ch.present = true;
        ch.file_id = 7;
    }
    feed::RecFile &f() { return state_->channels[0].file; }
    // Reads the chunks of the head; the file then stands at the hole.
    void read_head()
    {
        feed::Chunk c;
        for (int k = 0; k < 3; ++k)
            ASSERT_GT(feed::read_chunk(*state_, 0, false, c), 0) << k;
        ASSERT_EQ(f().tell(), file_.head.size());
    }
    HoledFile file_;
};

TEST_F(StopInHole, ReadChunkGivesUpAndGoesOnFromThereOnceTheStopIsGone)
{
    read_head();
    state_->stop_requested = true;
    feed::Chunk c;
    EXPECT_EQ(feed::read_chunk(*state_, 0, false, c), -1);
    EXPECT_LT(f().tell(), file_.head.size() + kBound);
    EXPECT_GT(f().tell(), file_.head.size()); // it did search a while first
    // Without the request the search goes on where it gave up and finds the frame.
    state_->stop_requested = false;
    ASSERT_EQ(feed::read_chunk(*state_, 0, false, c), 41);
    EXPECT_EQ(payload_label(c.data), "V0@1.1");
}

TEST_F(StopInHole, KeyFrameSearchAndAlignmentGiveUp)
{
    read_head();
    state_->stop_requested = true;
    EXPECT_EQ(feed::find_next_key_frame(f(), false, &state_->stop_requested), 0u);
    EXPECT_LT(f().tell(), file_.head.size() + kBound);
    // A seek into the hole: the alignment searches forward from there.
    const std::uint64_t into = file_.head.size() + kHole / 2;
    ASSERT_TRUE(f().seek(into));
    state_->clock = feed::Hms::from_seconds(k8 + 1);
    state_->channels[0].base_seconds = k8;
    feed::align_to_key_frame(*state_, 0);
    EXPECT_LT(f().tell(), into + kBound);
    // Without a stop request the search crosses the hole.
    state_->stop_requested = false;
    ASSERT_TRUE(f().seek(file_.head.size()));
    EXPECT_EQ(feed::find_next_key_frame(f(), false, &state_->stop_requested), 0u); // no key frame behind it
    EXPECT_EQ(f().tell(), file_.head.size() + kHole + file_.tail.size());
}

// Command 2 arrives while the playback thread reads into the hole: the step
// ends without the frame behind the hole and the thread ends.
TEST(StopInHolePlayback, StopDuringTheStepEndsTheSearch)
{
    TempDir dir;
    const fs::path path = dir.path() / two_seconds().name();
    {
        const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_TRUE(HoledFile().write(fd));
        ::close(fd);
    }
    Playback p;
    ASSERT_EQ(p.open(path), 1);
    // The stop comes with frame 1.0, before the step reads on into the hole.
    p.run("numfileid0=7,", [](const Entry &e) { return e.text.rfind("media=V0@1.0,", 0) == 0; });
    std::vector<std::string> media;
    for (const Entry *e : p.of(DVR_REPORT_MEDIA))
        media.push_back(e->text.substr(0, e->text.find(',')));
    EXPECT_EQ(media, (std::vector<std::string>{"media=V0@0.0", "media=V0@0.1", "media=V0@1.0"}));
    EXPECT_FALSE(p.timed_out);
}

} // namespace
} // namespace dvr::test
