// dvrtool: the headless face of the recording library for users and scripts.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "commands.h"
#include "rec_set.h"

namespace {

// The raw string keeps line breaks and quotes as typed. main hands it to fputs, not to printf, so
// a percent sign in the text needs no doubling. The failure codes named at its end are the ones
// main's two handlers return, so text and handlers must change together.
constexpr const char *kUsage = R"(usage: dvrtool info FILE
       dvrtool play FILE [--speed N] [--seek PCT | --at HH:MM:SS] [--seconds S] [--channel N] [--raw]
       dvrtool track FILE (--gpx OUT | --csv OUT) [--channel N]
       dvrtool clip FILE --from HH:MM:SS --to HH:MM:SS [--format flv|avi|mp4|mkv] [--out DIR]
       dvrtool export FILE --from HH:MM:SS --to HH:MM:SS --out DIR [--format mp4|flv|avi|mkv]
       dvrtool index DIR... [--removable] [--db LOCATION]
       dvrtool find [--vehicle V] [--from WHEN] [--to WHEN] [--near LAT,LON --radius METRES]
                    [--speed-over KMH] [--sensor N] [--gaps] [--format table|csv|json|geojson]
                    [--open [--dry-run]] [--db LOCATION]

FILE is any file of a recording set (all files of one day in one folder).
  info   the set's channels, their files with start and end times and frame
         rates, the header texts and the gaps in each channel's coverage
  play   plays the set through the recording library and prints a line for
         each second of the recording: the clock, the speed, the position in
         percent of the day, frames/key frames of every channel in that second
         ("-" for none), and the telemetry of the selected channel: km/h,
         latitude and longitude of its last key frame, and the sensor lines
         lit in that second (digits; "." for off). From double speed on,
         about one line a second of play is shown. --speed sets the speed
         code (1 normal, 2 double, 3 and more key frames only, -2 and less
         slow motion), --seek a position in percent of the day or --at a
         time of day (HH:MM:SS) where playback starts: the first second
         played (a time in a gap plays from the next recorded second, a time
         outside the set is refused), --seconds how long to play (default:
         until the set ends), --channel the channel
         whose telemetry and audio are followed (the first), --raw prints
         every report of the library instead, as its code and its text
  track  writes the track records of one channel (default: the first) in time
         order as a GPX 1.1 track or as CSV; OUT "-" is standard output
  clip   cuts the seconds from --from up to the second before --to of every
         channel into one video file per channel, through the recording
         library and the media core, without re-encoding; files are named
         "DATE TIME-N.FORMAT" (the moment of the cut, the channel number);
         --format flv (default), avi, mp4 or mkv; --out the folder (~/save).
         The clips keep the recording's clock: their times jump over
         unrecorded seconds (an AVI becomes one file per recorded run,
         "...-N-HHMMSS.avi"), and the gaps of the range are printed
  export writes an evidence package of that range into the new or empty
         folder --out: a clip of every channel (MP4 unless --format), each
         channel's sound as a WAV file, the track as track.gpx
         and track.csv (every channel), the header texts, the recorded
         seconds and the gaps in header.json, and
         MANIFEST.sha256 ("sha256sum -c MANIFEST.sha256" checks every file)
         with the sizes in MANIFEST.sizes
  index  stores the recording sets under each DIR (and under the mounted
         removable disks with --removable) in the catalogue: header texts,
         files, recorded, missing and damaged runs, a track row a second and
         the sensor switch-ons; sets whose files are unchanged (path, size,
         modification time) are not read again, files that disappeared are
         marked gone; ends with the counts and the refused files
  find   the moments of the catalogue where every given criterion holds,
         consecutive seconds of a set merged: --vehicle (the header's
         vehicle text), --from/--to (YYYY-MM-DD[ HH:MM[:SS]], the recorder's
         clock; a date alone in --to means the end of that day), --near LAT,LON within --radius METRES, --speed-over KMH,
         --sensor N (line N on); --gaps lists the unrecorded and damaged
         runs instead (placed at the last second before them). --open starts
         the player on the first moment (--dry-run prints its command)
LOCATION is sqlite:PATH or postgresql://...; default the DVRSUITE_DB
variable, else sqlite:~/.local/share/dvrsuite/catalogue.db.
Exit codes: 0 done, 1 the recording could not be used, 2 bad arguments.
)";

} // namespace

namespace dvrtool {

// Scans the options in the order given and points at the stored value, or returns nullptr when the
// option was not on the command line. An option given as "--out=" is present with an empty value,
// so the pointer tells presence and the string tells content. The pointer leads into this object
// and must not outlive it.
const std::string *ParsedArgs::find(const std::string &name) const
{
    for (const auto &[k, v] : options)
        if (k == name)
            return &v;
    return nullptr;
}

// Sorts the arguments into options and plain words in one pass. `known` lists the options that
// take a value and `flags` those that take none, both with their leading dashes; the first
// argument that breaks a rule ends the parse with a UsageError. How many plain words are
// acceptable is left to the caller.
ParsedArgs parse_words(const Args &args, const std::vector<std::string> &known, const std::vector<std::string> &flags)
{
    ParsedArgs p;
    for (std::size_t k = 0; k < args.size(); ++k) {
        std::string word = args[k];
        // A bare "--" or a single-dash word such as "-2" fails this test and lands among the plain
        // words, so there is no end-of-options mark.
        if (word.size() > 2 && word.rfind("--", 0) == 0) {
            std::string value;
            // Only the first '=' splits, so "--db=sqlite:a=b" gives "--db" and "sqlite:a=b". The
            // value has to be copied out before the resize cuts it off.
            const auto eq = word.find('=');
            if (eq != std::string::npos) {
                value = word.substr(eq + 1);
                word.resize(eq);
            }
            const bool flag = std::find(flags.begin(), flags.end(), word) != flags.end();
            if (flag && eq != std::string::npos)
                throw UsageError(word + " takes no value");
            if (!flag && std::find(known.begin(), known.end(), word) == known.end())
                throw UsageError("unknown option " + word);
            // The next argument is taken whatever it looks like, which lets "--speed -2" and
            // "--gpx -" work. The ++k also steps over it, so the loop does not meet it again as a
            // plain word.
            if (!flag && eq == std::string::npos) {
                if (k + 1 == args.size())
                    throw UsageError(word + " needs a value");
                value = args[++k];
            }
            // A repeat is refused because find would return the first value and silently ignore
            // the second.
            if (p.find(word))
                throw UsageError(word + " given twice");
            // A flag is stored with an empty value, so callers test it by a non-null result of
            // find.
            p.options.emplace_back(word, value);
        } else if (!word.empty()) {
            p.words.push_back(word);
        } else {
            throw UsageError("unexpected argument \"\"");
        }
    }
    return p;
}

// Narrows parse_words to the commands that work on exactly one FILE: none or a second plain word
// is a UsageError, and the message names the first surplus word.
ParsedArgs parse_args(const Args &args, const std::vector<std::string> &known, const std::vector<std::string> &flags)
{
    ParsedArgs p = parse_words(args, known, flags);
    if (p.words.empty())
        throw UsageError("no FILE given");
    if (p.words.size() > 1)
        throw UsageError("unexpected argument " + p.words[1]);
    p.file = p.words.front();
    return p;
}

// strtod stops at the first character it cannot use, so "12x" leaves `end` on the "x" and is
// refused. An empty string leaves `end` on the terminator and would pass as 0, hence the separate
// test. The range of the number is not checked here.
double to_number(const std::string &option, const std::string &value)
{
    char *end = nullptr;
    const double d = std::strtod(value.c_str(), &end);
    if (value.empty() || *end)
        throw UsageError(option + ": not a number: " + value);
    return d;
}

// Turns a time of day into seconds since midnight: "08:01:30" gives 8 * 3600 + 1 * 60 + 30 =
// 28890. The result lies between 0 and 86399.
long long parse_clock(const std::string &option, const std::string &value)
{
    int h = 0, m = 0, sec = 0, used = 0;
    // The length test comes first because the index size - 6 needs it. Seven characters allow a
    // one-digit hour as in "8:01:30", while the fixed colon places force two digits for minutes
    // and seconds. sscanf alone would accept blanks and signs, which the character test rules out,
    // and %n shows that nothing is left over.
    const bool shape = value.size() >= 7 && value.size() <= 8 &&
                       std::sscanf(value.c_str(), "%2d:%2d:%2d%n", &h, &m, &sec, &used) == 3 &&
                       used == static_cast<int>(value.size()) && value[value.size() - 3] == ':' &&
                       value[value.size() - 6] == ':' && std::all_of(value.begin(), value.end(), [](char c) {
                           return c == ':' || (c >= '0' && c <= '9');
                       });
    if (!shape)
        throw UsageError(option + ": want HH:MM:SS, got \"" + value + "\"");
    if (h > 23 || m > 59 || sec > 59)
        throw UsageError(option + ": no such time of day: " + value);
    return h * 3600LL + m * 60LL + sec;
}

// Builds the half-open range [from, to): 08:00:00 to 08:00:30 becomes 28800 and 28830, which is 30
// seconds, the last of them 08:00:29.
TimeRange parse_range(const ParsedArgs &p)
{
    const std::string *from = p.find("--from"), *to = p.find("--to");
    if (!from || !to)
        throw UsageError("--from HH:MM:SS and --to HH:MM:SS are both needed");
    TimeRange r{parse_clock("--from", *from), parse_clock("--to", *to)};
    // Equal times would give an empty range. A range across midnight is refused here too, since
    // its end is the smaller number.
    if (r.to <= r.from)
        throw UsageError("--to " + *to + " is not after --from " + *from);
    return r;
}

} // namespace dvrtool

int main(int argc, char **argv)
{
    // Without a command the usage text is an error message, so it goes to stderr with status 2;
    // when asked for below, it goes to stdout with status 0 and can be piped.
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (command == "--version" || command == "-v") {
        // DVR_VERSION must be a string literal, as it is joined to its neighbours at compile time.
        std::fputs("dvrtool " DVR_VERSION "\n", stdout);
        return 0;
    }
    // argc is at least 2 here, so with no further arguments both pointers are equal and the list
    // is empty.
    const dvrtool::Args args(argv + 2, argv + argc);
    try {
        if (command == "info")
            return dvrtool::run_info(args);
        if (command == "play")
            return dvrtool::run_play(args);
        if (command == "track")
            return dvrtool::run_track(args);
        if (command == "clip")
            return dvrtool::run_clip(args);
        if (command == "export")
            return dvrtool::run_export(args);
        if (command == "index")
            return dvrtool::run_index(args);
        if (command == "find")
            return dvrtool::run_find(args);
        // Thrown inside the try block so that a mistyped command ends like any other bad argument,
        // with the hint and status 2.
        throw dvrtool::UsageError("unknown command " + command + " (info, play, track, clip, export, index or find)");
    } catch (const dvrtool::UsageError &e) {
        // Handlers are tried in order, so the narrower one has to stand before the one for
        // std::exception to keep status 2 apart from 1.
        std::fprintf(stderr, "dvrtool: %s (see dvrtool --help)\n", e.what());
        return 2;
    } catch (const std::exception &e) {
        // ToolError arrives here as a std::runtime_error, and so do exceptions of the standard
        // library.
        std::fprintf(stderr, "dvrtool: %s\n", e.what());
        return 1;
    }
}
