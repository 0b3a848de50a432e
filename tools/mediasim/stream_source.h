// The video frames of recording files, read with the recording library's own
// chunk reader (same resynchronisation and validity rules as playback), for
// the streams of the simulator: a recorded file played once with its frame
// index and count, or a channel's files looped as live video (with the
// channel's audio blocks, read between its video frames).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace dvr::feed {
struct playback_state;
}

namespace mediasim {

struct VideoFrame {
    const uint8_t *data = nullptr; // H.264 bytes; valid until the next read of the source
    size_t size = 0;
    bool key = false;
    int index = 0; // place in the file, from 0
};

// Where a file's frames come from: its path, the channel index (0..34) whose
// chunks it holds and the set's month and day (chunks dated otherwise are
// refused, as the reader does during playback).
struct FrameFileSpec {
    std::filesystem::path path;
    int channel = 0;
    int month = 0, day = 0;
};

// One recording file's video frames in order. Opening reads the whole file
// once to index its frames (count, key frames, timestamps), so that progress
// and seeks are exact.
class FrameFile {
public:
    FrameFile();
    ~FrameFile();
    FrameFile(const FrameFile &) = delete;
    FrameFile &operator=(const FrameFile &) = delete;

    // False with `error` set when the file cannot be read or holds no video frame.
    bool Open(const FrameFileSpec &spec, std::string &error);
    int count() const { return static_cast<int>(frames_.size()); }
    // Index of the frame Next returns; count() at the end.
    int position() const { return next_; }
    // The next frame; false at the end (or when the file became unreadable).
    bool Next(VideoFrame &out);
    // Moves to the first key frame at or after `seconds` from the first
    // frame; false (and at the end) when there is none.
    bool SeekSeconds(double seconds);
    // Moves to frame `index` (clamped to 0..count()).
    void MoveTo(int index);
    // With keep, the audio payloads met while Next reads (at most
    // kMaxKeptAudio, the oldest dropped) wait for TakeAudio; else they are
    // passed over.
    void KeepAudio(bool keep) { keep_audio_ = keep; }
    // The audio payloads read since the last call, in file order.
    std::vector<std::string> TakeAudio();
    inline static constexpr size_t kMaxKeptAudio = 256;

private:
    struct Entry {
        uint64_t offset = 0;    // where the reader starts to find the chunk
        uint64_t timestamp = 0; // microseconds of the recorder's clock
        bool key = false;
    };
    // Reads the next video chunk from the current file position; 0 at the
    // end. Audio chunks on the way go to `audio` when given.
    int ReadVideo(VideoFrame &out, uint64_t *offset, uint64_t *timestamp, std::vector<std::string> *audio = nullptr);

    struct StateFree {
        void operator()(dvr::feed::playback_state *s) const;
    };
    std::unique_ptr<dvr::feed::playback_state, StateFree> state_;
    int channel_ = 0;
    std::vector<Entry> frames_;
    int next_ = 0;
    bool positioned_ = true; // the file position is that of frames_[next_]
    bool keep_audio_ = false;
    std::vector<std::string> audio_;
};

// Live video of a camera: its files one after the other, then again from the
// first, skipping files without video. Never ends while one file is readable.
class LiveSource {
public:
    // False when none of the files can be opened.
    bool Open(std::vector<FrameFileSpec> files, std::string &error);
    // The next frame; false only when no file is readable any more.
    bool Next(VideoFrame &out);
    // The channel's audio payloads read up to the last frame Next returned.
    std::vector<std::string> TakeAudio();

private:
    bool OpenAt(size_t k, std::string &error);

    std::vector<FrameFileSpec> files_;
    size_t current_ = 0;
    std::unique_ptr<FrameFile> file_;
};

// Month and day of a set's date prefix "YYMMDD" (0 when it is not one).
void prefix_month_day(const std::string &prefix, int &month, int &day);

} // namespace mediasim
