// The evidence package of one time range of a recording set.
#include "evidence_package.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <memory>

#include <nlohmann/json.hpp>

#include "rec_set.h"
#include "track_out.h"

namespace fs = std::filesystem;

namespace dvrtool {

namespace {

// Builds a package in one folder and undoes it on failure. The clips come first, since their
// result supplies the audio steps, the time stamp for the WAV names and the gaps; then follow the
// WAVs, the two tracks and header.json, and last the manifest over them. The list of names ties
// the steps together: it feeds the manifest and tells the cleanup what to delete. Each step
// reports trouble by throwing, and write_evidence_package catches that once, cleans up and
// rethrows.
constexpr const char *kSizesName = "MANIFEST.sizes";
constexpr const char *kSumsName = "MANIFEST.sha256";

// unique_ptr skips its deleter for a null pointer, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

struct DigestFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
};

// Writes a whole file through `fill`; throws ToolError on any write error.
template <typename Fill>
void write_file(const fs::path &path, Fill fill)
{
    // The "x" mode makes fopen fail when the file exists, so nothing already in the folder is
    // overwritten.
    File f(std::fopen(path.c_str(), "wx"));
    if (!f)
        throw ToolError("cannot create " + path.string());
    fill(f.get());
    // A full disk may show only when buffered data is flushed or the file is closed, so both
    // results count. release() gives up ownership before fclose, which prevents a second close; if
    // an earlier test fails, release() is not reached and the deleter closes the file.
    if (std::fflush(f.get()) != 0 || std::ferror(f.get()) || std::fclose(f.release()) != 0)
        throw ToolError("cannot write " + path.string());
}

std::string utc_now()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return text;
}

// Both spans exclude their end: a file of seconds 100 to 200 does not overlap a range that starts
// at 200, but does overlap one that starts at 199. With suspect_end set, the file's end is ignored
// and a start before the range's end is enough.
bool overlaps(const SetFile &f, const TimeRange &r)
{
    return f.times.start < r.to && (f.suspect_end || r.from < f.times.end);
}

nlohmann::json spans_json(const std::vector<Span> &spans)
{
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    nlohmann::json a = nlohmann::json::array();
    for (const auto &g : spans)
        a.push_back({{"start", hms(g.start)}, {"end", hms(g.end)}, {"seconds", g.seconds()}});
    return a;
}

// The header texts, the recording files behind the package, what the range
// records and the files made of it.
nlohmann::json describe(const RecSet &set, const TimeRange &range, const ClipResult &clip,
                        const std::vector<EvidenceAudio> &audio)
{
    using nlohmann::json;
    // This json type keeps its keys sorted, so the order of the assignments below does not shape
    // the output.
    json j;
    const dvr::rec::Header *header = nullptr;
    json sources = json::array();
    for (const auto &c : set.channels)
        for (const auto &f : c.files)
            if (overlaps(f, range)) {
                // The texts come from the first overlapping file, in channel order, whose header
                // was read. The pointer refers into `set`; if no file qualifies it stays null and
                // the texts are empty.
                if (!header && f.header_read)
                    header = &f.header;
                sources.push_back({{"channel", c.index + 1}, {"file", f.name}, {"size", f.size}});
            }
    j["company"] = header ? header->company : "";
    j["vehicle"] = header ? header->vehicle : "";
    j["driver"] = header ? header->driver : "";
    // Needs a prefix of six digits, year first: "240315" becomes "2024-03-15".
    j["date"] = "20" + set.date_prefix.substr(0, 2) + "-" + set.date_prefix.substr(2, 2) + "-" +
                set.date_prefix.substr(4, 2);
    j["from"] = hms(range.from);
    j["to"] = hms(range.to);
    // Recorded seconds (any channel) and the range's length on the clock.
    j["seconds"] = clip.recorded.recorded_seconds();
    j["wall_clock_seconds"] = range.to - range.from;
    j["gaps"] = spans_json(clip.recorded.gaps);
    json channels = json::array();
    for (const auto &c : clip.recorded.channels)
        channels.push_back(
            {{"channel", c.channel}, {"recorded_seconds", c.recorded_seconds()}, {"gaps", spans_json(c.gaps)}});
    j["channels"] = channels;
    j["timeline"] = "time 0 of every clip and audio file is \"from\"; the times jump over the gaps (an AVI clip is "
                    "one file per recorded run, its name ending in the run's first second); audio files are silent "
                    "where nothing is recorded";
    j["clock"] = "the recorder's local clock, no time zone";
    j["recording_folder"] = fs::absolute(set.folder).lexically_normal().string();
    j["recording_files"] = sources;
    json clips = json::array();
    for (const auto &f : clip.files)
        clips.push_back({{"channel", f.channel},
                         {"file", f.path.filename().string()},
                         {"frames", f.frames},
                         {"frame_rate", f.frame_rate},
                         {"from", hms(f.seconds.start)},
                         {"to", hms(f.seconds.end)},
                         {"runs", spans_json(f.runs)}});
    j["clips"] = clips;
    json sound = json::array();
    // The cast keeps fractions in "seconds": 12000 samples at 8000 per second give 1.5, where
    // integer division would give 1.
    for (const auto &a : audio)
        sound.push_back({{"channel", a.channel},
                         {"file", a.written.path.filename().string()},
                         {"format", "WAV, 16-bit PCM, mono"},
                         {"sample_rate", a.written.sample_rate},
                         {"samples", a.written.samples},
                         {"seconds", static_cast<double>(a.written.samples) / a.written.sample_rate},
                         {"silent_samples", a.written.silent_samples},
                         {"audio_frames", a.written.decoded_frames},
                         {"undecoded_frames", a.written.undecoded_frames}});
    j["audio"] = sound;
    j["channels_without_picture"] = clip.empty_channels;
    j["created_utc"] = utc_now();
    return j;
}

void write_track_file(const fs::path &path, TrackFormat format, const RecSet &set,
                      const std::vector<const Channel *> &channels, const TimeRange &range)
{
    write_file(path, [&](std::FILE *f) { write_track(f, format, set, channels, &range); });
}

} // namespace

std::string sha256_of_file(const fs::path &path)
{
    File f(std::fopen(path.c_str(), "rb"));
    std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
    if (!f || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        throw ToolError("cannot read " + path.string());
    std::vector<unsigned char> buf(1 << 20);
    // fread returns 0 both at the end of the file and on an error, so ferror is asked after the
    // loop before the digest is accepted.
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f.get())) > 0;)
        if (EVP_DigestUpdate(ctx.get(), buf.data(), n) != 1)
            throw ToolError("cannot hash " + path.string());
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (std::ferror(f.get()) || EVP_DigestFinal_ex(ctx.get(), md, &len) != 1)
        throw ToolError("cannot read " + path.string());
    std::string hex;
    // Two hex digits and the terminating zero. "%02x" keeps the leading zero, so byte 10 gives
    // "0a" and the 32 bytes of SHA-256 always give 64 characters.
    char two[3];
    for (unsigned int k = 0; k < len; ++k) {
        std::snprintf(two, sizeof two, "%02x", md[k]);
        hex += two;
    }
    return hex;
}

// Takes the names by value: sorting them and adding the sizes file leaves the caller's list as it
// was.
void write_manifest(const fs::path &dir, std::vector<std::string> names)
{
    std::sort(names.begin(), names.end());
    // Each name takes one plain line in the manifest; sha256sum escapes names with these
    // characters, which this writer does not do.
    for (const auto &n : names)
        if (n.find_first_of("\n\\") != std::string::npos)
            throw ToolError("cannot list \"" + n + "\" in a manifest");
    write_file(dir / kSizesName, [&](std::FILE *f) {
        for (const auto &n : names)
            std::fprintf(f, "%ju  %s\n", static_cast<std::uintmax_t>(fs::file_size(dir / n)), n.c_str());
    });
    // Added only once the sizes file is complete, so that its own hash goes into the sums. The
    // sums file cannot list itself.
    names.push_back(kSizesName);
    std::sort(names.begin(), names.end());
    std::vector<std::string> sums;
    for (const auto &n : names)
        sums.push_back(sha256_of_file(dir / n));
    write_file(dir / kSumsName, [&](std::FILE *f) {
        for (std::size_t k = 0; k < names.size(); ++k)
            std::fprintf(f, "%s  %s\n", sums[k].c_str(), names[k].c_str());
    });
}

namespace {

// Throws ClipCancelled once the job's cancel flag is set.
void check_cancel(const ClipJob &job)
{
    // A null flag means that the job cannot be cancelled.
    if (job.cancel && job.cancel->load())
        throw ClipCancelled("export " + hms(job.range.from) + "-" + hms(job.range.to) + " cancelled");
}

} // namespace

EvidencePackage write_evidence_package(const RecSet &set, ClipJob job)
{
    // `job` is a copy, so the caller's settings stay untouched.
    job.audio = true;
    if (job.out.empty())
        throw UsageError("export needs --out DIR (a new or empty folder)");
    // Runs before the folder is looked at or anything is written, so a range that cannot be cut
    // leaves no trace.
    check_clip_range(set, job.range);
    std::error_code ec;
    // Must be noted before cut_clip, which creates a missing folder; afterwards remove_all could
    // not tell whose folder it is.
    const bool existed = fs::exists(job.out, ec);
    if (existed && (!fs::is_directory(job.out, ec) || !fs::is_empty(job.out, ec)))
        throw ToolError(job.out.string() + " is not an empty folder; a package goes into a new or empty one");

    EvidencePackage package;
    std::vector<std::string> &names = package.names;
    // A package without its manifest is no package: on any failure or a
    // cancel, every file written so far goes, and the folder if it was made here.
    const auto remove_all = [&] {
        // The error_code overload keeps a file that is missing or cannot be removed from throwing
        // here, which would replace the error being handled.
        for (const auto &n : names)
            fs::remove(job.out / n, ec);
        fs::remove(job.out / kSizesName, ec);
        fs::remove(job.out / kSumsName, ec);
        if (!existed)
            fs::remove(job.out, ec); // only when empty
    };
    try {
        package.clip = cut_clip(set, job);
        const ClipResult &clip = package.clip;
        for (const auto &f : clip.files)
            names.push_back(f.path.filename().string());
        for (const auto &a : clip.audio) {
            check_cancel(job);
            EvidenceAudio f{a.channel, {}};
            const fs::path path = job.out / clip_file_name(clip.when, a.channel, "wav");
            // An unknown codec costs only this channel's WAV: it becomes a warning and the package
            // goes on. Passing the range's start gives the WAVs of all channels the same time 0.
            if (!write_clip_audio(path, a.steps, job.range.from, f.written)) {
                package.warnings.push_back("channel " + std::to_string(a.channel) +
                                           ": audio of an unknown codec, not in the package");
                continue;
            }
            names.push_back(path.filename().string());
            package.audio.push_back(f);
        }
        check_cancel(job);
        std::vector<const Channel *> channels;
        // Picks whole channels by the same test that describe uses for the recording files, so the
        // tracks and the header agree on what belongs to the range.
        for (const auto &c : set.channels)
            if (std::any_of(c.files.begin(), c.files.end(), [&](const SetFile &f) { return overlaps(f, job.range); }))
                channels.push_back(&c);
        // Every channel carries the same vehicle's position; the GPX takes
        // the first channel recorded in the range.
        names.push_back("track.gpx");
        // The name is listed before the file is written, here and for the next two files, so
        // remove_all also deletes one that was left half written. front() needs at least one
        // overlapping channel.
        write_track_file(job.out / names.back(), TrackFormat::gpx, set, {channels.front()}, job.range);
        names.push_back("track.csv");
        write_track_file(job.out / names.back(), TrackFormat::csv, set, channels, job.range);
        names.push_back("header.json");
        // Header texts may hold bytes that are not valid UTF-8; the replace handler substitutes
        // them, where the default handler would throw and lose the package.
        const std::string text = describe(set, job.range, clip, package.audio)
                                     .dump(2, ' ', false, nlohmann::json::error_handler_t::replace) +
                                 "\n";
        write_file(job.out / names.back(), [&](std::FILE *f) { std::fputs(text.c_str(), f); });
        // The last look at the cancel flag: once the manifest is begun, hashing runs to its end.
        check_cancel(job);
        write_manifest(job.out, names);
    } catch (...) {
        // Cleans up after exceptions of every type and passes the original on, so a caller can
        // still tell ClipCancelled from other errors.
        remove_all();
        throw;
    }
    package.manifest = job.out / kSumsName;
    return package;
}

} // namespace dvrtool
