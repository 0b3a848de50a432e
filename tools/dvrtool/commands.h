// The commands of dvrtool. Each returns the exit code; failures with
// the recording throw ToolError (exit 1), bad arguments UsageError (exit 2).
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace dvrtool {

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Args = std::vector<std::string>; // the words after the command name

int run_info(const Args &args);
int run_play(const Args &args);
int run_track(const Args &args);
int run_clip(const Args &args);
int run_export(const Args &args);
int run_index(const Args &args);
int run_find(const Args &args);

// Reads "--name VALUE" and "--name=VALUE" options after one positional FILE.
struct ParsedArgs {
    std::string file;               // parse_args: the one positional word
    std::vector<std::string> words; // every positional word
    std::vector<std::pair<std::string, std::string>> options;
    const std::string *find(const std::string &name) const;
};
// `known` lists the options that take a value, `flags` those that take none
// (found with an empty value).
ParsedArgs parse_args(const Args &args, const std::vector<std::string> &known,
                      const std::vector<std::string> &flags = {});
// The same for any number of positional words (none too).
ParsedArgs parse_words(const Args &args, const std::vector<std::string> &known,
                       const std::vector<std::string> &flags = {});
double to_number(const std::string &option, const std::string &value);

// A time range of the recording day: seconds from..to-1 (the clip's seconds).
struct TimeRange {
    long long from = 0, to = 0;
};
// "HH:MM:SS" (hours 0-23, one or two digits) as seconds of the day.
long long parse_clock(const std::string &option, const std::string &value);
// --from and --to, both required, --to after --from.
TimeRange parse_range(const ParsedArgs &p);

} // namespace dvrtool
