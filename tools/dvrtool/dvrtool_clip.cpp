// dvrtool clip: the player's clip path without the player.
#include "dvrtool_clip.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

#include "chunk_walk.h"
#include "dvrfeed_clip.h"
#include "libs.h"
#include "paramstr.h"
#include "rec_runs.h"

namespace fs = std::filesystem;

namespace dvrtool {

namespace {

constexpr const char *kFormats[] = {"flv", "avi", "mp4", "mkv"};
constexpr const char *kCancelled = "cancelled";

// The signal handler does nothing but set this flag; wait() polls it, so the cleanup runs on the
// main thread and not inside the handler.
std::atomic<bool> g_interrupted{false};
extern "C" void on_clip_signal(int) { g_interrupted = true; }

std::string url_encoded(const std::string &s)
{
    // A byte grows to at most three characters (%XX), plus one for the terminator: a path of 10
    // bytes gets 31.
    std::vector<char> buf(s.size() * 3 + 1);
    const std::size_t n = url_form_encode(s.c_str(), buf.data(), buf.size());
    return std::string(buf.data(), n);
}

// HH:MM:SS of a report's "time" value as seconds; -1 when it has none.
long long report_clock(const char *text)
{
    char value[32];
    int h = 0, m = 0, s = 0;
    if (!param_get_text(text, "time", ',', value, sizeof value) || std::sscanf(value, "%d:%d:%d", &h, &m, &s) != 3)
        return -1;
    // "01:02:03" gives 3723. Fields are not range-checked here.
    return h * 3600LL + m * 60LL + s;
}

// One clip between the main thread and the library's playback thread.
class ClipSession {
public:
    ClipSession(const CoreLibrary &core, std::int32_t core_handle, const ClipJob &job,
                std::chrono::system_clock::time_point when)
        : core_(core), core_handle_(core_handle), job_(job), when_(when)
    {
    }

    // The report callback; runs on the playback thread.
    int on_report(int code, char *text);

    // Main thread: waits until the clip ended, failed, stalled or was
    // interrupted; prints progress on a terminal. Returns the failure ("" when ended).
    std::string wait();

    // Main thread, after the playback thread has ended (command 2 joined it):
    // closes what the library left open and hands out the outputs.
    struct Output {
        int channel = 0;
        fs::path path;
        std::int32_t conv = 0;
        int frame_rate = 0;
        long long frames = 0;
        bool closed = false;
        bool failed = false; // the core's writer could not write the file whole
        // The frames of each step, and those of the step still running.
        std::vector<ClipStep> steps;
        int step_frames = 0;
        std::vector<AudioStep> audio; // with ClipJob::audio
        std::vector<std::vector<std::uint8_t>> step_audio;
    };
    std::vector<Output> finish();

private:
    void fail(const std::string &why);
    Output *output(std::int32_t conv);
    void open_output(char *text);
    // Hands a clip report to the core's writer command `code` (111 or 112);
    // a writer that failed fails the clip.
    void to_writer(Output &o, int code, const char *text);
    // A step ended (report 2): its frames belong to `second`.
    void end_step(long long second);
    void keep_audio(Output &o, const char *text);
    void progress_line(bool last);
    long long done_seconds() const;

    // -- Set before playback starts, read by both threads.
    const CoreLibrary &core_;
    const std::int32_t core_handle_;
    const ClipJob &job_;
    const std::chrono::system_clock::time_point when_;

    // -- Owned by the playback thread while it runs; the main thread reads
    // them only after the thread has ended.
    std::vector<Output> outputs_;
    // Set by a clip state report other than 1; until then on_report ignores positions, which may
    // not belong to the clip yet.
    bool started_ = false;

    // -- Guarded by state_lock_; state_changed_ signals an end or a failure.
    std::mutex state_lock_;
    std::condition_variable state_changed_;
    bool ended_ = false;
    std::string failure_;

    // -- Progress and liveness for the main thread.
    std::atomic<long long> clock_{-1};
    // Just a sign of life: wait() compares it with the last value it saw and does not use the
    // count itself.
    std::atomic<std::uint64_t> reports_{0};
};

// The callback finds its session here and not through its arguments, so one clip can run at a
// time. While it is null, reports are answered with 0.
std::atomic<ClipSession *> g_session{nullptr};

extern "C" int on_clip_report(void *, int code, char *text, intptr_t)
{
    ClipSession *s = g_session.load();
    return s ? s->on_report(code, text) : 0;
}

void ClipSession::fail(const std::string &why)
{
    // The first failure is kept, and one that comes after the regular end is dropped, which is why
    // cut_clip also looks at Output::failed. The mutex is not recursive: callers must not hold
    // state_lock_.
    std::lock_guard<std::mutex> lock(state_lock_);
    if (failure_.empty() && !ended_)
        failure_ = why;
    state_changed_.notify_all();
}

ClipSession::Output *ClipSession::output(std::int32_t conv)
{
    // Closed writers are skipped, so a late frame cannot reach a finished file, nor can a reused
    // handle number match an old entry.
    for (auto &o : outputs_)
        if (o.conv == conv && !o.closed)
            return &o;
    return nullptr;
}

// Report 11: one writer per channel, named like the player names it; the
// handle goes back to the library as "set_conv=%d,".
void ClipSession::open_output(char *text)
{
    const int channel = param_get_int(text, "num");
    const fs::path path = job_.out / clip_file_name(when_, channel, job_.format);
    std::int32_t conv = 0;
    std::error_code ec;
    if (fs::exists(path, ec)) {
        fail(path.string() + " already exists; it is not overwritten");
    } else {
        std::string request = "saveto=" + url_encoded(path.string()) + "," + text;
        conv = core_.conn(core_handle_, VIDHUB_CMD_WRITER_CREATE, request.data(),
                          static_cast<std::int32_t>(request.size()));
        if (conv >= VIDHUB_WRITER_BASE) {
            Output o;
            o.channel = channel;
            o.path = path;
            o.conv = conv;
            o.frame_rate = param_get_int(text, "frame_rate");
            outputs_.push_back(std::move(o));
        } else {
            fail("cannot create " + path.string());
            conv = 0;
        }
    }
    dvr_clip_writer_answer(text, conv);
}

int ClipSession::on_report(int code, char *text)
{
    ++reports_;
    {
        std::lock_guard<std::mutex> lock(state_lock_);
        if (!failure_.empty() || ended_) {
            if (code == DVR_REPORT_CLIP_OPEN && text)
                dvr_clip_writer_answer(text, 0);
            return 0; // nothing more goes into the files
        }
    }
    switch (code) {
    case DVR_REPORT_CLIP_STATE:
        if (param_get_int(text, "state") == 1) {
            std::lock_guard<std::mutex> lock(state_lock_);
            ended_ = true;
            state_changed_.notify_all();
        } else {
            started_ = true;
        }
        break;
    case DVR_REPORT_CLIP_OPEN:
        open_output(text);
        break;
    case DVR_REPORT_CLIP_FRAME:
        if (Output *o = output(param_get_int(text, "conv"))) {
            to_writer(*o, VIDHUB_CMD_WRITER_WRITE, text);
            const int kind = param_get_int(text, "video_or_audio");
            if (kind == 0 && param_get_int(text, "datalen") > 0) {
                ++o->frames;
                ++o->step_frames;
            } else if (kind == 1 && job_.audio) {
                keep_audio(*o, text);
            }
        }
        break;
    case DVR_REPORT_CLIP_CLOSE:
        if (Output *o = output(param_get_int(text, "conv")))
            to_writer(*o, VIDHUB_CMD_WRITER_CLOSE, text);
        break;
    case DVR_REPORT_POSITION: {
        const long long t = report_clock(text);
        if (!started_ || t < 0)
            break;
        clock_ = t;
        // The clock has moved on by one: the step was the second before.
        end_step(t - 1);
        // The library ends a clip only when its clock meets the end exactly;
        // a clock that passed it (a gap, a file shorter than its name says)
        // would go on cutting frames outside the range.
        if (t > job_.range.to || t + 60 < job_.range.from)
            fail("the recording jumps past " + hms(job_.range.to) + " (to " + hms(t) +
                 "): nothing is recorded at the end of the range");
        break;
    }
    case DVR_REPORT_END:
        fail("the recording ends before " + hms(job_.range.to));
        break;
    default:
        break; // pictures, track records, headers: not part of the clip
    }
    return 0;
}

void ClipSession::end_step(long long second)
{
    for (auto &o : outputs_) {
        if (o.step_frames > 0)
            o.steps.push_back({second, o.step_frames});
        if (!o.step_audio.empty())
            o.audio.push_back({second, std::move(o.step_audio)});
        o.step_frames = 0;
        o.step_audio.clear();
    }
}

void ClipSession::keep_audio(Output &o, const char *text)
{
    char address[32];
    const int n = param_get_int(text, "datalen");
    if (n <= 0 || !param_get_text(text, "data", ',', address, sizeof address))
        return;
    const auto *p = reinterpret_cast<const std::uint8_t *>(std::strtoull(address, nullptr, 10));
    if (p)
        o.step_audio.emplace_back(p, p + n);
}

long long ClipSession::done_seconds() const
{
    return std::clamp(clock_.load() - job_.range.from, 0LL, job_.range.to - job_.range.from);
}

void ClipSession::progress_line(bool last)
{
    const long long length = job_.range.to - job_.range.from;
    const long long done = done_seconds();
    std::fprintf(stderr, "\rdvrtool: clip %s-%s: %s of %s (%3lld%%)%s", hms(job_.range.from).c_str(),
                 hms(job_.range.to).c_str(), hms(done).c_str(), hms(length).c_str(), done * 100 / length,
                 last ? "\n" : "");
}

std::string ClipSession::wait()
{
    using clock = std::chrono::steady_clock;
    const bool tty = job_.progress && isatty(STDERR_FILENO);
    std::uint64_t seen = reports_;
    auto last_report = clock::now();
    if (job_.on_progress)
        job_.on_progress(0, job_.range.to - job_.range.from);
    std::unique_lock<std::mutex> lock(state_lock_);
    for (;;) {
        state_changed_.wait_for(lock, std::chrono::milliseconds(200), [this] { return ended_ || !failure_.empty(); });
        // A cancel wins over an end that came meanwhile: nothing is kept.
        if (job_.cancel && job_.cancel->load()) {
            failure_ = kCancelled;
            break;
        }
        if (ended_ || !failure_.empty())
            break;
        if (g_interrupted) {
            failure_ = "interrupted";
            break;
        }
        const auto now = clock::now();
        if (reports_ != seen) {
            seen = reports_;
            last_report = now;
        } else if (now - last_report > job_.stall_limit) {
            failure_ = "the recording library stopped reporting; the clip did not end";
            break;
        }
        if (tty || job_.on_progress) {
            lock.unlock();
            if (tty)
                progress_line(false);
            if (job_.on_progress)
                job_.on_progress(done_seconds(), job_.range.to - job_.range.from);
            lock.lock();
        }
    }
    if (tty && ended_)
        progress_line(true);
    else if (tty)
        std::fputc('\n', stderr);
    return failure_;
}

void ClipSession::to_writer(Output &o, int code, const char *text)
{
    std::string copy = text; // the command takes a writable buffer
    // The command is sent before o.failed is tested, so a writer that has already failed still
    // gets its later commands, the close among them. The flag makes each output report its failure
    // once.
    if (core_.conn(core_handle_, code, copy.data(), static_cast<std::int32_t>(copy.size())) == VIDHUB_WRITER_FAILED &&
        !o.failed) {
        o.failed = true;
        fail("cannot write " + o.path.string() + " (is the disk full?)");
    }
    if (code == VIDHUB_CMD_WRITER_CLOSE)
        o.closed = true;
}

std::vector<ClipSession::Output> ClipSession::finish()
{
    // A clip that failed or was interrupted may not have had its close reports, so the remaining
    // writers are closed here with nothing but their handle. This needs the core instance, so it
    // must come before core.done.
    for (auto &o : outputs_)
        if (!o.closed) {
            const std::string text = "conv=" + std::to_string(o.conv) + ",";
            to_writer(o, VIDHUB_CMD_WRITER_CLOSE, text.c_str());
        }
    return outputs_;
}

} // namespace

std::string clip_file_name(std::chrono::system_clock::time_point when, int channel, const std::string &format)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // The reentrant form is needed because this function also runs on the playback thread, through
    // open_output.
    localtime_r(&t, &tm);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%d %H'%M'%S", &tm);
    return std::string(text) + "-" + std::to_string(channel) + "." + format;
}

void prepare_out_dir(const fs::path &dir)
{
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir))
        throw ToolError("cannot create the folder " + dir.string() + (ec ? ": " + ec.message() : ""));
    // mkstemp replaces the X's in place, so probe afterwards holds the real name that is removed
    // below. Creating a file tests the folder directly, without reasoning about permissions.
    std::string probe = (dir / ".dvrtool-XXXXXX").string();
    const int fd = mkstemp(probe.data());
    if (fd < 0)
        throw ToolError("cannot write into " + dir.string() + ": " + std::strerror(errno));
    close(fd);
    fs::remove(probe, ec);
}

ClipResult cut_clip(const RecSet &set, const ClipJob &job)
{
    // The library's report callback finds the session through g_session:
    // one clip at a time in a process.
    static std::mutex one_clip;
    const std::unique_lock<std::mutex> only(one_clip, std::try_to_lock);
    if (!only.owns_lock())
        throw ToolError("another clip is being cut in this program; try again when it has ended");
    if (std::find(std::begin(kFormats), std::end(kFormats), job.format) == std::end(kFormats))
        throw UsageError("--format: flv, avi, mp4 or mkv, not \"" + job.format + "\"");
    check_clip_range(set, job.range);
    const std::string open_text = open_command_text(job.file);
    prepare_out_dir(job.out);
    const auto when = std::chrono::system_clock::now();
    for (const auto &c : set.channels) {
        const fs::path p = job.out / clip_file_name(when, c.index + 1, job.format);
        if (fs::exists(p))
            throw ToolError(p.string() + " already exists; it is not overwritten");
    }

    const FeedLibrary feed(job.library_folder);
    const CoreLibrary core(job.library_folder);

    TInitParams params{};
    const std::int32_t core_handle = core.init(&params);
    if (!core_handle)
        throw ToolError("the media core could not create an instance");
    void *h = feed.init(on_clip_report);
    if (!h) {
        core.done(core_handle);
        throw ToolError("the recording library could not create a playback state");
    }

    ClipSession session(core, core_handle, job, when);
    g_session = &session;
    g_interrupted = false;
    using Handler = void (*)(int);
    Handler old_int = nullptr, old_term = nullptr;
    if (job.catch_signals) {
        old_int = std::signal(SIGINT, on_clip_signal);
        old_term = std::signal(SIGTERM, on_clip_signal);
    }

    std::string failure, reply;
    feed.cmd(h, DVR_CMD_STOP, nullptr, 0);
    if (!feed.command(h, DVR_CMD_OPEN, open_text, &reply)) {
        failure = "the recording library refused to open " + job.file;
    } else {
        // As the player's clip: speed 1, then the marks and the start; sent
        // before the start so that the first pass begins the clip.
        const TimeRange &r = job.range;
        char clip[DVR_CLIP_TEXT_SIZE];
        dvr_clip_command_text(clip, sizeof clip, r.from, r.to);
        std::string ids;
        const int channels = param_get_int(reply.c_str(), "recnum");
        for (int k = 0; k < channels; ++k)
            ids += "numfileid" + std::to_string(k) + "=" + std::to_string(k + 1) + ",";
        feed.command(h, DVR_CMD_SPEED, "speed=1,");
        feed.command(h, DVR_CMD_CLIP, clip);
        if (!feed.command(h, DVR_CMD_START, ids))
            failure = "the recording library did not start";
        else
            failure = session.wait();
        feed.cmd(h, DVR_CMD_STOP, nullptr, 0); // the playback thread has ended when this returns
    }
    g_session = nullptr;
    const auto outputs = session.finish();
    // A writer that failed only at its close (the trailer) is found here.
    if (failure.empty())
        for (const auto &o : outputs)
            if (o.failed) {
                failure = "cannot write " + o.path.string() + " (is the disk full?)";
                break;
            }
    core.done(core_handle);
    feed.destroy(h);
    if (job.catch_signals) {
        std::signal(SIGINT, old_int);
        std::signal(SIGTERM, old_term);
    }

    ClipResult result;
    result.when = when;
    result.recorded = recorded_runs(set, job.range.from, job.range.to);
    std::error_code ec;
    for (const auto &o : outputs) {
        if (!failure.empty()) {
            fs::remove(o.path, ec);
            continue;
        }
        // A writer that never saw the stream's parameter sets wrote nothing.
        if (fs::file_size(o.path, ec) == 0 || ec) {
            fs::remove(o.path, ec);
            continue;
        }
        try {
            for (const auto &part : keep_recording_time(o.path, job.format, o.frame_rate, job.range.from, o.steps)) {
                ClipFile f{o.channel, part.path, o.frame_rate, part.frames, part.seconds, {}};
                for (const auto &r : step_runs(o.steps))
                    if (r.start < part.seconds.end && part.seconds.start < r.end)
                        f.runs.push_back(r);
                result.files.push_back(std::move(f));
            }
        } catch (const ToolError &e) {
            failure = e.what();
            fs::remove(o.path, ec);
            for (const auto &f : result.files)
                fs::remove(f.path, ec);
            result.files.clear();
            continue;
        }
        if (job.audio && !o.audio.empty())
            result.audio.push_back({o.channel, o.audio});
    }
    if (failure == kCancelled)
        throw ClipCancelled("clip " + hms(job.range.from) + "-" + hms(job.range.to) + " cancelled" +
                            (outputs.empty() ? "" : " (partial files removed)"));
    if (!failure.empty())
        throw ToolError("clip " + hms(job.range.from) + "-" + hms(job.range.to) + " failed: " + failure +
                        (outputs.empty() ? "" : " (partial files removed)"));
    std::stable_sort(result.files.begin(), result.files.end(),
                     [](const ClipFile &a, const ClipFile &b) { return a.channel < b.channel; });
    std::sort(result.audio.begin(), result.audio.end(),
              [](const ClipAudio &a, const ClipAudio &b) { return a.channel < b.channel; });
    for (const auto &c : set.channels)
        if (std::none_of(result.files.begin(), result.files.end(),
                         [&c](const ClipFile &f) { return f.channel == c.index + 1; }))
            result.empty_channels.push_back(c.index + 1);
    if (result.files.empty())
        throw ToolError("no channel has a picture in " + hms(job.range.from) + "-" + hms(job.range.to));
    return result;
}

} // namespace dvrtool
