// dvrgen: writes DVR recording sets for demos, tests and benchmarks.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "set_writer.h"

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The defaults in parentheses are typed by hand and repeat the initialisers of SetOptions, so a
// change there has to be made here too. The "first channel" defaults are filled in by main
// instead.
constexpr const char *kUsage = R"(usage: dvrgen --out DIR [options]

Writes a recording set (one file per channel and period) into DIR.

set:
  --date YYMMDD          recording date (110601)
  --channels N           channels 1..N (4)
  --channel-list LIST    exactly these channels, numbers 1-35 separated by commas
  --start HHMMSS         start of the first file (080000)
  --length SECONDS       length of each file, 1-3660 (60)
  --files N              files per channel (1)
  --gap SECONDS          pause between a file's end and the next one's start (0)
  --fps-char C           frame-rate character, 1-9 or a-z: its value is frames per second (p = 25)
  --size WxH             picture size (352x288)
  --ext EXT              file extension (h264)
  --company TEXT --vehicle TEXT --driver TEXT
                         file header texts (DEMO TRANSIT, BUS-0042, J. SMITH)
track:
  --lat DEG --lon DEG    start point of the loop (22.5083333, 113.9)
  --radius KM            loop radius (1)
  --top-speed KMH        the speed swings between 0 and this (60)
  --sensors PATTERN      sensor lines: toggle, count or off (toggle)
  --audio LIST           channels with audio chunks, or "none" (the first channel)
damage (in-file damage at one second of every file of the damaged channels,
tail damage on each damaged channel's last file):
  --damage-channels LIST channels to damage (the first channel)
  --damage-at SECOND     second within the file for in-file damage (middle)
  --garbage N            N garbage bytes before that second's key frame
  --foreign              a chunk of another channel before that key frame
  --wrong-date           that second's info blocks carry another month and day
  --truncate N           cut N bytes off the end of the last file
  --open-end             name the last file with end time "------"
  --wrong-end HHMMSS     name the last file with this end time
other:
  --seed N               seed of the garbage bytes (1)
  --quiet                print nothing but errors
  --help                 this text
  --version              the program's version
)";

// Ends with status 2, which tells a bad command line from a failed write (status 1 in main). Calls
// come before write_set, so no output file exists yet when it exits.
[[noreturn]] void die(const std::string &message)
{
    std::fprintf(stderr, "dvrgen: %s\n", message.c_str());
    std::exit(2);
}

// strtoll stops at the first character it cannot use, so "12x" is caught by *end; an empty text
// also leaves end on the terminator and needs its own test. Overflow shows only in errno, which
// strtoll does not reset, hence the clearing beforehand.
long long to_number(std::string_view opt, const std::string &v)
{
    char *end = nullptr;
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end || errno)
        die(std::string(opt) + ": not a whole number: " + v);
    return n;
}

// Accepts what strtod can read to the end of the text, including a sign and an exponent: "-33.5"
// and "1e-2" both pass.
double to_real(std::string_view opt, const std::string &v)
{
    char *end = nullptr;
    const double d = std::strtod(v.c_str(), &end);
    if (v.empty() || *end)
        die(std::string(opt) + ": not a number: " + v);
    return d;
}

int to_hms(std::string_view opt, const std::string &v)
{
    // With exactly six digits assured, the stoi calls below cannot throw and no sign or blank gets
    // through. "080130" becomes 8 * 3600 + 1 * 60 + 30 = 28890.
    if (v.size() != 6 || v.find_first_not_of("0123456789") != std::string::npos)
        die(std::string(opt) + ": want HHMMSS: " + v);
    const int h = std::stoi(v.substr(0, 2)), m = std::stoi(v.substr(2, 2)), s = std::stoi(v.substr(4, 2));
    if (m > 59 || s > 59)
        die(std::string(opt) + ": minutes and seconds must be below 60: " + v);
    return h * 3600 + m * 60 + s;
}

// "1,3,12" as channel indices; "none" is the empty list.
std::vector<int> to_channels(std::string_view opt, const std::string &v)
{
    std::vector<int> out;
    if (v == "none")
        return out;
    std::size_t pos = 0;
    // The <= lets an empty item at the end be seen: for "1," the second turn starts at pos 2, the
    // size of the text, and to_number refuses the empty piece. After a proper last item pos is
    // size + 1 and the loop ends.
    while (pos <= v.size()) {
        const std::size_t comma = std::min(v.find(',', pos), v.size());
        const long long n = to_number(opt, v.substr(pos, comma - pos));
        if (n < 1 || n > dvr::rec::kMaxChannels)
            die(std::string(opt) + ": channel numbers are 1-35: " + v);
        // Repeats are dropped silently: "3,1,3" ends up as indices 0 and 2.
        if (std::find(out.begin(), out.end(), n - 1) == out.end())
            out.push_back(static_cast<int>(n - 1));
        pos = comma + 1;
    }
    // main takes front() as the first channel, so the order must be ascending whatever order was
    // typed.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

// Reads the options into a SetOptions that starts with the defaults, fills in what depends on the
// chosen channels, checks the whole and only then writes. A repeated option overrides the earlier
// one, and so do --channels and --channel-list between them.
int main(int argc, char **argv)
{
    // FFmpeg logs to stderr down to info level by default; this keeps its chatter out of the
    // output but lets errors through.
    av_log_set_level(AV_LOG_ERROR);
    dvrgen::SetOptions o;
    // The two "given" flags are needed because "none" yields an empty list, which must not be
    // replaced by the first channel later.
    bool quiet = false, audio_given = false, damage_given = false;
    for (int k = 1; k < argc; ++k) {
        std::string opt = argv[k], value;
        bool inline_value = false;
        // Splits at the first '=' only, so "--company=A=B" keeps "A=B" as its value. inline_value
        // tells an empty value, as in "--ext=", from a missing one.
        if (const auto eq = opt.find('='); opt.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = opt.substr(eq + 1);
            opt.resize(eq);
            inline_value = true;
        }
        const auto flag = [&] {
            if (inline_value)
                die(opt + " takes no value");
        };
        // Without an inline value this consumes the next argument and moves k on, so a branch may
        // call it only once and must read `value` after that. The next argument is taken even when
        // it starts with a dash, which lets "--lat -33.5" work.
        const auto arg = [&]() -> const std::string & {
            if (!inline_value) {
                if (k + 1 >= argc)
                    die(opt + " needs a value");
                value = argv[++k];
            }
            return value;
        };
        if (opt == "--help" || opt == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (opt == "--version" || opt == "-v") {
            std::fputs("dvrgen " DVR_VERSION "\n", stdout);
            return 0;
        } else if (opt == "--out") {
            o.folder = arg();
        } else if (opt == "--date") {
            o.date = arg();
        } else if (opt == "--channels") {
            const long long n = to_number(opt, arg());
            if (n < 1 || n > dvr::rec::kMaxChannels)
                die("--channels: 1 to 35");
            o.channels.clear();
            for (int c = 0; c < n; ++c)
                o.channels.push_back(c);
        } else if (opt == "--channel-list") {
            o.channels = to_channels(opt, arg());
        } else if (opt == "--start") {
            o.start = to_hms(opt, arg());
        } else if (opt == "--length") {
            // Clamping before the cast stops a huge number from wrapping into a valid one:
            // 4294967356 would become 60. Both bounds lie outside the permitted 1-3660, so a bad
            // length stays recognisably bad.
            o.length = static_cast<int>(std::clamp(to_number(opt, arg()), -1LL, 1'000'000LL));
        } else if (opt == "--files") {
            o.files = static_cast<int>(std::clamp(to_number(opt, arg()), -1LL, 1'000'000LL));
        } else if (opt == "--gap") {
            o.gap = static_cast<int>(std::clamp(to_number(opt, arg()), -1LL, 1'000'000LL));
        } else if (opt == "--fps-char") {
            if (arg().size() != 1)
                die("--fps-char takes one character");
            o.frame_rate_char = value[0];
        } else if (opt == "--size") {
            int w = 0, h = 0;
            char tail = 0;
            // The %c is there to catch trailing text: "352x288" converts two fields, "352x288p"
            // three and "352" one, and only two is accepted.
            if (std::sscanf(arg().c_str(), "%dx%d%c", &w, &h, &tail) != 2)
                die("--size: want WxH: " + value);
            o.width = w;
            o.height = h;
        } else if (opt == "--ext") {
            o.extension = arg();
        } else if (opt == "--company") {
            o.header.company = arg();
        } else if (opt == "--vehicle") {
            o.header.vehicle = arg();
        } else if (opt == "--driver") {
            o.header.driver = arg();
        } else if (opt == "--lat") {
            o.route.start_latitude = to_real(opt, arg());
        } else if (opt == "--lon") {
            o.route.start_longitude = to_real(opt, arg());
        } else if (opt == "--radius") {
            o.route.radius_km = to_real(opt, arg());
        } else if (opt == "--top-speed") {
            o.route.top_speed = static_cast<int>(std::clamp(to_number(opt, arg()), -1LL, 1'000'000LL));
        } else if (opt == "--sensors") {
            if (!dvrgen::parse_sensor_pattern(arg(), o.sensors))
                die("--sensors: toggle, count or off");
        } else if (opt == "--audio") {
            o.audio_channels = to_channels(opt, arg());
            audio_given = true;
        } else if (opt == "--damage-channels") {
            o.damage.channels = to_channels(opt, arg());
            damage_given = true;
        } else if (opt == "--damage-at") {
            // The lower bound is 0, not -1 as elsewhere, because -1 in Damage::at stands for the
            // middle of the file.
            o.damage.at = static_cast<int>(std::clamp(to_number(opt, arg()), 0LL, 1'000'000LL));
        } else if (opt == "--garbage") {
            o.damage.garbage = static_cast<int>(std::clamp(to_number(opt, arg()), -1LL, 10'000'000LL));
        } else if (opt == "--foreign") {
            flag();
            o.damage.foreign = true;
        } else if (opt == "--wrong-date") {
            flag();
            o.damage.wrong_date = true;
        } else if (opt == "--truncate") {
            o.damage.truncate = to_number(opt, arg());
        } else if (opt == "--open-end") {
            flag();
            o.damage.open_end = true;
        } else if (opt == "--wrong-end") {
            // to_hms never returns a negative number, so -1 keeps meaning "not given" in the
            // exclusion test after the loop.
            o.damage.wrong_end = to_hms(opt, arg());
        } else if (opt == "--seed") {
            // Only the low 32 bits are kept, so -1 gives the seed 4294967295.
            o.seed = static_cast<std::uint32_t>(to_number(opt, arg()));
        } else if (opt == "--quiet") {
            flag();
            quiet = true;
        } else {
            die("unknown option " + opt + " (see --help)");
        }
    }
    // Reached with "--channel-list none". It has to stand before the defaults below, as front() on
    // an empty vector is undefined.
    if (o.channels.empty())
        die("no channels");
    // The default follows the selection: with "--channel-list 9,5" the sound goes to channel 5,
    // index 4.
    if (!audio_given)
        o.audio_channels = {o.channels.front()};
    // Filled in even when no damage was asked for; Damage::any() looks at the kinds of damage, not
    // at this list.
    if (!damage_given)
        o.damage.channels = {o.channels.front()};
    if (o.damage.open_end && o.damage.wrong_end >= 0)
        die("--open-end and --wrong-end exclude each other");
    // Comes after the defaults are in place, so that the check sees the same channel lists as
    // write_set.
    if (const auto problem = dvrgen::check_options(o); !problem.empty())
        die(problem);
    try {
        dvrgen::write_set(o, [&](const std::string &path, std::uintmax_t size) {
            if (!quiet)
                std::printf("%s %ju bytes\n", path.c_str(), size);
        });
    } catch (const std::exception &e) {
        // Not die(): the options were accepted and the writing failed, which is reported as status
        // 1. Files finished before the failure have already been listed.
        std::fprintf(stderr, "dvrgen: %s\n", e.what());
        return 1;
    }
    return 0;
}
