// Start-up parameters of the map window: the split of its command line and
// the three words it needs (instance name, language word, port number).
#ifndef GEOVIEW_COMMAND_LINE_H
#define GEOVIEW_COMMAND_LINE_H

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geoview {

// Splits a command-line text into words. Blanks, tabs, CR and LF separate
// words; a double quote starts or ends a quoted stretch in which separators
// are ordinary characters; quote characters are dropped; a quote inside a
// word continues that word. A word may be empty ("" on its own).
std::vector<std::string> split_command_line(std::string_view text);

// The command-line text whose split gives back `args` (each argument quoted,
// so blanks inside an argument stay inside; quote characters are dropped, as
// the split drops them).
std::string join_command_line(const std::vector<std::string> &args);

struct Start_params {
    std::string instance; // name of the single-instance lock
    std::string language; // selects gis/<language>.html
    int port = 0;         // UDP port on 127.0.0.1, 0..65535 (0: the system picks)
    // Words 4 and 5, given by a player that wants answers (a click on the
    // route seeks it): its UDP port on 127.0.0.1 and the token it accepts.
    int answer_port = 0; // 0: no answers are sent
    std::string token;
};

// Longest token of the answers.
inline constexpr size_t kMaxToken = 64;

// Three words, or five with the answer port (1..65535, digits only) and the
// token (1..kMaxToken letters and digits); a language word of letters, digits, "-" and "_" only a language word of letters, digits, "-" and "_" only
// (it becomes part of a path), and a port text whose leading decimal number
// lies in 0..65535 (no digits gives 0). Anything else gives nothing, with the
// reason in `error`.
std::optional<Start_params> parse_start_params(const std::vector<std::string> &words, std::string *error);

// File name of the lock of an instance: every character outside letters,
// digits, "-" and "_" becomes "_", then ".lock".
std::string lock_file_name(std::string_view instance);

} // namespace geoview

#endif
