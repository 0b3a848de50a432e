// The core's general helpers: parameter strings with the core's own matching
// rules, comma and URL escaping, text helpers, file helpers, a byte search,
// the trace hook and log_line. None keeps state but the trace hook's observer;
// all may run on any thread (random_digits uses a per-thread generator).
//
// The core's parameter-string readers differ from the recording library's:
// keys match without regard to case and only at the start of a field, values
// run to the next separator (CR and LF do not end them), "%2C" reads as a
// comma, and integers convert as a whole ("12abc" gives 0, not 12).
#ifndef VIDHUB_EX_FUNCS_H
#define VIDHUB_EX_FUNCS_H

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vh {

// ---- parameter strings ("key=value," fields) ----

// Value of `key` (matched without regard to case, at the start of the text or
// right after a separator), with "%2C" turned into ","; empty when absent.
std::string param_get_text(std::string_view text, std::string_view key, std::string_view sep = ",");
// param_get_text converted by str_to_int_def; 0 when absent or not a number.
int64_t param_get_int(std::string_view text, std::string_view key, std::string_view sep = ",");
// Whole-text integer conversion: leading blanks, optional sign, then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X", up to the
// end. Anything else, or a decimal value outside int64, gives `def`.
int64_t str_to_int_def(std::string_view s, int64_t def);
// Replaces the value of `key` (matched respecting case, at a field start) or
// puts "key=value," in front of the text. A field found at the end of a text
// without a closing separator gets one.
void param_set(std::string& text, std::string_view key, std::string_view value, std::string_view eq = "=",
               std::string_view sep = ",");

// ---- escaping ----

std::string escape_commas(std::string_view text);    // "," -> "%2C"
std::string unescape_commas(std::string_view text);  // "%2C" in any case -> ","
// Letters, digits and ! $ ' ( ) * - . _ @ stay; a blank becomes "+"; every
// other byte "%XX" with upper-case hexadecimal digits.
std::string url_encode(std::string_view text);
// "+" -> blank; "%%" -> "%"; "%uXXXX" -> the UTF-8 form of that UTF-16 code
// unit (a high and a low surrogate in a row form one 4-byte character, a lone
// surrogate gives U+FFFD); "%XX" -> that byte, "%" with two non-hex characters
// is copied as it stands. Decoding stops (returning what was decoded) at a
// "%u" whose four characters are not hexadecimal. A "%" or "%u" too close to
// the end for its escape is copied as it stands; nothing past the input is read.
std::string url_decode(std::string_view text);

// The value of a hexadecimal digit of either case; -1 for any other character.
int hex_value(char c);

// ---- text helpers ----

// Every occurrence of `old` (compared without regard to ASCII case) replaced.
std::string replace_text(std::string_view text, std::string_view old, std::string_view repl);
// Returns the part before the first `sep`; `text` keeps what follows it.
// Without `sep` the whole text is returned and `text` becomes empty.
std::string split_first(std::string& text, std::string_view sep);
// Clears `list` and fills it with the pieces of `text` cut at every occurrence
// of sep[0] (empty pieces kept; a closing separator adds no empty piece).
// Returns 0. An empty separator gives the whole text as one piece.
int split_to_list(std::string_view text, std::string_view sep, std::vector<std::string>* list);
// n characters from "0" to "8" ("9" never occurs).
std::string random_digits(int n);
bool text_in_list(std::string_view text, const std::vector<std::string>& list);
bool pair_in_list(const std::vector<std::pair<int32_t, int32_t>>& list, int32_t a, int32_t b);
// Last character, or '\0' for the empty text.
char last_char(std::string_view text);
// ASCII lower case; case-insensitive equality.
std::string lower_ascii(std::string_view text);
bool same_text(std::string_view a, std::string_view b);

// ---- files (errors are never reported) ----

// Folder for the files kept beside the host program (settings, stored cameras),
// ending in "/": the executable's folder (not this library's) while writable,
// otherwise the user's configuration folder (dvr_writable_folder).
std::string host_folder();
// The same for bulky data (downloads): the user's data folder as the fallback.
std::string host_data_folder();
// Creates the folder and all missing parents.
void force_folders(const std::string& path);
// Appends line + CR LF to the file (created when missing); lines shorter than
// two characters are not written. Returns 0.
int append_line(std::string_view line, const std::string& file);
// "yyyy-m-d h:n:s.z [category] text": no leading zeros except the year.
std::string log_line_text(const std::tm& local, int millis, std::string_view category, std::string_view text);
// Writes the time-stamped line to `file` (when not empty) and to stdout.
void log_line(const std::string& file, std::string_view category, std::string_view text);
// "name=value" for each entry of `section` (matched without regard to case)
// of an INI file, in file order; empty when the file or section is missing.
std::vector<std::string> read_ini_section(const std::string& file, std::string_view section);

// ---- bytes ----

// Offset from buf of the first occurrence of the pattern at or after `start`
// that lies wholly inside the first `length` bytes; -1 when none or when the
// arguments are empty, negative or out of range.
int32_t find_bytes(const void* pattern, int32_t pattern_len, const void* buf, int32_t start, int32_t length);

// ---- trace hook ----

// Receives a category word and a text from the core's classes and does
// nothing with them unless an observer is set.
void trace(std::string_view category, std::string_view text);
// The observer of the trace hook (nullptr: none, the default). It runs on the
// tracing thread, possibly under the core's locks, and must return quickly.
using TraceObserver = void (*)(std::string_view category, std::string_view text);
void set_trace_observer(TraceObserver observer);
// True while an observer is set: callers skip building texts nobody reads.
bool tracing();
// For "caught and ignored" handlers: call inside a catch block; traces
// category "caught" with "<where>: <what()>" ("unknown" for a non-standard
// exception), so that a failure that is ignored still leaves a clue.
void trace_caught(std::string_view where) noexcept;

}  // namespace vh

#endif
