// The text side of the wire: the server address list, the command line
// protocol (one message per line), the greeting handshake and the text
// scrambler with its Base64 form.
//
// Scrambled form of a message: two salt characters "0".."8", then the Base64
// text of  s, plain[i] ^ key[i % L] ^ s ^ (i % 256) for i = 1..n, s  where s is
// the salt characters read as a hexadecimal byte. Only the line feed that
// ends a line stays plain.
#ifndef VIDHUB_NET_WIRE_TEXT_H
#define VIDHUB_NET_WIRE_TEXT_H

#include <cstdint>
#include <string>
#include <string_view>

namespace vh {

class Tfifo_Mem_stream;

// ---- address list ----

inline constexpr int32_t kDefaultPort = 211;

struct TAddress {
    std::string host;
    int32_t port = kDefaultPort;
};

// "host" or "host:port", cut at the first ":"; blanks around host and port are
// dropped. A missing port, or one that is not a whole number, is 211.
TAddress parse_address_entry(std::string_view entry);

// Entries separated by ",", ";" or "|"; empty and blank entries are skipped.
// Successive activations walk one list round robin; a new list (a redirect)
// is used from its first entry. Not thread-safe: the owning connection
// serialises it.
class TAddress_List {
public:
    // Stored as given; the next Next() takes its first non-blank entry.
    void SetAddressList(std::string_view text)
    {
        text_ = text;
        next_entry_ = 0;
    }
    const std::string& text() const { return text_; }
    // Takes the entry at the next-entry index (back to 0 when past the end),
    // skipping blank ones, into `current` and advances the index. A list with
    // no non-blank entry leaves `current` as it is and returns false.
    bool Next(TAddress& current);
    int32_t next_entry() const { return next_entry_; }

private:
    std::string text_;
    int32_t next_entry_ = 0;
};

// ---- Base64 (standard alphabet, "=" padding) ----

std::string base64_encode(std::string_view bytes);
// Skips every character outside the alphabet ("=", line breaks, junk); a final
// group of two or three characters gives one or two bytes, a lone one nothing.
std::string base64_decode_lenient(std::string_view text);

// ---- text scrambler ----

// The salt byte of two salt characters read as a hexadecimal number ("37" is
// 0x37); 0 when they are not two hexadecimal digits.
uint8_t salt_byte(std::string_view salt2);
// The byte transform, in place; it is its own inverse. An empty key counts as
// a key of one zero byte (the protocol never uses one).
void scramble_bytes(std::string& bytes, std::string_view key, uint8_t s);
// A fresh random salt for each call.
std::string scramble_text(std::string_view plain, std::string_view key);
// With the two salt characters given (tests and fixed vectors); salt2 is
// padded with "0" or cut to two characters.
std::string scramble_text_salted(std::string_view plain, std::string_view key, std::string_view salt2);
// The plain text, or the empty text when the body does not start with the
// salt byte, is shorter than two bytes, or is one byte other than the salt.
std::string unscramble_text(std::string_view text, std::string_view key);

// ---- greeting handshake ----

inline constexpr std::string_view kProbeLine = "FFFF:FFFF";  // client: no greeting came
inline constexpr std::string_view kAnswerPrefix = "0000";    // client: answer to a greeting
inline constexpr std::string_view kCryptEnabled = "crypt_enabled ";
inline constexpr std::string_view kKeepAliveLine = "popo";
inline constexpr int kSessionKeyDigits = 4;

// Greeting "f1:f2:f3:f4", where f3 is f2 scrambled under the key f4; anything
// after the fourth field is ignored.
struct TGreeting {
    std::string f1, f2, f3, f4;
    // f2, f3 and f4 present: the client answers.
    bool complete() const { return !f2.empty() && !f3.empty() && !f4.empty(); }
    // f3 unscrambles under f4 to f2, without regard to case: scrambling goes on.
    bool verifies() const;
};
TGreeting split_greeting(std::string_view line);
// "0000" + scramble_text("crypt_enabled " + session_key, f2).
std::string handshake_answer(std::string_view f2, std::string_view session_key);

// Server side of the same handshake.
// "f1:f2:scramble_text(f2, f4):f4".
std::string make_greeting(std::string_view f1, std::string_view f2, std::string_view f4);
// The session key carried by an answer line scrambled under f2; empty when the
// line is not such an answer.
std::string answer_session_key(std::string_view line, std::string_view f2);

// ---- command lines ----

// The login text that follows the login word of the client session and of the
// camera agent: "u=USER,p=PASSWORD,t=1,s=SN,type=win32," with the password
// URL-encoded and the user name as given.
std::string login_text(std::string_view user, std::string_view password);

// The parameters of a line for a log: the value of every field whose key is
// `key`, matched as the parameter readers match it (without regard to case,
// at a field start), becomes "***". The camera agent and camfeed mask the
// stream key ("k") of a channel request with it.
std::string mask_param_value(std::string_view params, std::string_view key);
inline constexpr std::string_view kStreamKeyParam = "k";

// No line is longer: a peer that sends more bytes without a line feed does
// not speak this protocol, and the connection is dropped.
inline constexpr int32_t kMaxLineBytes = 1 << 20;

struct TMessage {
    std::string line;    // the whole message, unscrambled
    std::string word;    // before the first blank
    std::string params;  // after it; empty without a blank
};

enum class TLine_Result { message, none, overflow };

// Splits a message into command word and parameters at the first blank.
TMessage split_message(std::string line);
// Takes the next non-empty line from the front of `buf` (consuming it and its
// line feed; empty lines are consumed and skipped), unscrambles it under
// `session_key` when `scrambling`, and splits it. `none`: no complete line is
// queued (a partial one stays). `overflow`: the line at the front is longer
// than kMaxLineBytes, ended or not (nothing is consumed).
TLine_Result take_message(Tfifo_Mem_stream& buf, bool scrambling, std::string_view session_key, TMessage& out);

}  // namespace vh

#endif
