#include "wire_text.h"

#include <algorithm>
#include <array>
#include <climits>
#include <vector>

#include "ex_funcs.h"
#include "ext_mem.h"

namespace vh {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trim_blanks(std::string_view s)
{
    while (!s.empty() && is_blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && is_blank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool is_list_separator(char c)
{
    return c == ',' || c == ';' || c == '|';
}

constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kB64 at compile time: 'A' maps to 0 and '/' to 63, while -1 marks characters outside the
// alphabet, '=' among them.
constexpr std::array<int8_t, 256> make_b64_values()
{
    std::array<int8_t, 256> v{};
    for (auto& x : v)
        x = -1;
    for (int i = 0; i < 64; ++i)
        v[static_cast<uint8_t>(kB64[i])] = static_cast<int8_t>(i);
    return v;
}
constexpr std::array<int8_t, 256> kB64Values = make_b64_values();

}  // namespace

// ---- address list ----

TAddress parse_address_entry(std::string_view entry)
{
    TAddress a;
    const size_t colon = entry.find(':');
    // Without a colon find gives npos, so substr takes the whole entry as host. "cam1 : 90"
    // becomes host "cam1" with port 90.
    a.host = std::string(trim_blanks(entry.substr(0, colon)));
    if (colon != std::string_view::npos) {
        // Only the int32 range is checked here, so that the cast keeps the value; 70000 passes,
        // and TTcp_Socket::Connect is where such a port is refused.
        const int64_t port = str_to_int_def(trim_blanks(entry.substr(colon + 1)), kDefaultPort);
        a.port = (port < INT32_MIN || port > INT32_MAX) ? kDefaultPort : static_cast<int32_t>(port);
    }
    return a;
}

// Hands out the non-blank entries in turn, starting over after the last. For ",a;b" the calls give
// a, b, a and so on, as next_entry_ keeps the place between calls. Without a usable entry it
// returns false and leaves current untouched.
bool TAddress_List::Next(TAddress& current)
{
    std::vector<std::string_view> entries;
    std::string_view rest = text_;
    bool any = false;
    for (;;) {
        size_t i = 0;
        while (i < rest.size() && !is_list_separator(rest[i]))
            ++i;
        entries.push_back(rest.substr(0, i));
        any = any || !trim_blanks(entries.back()).empty();
        if (i == rest.size())
            break;
        rest.remove_prefix(i + 1);
    }
    // The loop below ends only at a non-blank entry, so without this exit it would run forever on
    // a list such as " ; ".
    if (!any)
        return false;
    const auto n = static_cast<int32_t>(entries.size());
    for (;;) {
        // The index stands at n after the last entry was handed out, so it is brought back into
        // range before use.
        if (next_entry_ < 0 || next_entry_ >= n)
            next_entry_ = 0;
        const std::string_view e = entries[static_cast<size_t>(next_entry_++)];
        if (!trim_blanks(e).empty()) {
            current = parse_address_entry(e);
            return true;
        }
    }
}

// ---- Base64 ----

std::string base64_encode(std::string_view bytes)
{
    std::string out;
    // Rounds up to whole groups of four: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16 | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                           static_cast<uint8_t>(bytes[i + 2]);
        out += kB64[v >> 18 & 63];
        out += kB64[v >> 12 & 63];
        out += kB64[v >> 6 & 63];
        out += kB64[v & 63];
    }
    // One leftover byte gives two characters and "==", two give three and "=": "A" becomes "QQ==".
    const size_t left = bytes.size() - i;
    if (left > 0) {
        uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        if (left == 2)
            v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
        out += kB64[v >> 18 & 63];
        out += kB64[v >> 12 & 63];
        out += left == 2 ? kB64[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode_lenient(std::string_view text)
{
    std::string out;
    out.reserve(text.size() / 4 * 3 + 2);
    uint32_t acc = 0;
    int have = 0;  // sextets in acc
    for (char c : text) {
        const int v = kB64Values[static_cast<uint8_t>(c)];
        // Padding, line breaks and other foreign characters are skipped, not refused.
        if (v < 0)
            continue;
        acc = acc << 6 | static_cast<uint32_t>(v);
        if (++have == 4) {
            out += static_cast<char>(acc >> 16 & 0xFF);
            out += static_cast<char>(acc >> 8 & 0xFF);
            out += static_cast<char>(acc & 0xFF);
            acc = 0;
            have = 0;
        }
    }
    // Two sextets hold 12 bits, of which the low 4 are filler: "QQ" gives 16 * 64 + 16 = 1040, and
    // 1040 >> 4 is 65, 'A'. Three hold 18 bits with 2 of filler. A single leftover sextet is too
    // short for a byte and is dropped.
    if (have == 2) {
        out += static_cast<char>(acc >> 4 & 0xFF);
    } else if (have == 3) {
        out += static_cast<char>(acc >> 10 & 0xFF);
        out += static_cast<char>(acc >> 2 & 0xFF);
    }
    return out;
}

// ---- text scrambler ----

uint8_t salt_byte(std::string_view salt2)
{
    // An unusable salt counts as 0, the same value as "00"; "42" gives 0x42.
    if (salt2.size() < 2)
        return 0;
    const int hi = hex_value(salt2[0]);
    const int lo = hex_value(salt2[1]);
    if (hi < 0 || lo < 0)
        return 0;
    return static_cast<uint8_t>(hi << 4 | lo);
}

// Works by XOR alone, so a second call with the same key and salt byte restores the text. Since
// positions count from 1, a key "7305" starts with its '3' and reaches the '7' at position 4.
void scramble_bytes(std::string& bytes, std::string_view key, uint8_t s)
{
    const size_t len = key.size();
    for (size_t k = 0; k < bytes.size(); ++k) {
        const size_t i = k + 1;  // positions count from 1
        const uint8_t key_byte = len == 0 ? 0 : static_cast<uint8_t>(key[i % len]);
        bytes[k] = static_cast<char>(static_cast<uint8_t>(bytes[k]) ^ key_byte ^ s ^ static_cast<uint8_t>(i & 0xFF));
    }
}

// The result is the two salt characters, then Base64 of salt byte, scrambled text, salt byte. With
// "A", key "7305" and salt "42" the text byte becomes 0x41 ^ 0x33 ^ 0x42 ^ 1 = 0x31, the body is
// 42 31 42 in hex, and the result is "42QjFC".
std::string scramble_text_salted(std::string_view plain, std::string_view key, std::string_view salt2)
{
    std::string salt(salt2.substr(0, 2));
    // A short salt is filled up with zeros on the right, since the reader takes exactly two
    // characters off the front.
    salt.resize(2, '0');
    const uint8_t s = salt_byte(salt);
    std::string body;
    body.reserve(plain.size() + 2);
    body += static_cast<char>(s);
    body += plain;
    body += static_cast<char>(s);
    std::string middle = body.substr(1, plain.size());
    scramble_bytes(middle, key, s);
    body.replace(1, plain.size(), middle);
    return salt + base64_encode(body);
}

std::string scramble_text(std::string_view plain, std::string_view key)
{
    return scramble_text_salted(plain, key, random_digits(2));
}

std::string unscramble_text(std::string_view text, std::string_view key)
{
    const uint8_t s = salt_byte(text.substr(0, std::min<size_t>(2, text.size())));
    std::string body = base64_decode_lenient(text.size() > 2 ? text.substr(2) : std::string_view{});
    // A body that does not begin with the salt byte was damaged or is not scrambled text. The
    // wrong key is not noticed here, as the key does not touch this byte.
    if (body.empty() || static_cast<uint8_t>(body[0]) != s)
        return {};
    body.erase(0, 1);
    if (body.empty())
        return {};
    if (body.size() == 1)
        return {};  // a lone byte, the salt or not, leaves nothing to unscramble
    body.pop_back();
    scramble_bytes(body, key, s);
    return body;
}

// ---- greeting handshake ----

bool TGreeting::verifies() const
{
    // Mirrors make_greeting, which fills f3 with f2 scrambled under f4.
    return same_text(unscramble_text(f3, f4), f2);
}

TGreeting split_greeting(std::string_view line)
{
    std::string rest(line);
    TGreeting g;
    g.f1 = split_first(rest, ":");
    g.f2 = split_first(rest, ":");
    g.f3 = split_first(rest, ":");
    g.f4 = split_first(rest, ":");
    return g;
}

std::string handshake_answer(std::string_view f2, std::string_view session_key)
{
    std::string plain(kCryptEnabled);
    plain += session_key;
    return std::string(kAnswerPrefix) + scramble_text(plain, f2);
}

// The parts must not contain a colon, or split_greeting would cut the fields in the wrong places.
std::string make_greeting(std::string_view f1, std::string_view f2, std::string_view f4)
{
    std::string g(f1);
    g += ':';
    g += f2;
    g += ':';
    g += scramble_text(f2, f4);
    g += ':';
    g += f4;
    return g;
}

std::string answer_session_key(std::string_view line, std::string_view f2)
{
    if (line.substr(0, kAnswerPrefix.size()) != kAnswerPrefix)
        return {};
    const std::string plain = unscramble_text(line.substr(kAnswerPrefix.size()), f2);
    // The <= also refuses an answer that holds the marker but no key after it.
    if (plain.size() <= kCryptEnabled.size() || plain.compare(0, kCryptEnabled.size(), kCryptEnabled) != 0)
        return {};
    return plain.substr(kCryptEnabled.size());
}

// ---- command lines ----

TMessage split_message(std::string line)
{
    TMessage m;
    // The full line is kept before split_first cuts the word off it.
    m.line = line;
    m.word = split_first(line, " ");
    m.params = std::move(line);
    return m;
}

TLine_Result take_message(Tfifo_Mem_stream& buf, bool scrambling, std::string_view session_key, TMessage& out)
{
    for (;;) {
        const int32_t p = buf.find("\n", 0);
        // Two cases overflow: a newline that lies too far in, and no newline although more than
        // the limit is already waiting. The buffer is left as it was, so another call reports
        // overflow again.
        if (p > kMaxLineBytes || (p < 0 && buf.data_size() > kMaxLineBytes))
            return TLine_Result::overflow;
        if (p < 0)
            return TLine_Result::none;
        std::string line(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(p));
        // The line was copied out above, since its bytes leave the buffer here, newline included.
        buf.consume(p + 1);
        // Only a line that is empty on the wire is skipped; one that unscrambles to nothing is
        // still returned as a message.
        if (line.empty())
            continue;
        if (scrambling)
            line = unscramble_text(line, session_key);
        out = split_message(std::move(line));
        return TLine_Result::message;
    }
}

std::string mask_param_value(std::string_view params, std::string_view key)
{
    std::string out;
    out.reserve(params.size());
    size_t at = 0;
    for (;;) {
        size_t end = params.find(',', at);
        if (end == std::string_view::npos)
            end = params.size();
        const std::string_view field = params.substr(at, end - at);
        if (field.size() > key.size() && field[key.size()] == '=' && same_text(field.substr(0, key.size()), key))
            out.append(field.substr(0, key.size() + 1)).append("***");
        else
            out.append(field);
        if (end == params.size())
            return out;
        out += ',';
        at = end + 1;
    }
}

std::string login_text(std::string_view user, std::string_view password)
{
    // Every field, the last included, ends with a comma.
    return "u=" + std::string(user) + ",p=" + url_encode(password) + ",t=1,s=SN,type=win32,";
}

}  // namespace vh
