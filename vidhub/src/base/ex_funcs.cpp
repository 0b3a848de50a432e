// Parameter strings, escaping and text helpers of the core.
#include "ex_funcs.h"

#include "paramstr.h"

#include <random>

namespace vh {

namespace {

// Reads and edits "key=value" strings, escapes and decodes text, and compares, cuts and replaces
// pieces of it. A read goes through find_field to locate the field, is cut at the next separator
// and then has its comma escapes undone; param_get_int passes that result on to str_to_int_def.
// param_set stores the value as given, so a value that may hold a comma must go through
// escape_commas first, or a later read ends too early. Case folding changes single ASCII letters
// in place, so offsets found in a folded copy also fit the original text.
char lower_char(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Start (in `text`) of the field "key<eq>", found as sep+key+eq inside
// sep+text; npos when absent.
size_t find_field(std::string_view text, std::string_view key, std::string_view eq, std::string_view sep,
                  bool ignore_case)
{
    // The separator put in front lets a key at the very start match like one further on, and it
    // makes the offset come out right: for key "b" in "a=1,b=2", ",b=" is found at 4 in
    // ",a=1,b=2", and text[4] is the "b".
    std::string hay;
    hay.reserve(sep.size() + text.size());
    hay.append(sep).append(text);
    std::string needle;
    needle.append(sep).append(key).append(eq);
    if (ignore_case) {
        hay = lower_ascii(hay);
        needle = lower_ascii(needle);
    }
    size_t p = hay.find(needle);
    // hay[p] begins the separator; the key behind it is at text[p].
    return p;
}

// Expects a code point up to 0x10FFFF that is not a surrogate; url_decode sorts those out before
// calling. Example: 0x20AC takes the three-byte branch and gives E2 82 AC.
void append_utf8(std::string& out, uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The four characters at text[i..i+3] as a hexadecimal number; -1 when they
// are not four hexadecimal digits or the text ends first.
int32_t hex4(std::string_view text, size_t i)
{
    if (i + 4 > text.size())
        return -1;
    int32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
        int h = hex_value(text[i + k]);
        if (h < 0)
            return -1;
        // Four digits reach 0xFFFF at most, so a valid result is never negative and cannot be
        // mistaken for the -1 of a failure.
        v = v * 16 + h;
    }
    return v;
}

}  // namespace

int hex_value(char c)
{
    return hex_digit_value(static_cast<unsigned char>(c));
}

std::string lower_ascii(std::string_view text)
{
    std::string s(text);
    for (char& c : s)
        c = lower_char(c);
    return s;
}

bool same_text(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_char(a[i]) != lower_char(b[i]))
            return false;
    return true;
}

// ---------------------------------------------------------------------------

std::string param_get_text(std::string_view text, std::string_view key, std::string_view sep)
{
    // An empty separator would let the key match in the middle of another word and would end each
    // value at its first character, hence the comma.
    if (sep.empty())
        sep = ",";
    size_t field = find_field(text, key, "=", sep, true);
    if (field == std::string_view::npos)
        return {};
    // The 1 is for the "=". With "id=7,name=a%2Cb" and key "NAME", field is 5, start is 10 and the
    // value runs to the end at 15.
    size_t start = field + key.size() + 1;
    size_t end = text.find(sep, start);
    if (end == std::string_view::npos)
        end = text.size();
    // Unescaping comes after the cut; done earlier, a comma inside the value would look like the
    // end of the field.
    return unescape_commas(text.substr(start, end - start));
}

int64_t param_get_int(std::string_view text, std::string_view key, std::string_view sep)
{
    return str_to_int_def(param_get_text(text, key, sep), 0);
}

int64_t str_to_int_def(std::string_view s, int64_t def)
{
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        neg = s[i] == '-';
        ++i;
    }
    bool hex = false;
    if (i < s.size() && (s[i] == '$' || s[i] == 'x' || s[i] == 'X')) {
        hex = true;
        ++i;
    } else if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
        hex = true;
        i += 2;
    }
    // Nothing left after the blanks, sign or prefix means there is no number: "", "-" and "0x" all
    // give def.
    if (i >= s.size())
        return def;
    uint64_t v = 0;
    if (hex) {
        // Leading zeros count as digits here, so 17 digits are refused even when their value is
        // small.
        if (s.size() - i > 16)  // more than 64 bits of digits
            return def;
        for (; i < s.size(); ++i) {
            int h = hex_value(s[i]);
            if (h < 0)
                return def;
            v = v * 16 + static_cast<uint64_t>(h);
        }
        // Hexadecimal is the bit pattern: $FFFFFFFFFFFFFFFF is -1.
        return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    }
    // The magnitude is collected unsigned, and a negative number may be one larger, so that the
    // smallest int64 can be read. The minus is applied by unsigned subtraction because negating
    // that value as int64 would overflow.
    const uint64_t limit = neg ? uint64_t(INT64_MAX) + 1 : uint64_t(INT64_MAX);
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9')
            return def;
        uint64_t d = static_cast<uint64_t>(s[i] - '0');
        // Tests before multiplying, so v itself never overflows. For "9223372036854775808" the
        // last digit is 8 and the bound is 922337203685477579; v is one above it and def is
        // returned. With a minus in front the bound is one higher and the number passes.
        if (v > (limit - d) / 10)
            return def;
        v = v * 10 + d;
    }
    return neg ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
}

void param_set(std::string& text, std::string_view key, std::string_view value, std::string_view eq,
               std::string_view sep)
{
    if (sep.empty())
        sep = ",";
    // The new field is built as a copy before text changes, so value may be a view into text
    // itself.
    std::string field;
    field.append(key).append(eq).append(value).append(sep);
    size_t p = find_field(text, key, eq, sep, false);
    if (p == std::string::npos) {
        // Putting the field in front also matters for reading: param_get_text ignores case and
        // takes the first match, so a new "ID" is found ahead of an older "id".
        text.insert(0, field);
        return;
    }
    size_t q = text.find(sep, p + 1);
    // Skips the old separator too, because field brings its own. Setting b to 5 in "a=1,b=2" has p
    // = 4 and rest = 7 and gives "a=1,b=5,".
    size_t rest = q == std::string::npos ? text.size() : q + sep.size();
    text = text.substr(0, p) + field + text.substr(rest);
}

// ---------------------------------------------------------------------------

std::string escape_commas(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ',')
            out += "%2C";
        else
            out += c;
    }
    return out;
}

std::string unescape_commas(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        // The length test makes sure both characters after "%" exist; a cut-off "%2" at the end
        // and other escapes such as "%20" are copied unchanged.
        if (text[i] == '%' && i + 2 < text.size() && text[i + 1] == '2' && lower_char(text[i + 2]) == 'c') {
            out += ',';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string url_encode(std::string_view text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        // Without the unsigned type, bytes from 0x80 up could be negative and c >> 4 would index
        // in front of kHex. The two bytes C3 A9 become "%C3%A9".
        auto c = static_cast<unsigned char>(ch);
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        switch (c) {
        case '!':
        case '$':
        case '\'':
        case '(':
        case ')':
        case '*':
        case '-':
        case '.':
        case '_':
        case '@': keep = true; break;
        default: break;
        }
        if (keep) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string url_decode(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    const size_t n = text.size();
    while (i < n) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
            ++i;
            continue;
        }
        if (c != '%' || i + 1 >= n) {  // plain byte, or a "%" at the very end
            out += c;
            ++i;
            continue;
        }
        char d = text[i + 1];
        if (d == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // A "%u" with fewer than four characters behind it falls through to the "%XX" step, where
        // "u" is no hexadecimal digit and the text is copied.
        if (d == 'u' && i + 6 <= n) {
            int32_t unit = hex4(text, i + 2);
            if (unit < 0)
                return out;  // malformed "%u": stop here
            i += 6;
            // i already stands behind the first escape, so this looks for the second half of a
            // pair. "%uD83D%uDE00" gives 0x10000 + 0xF400 + 0x200 = 0x1F600. If the second escape
            // is no low surrogate, i stays put and the next round decodes it by itself.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 6 <= n && text[i] == '%' && text[i + 1] == 'u') {
                int32_t low = hex4(text, i + 2);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    append_utf8(out, 0x10000u + ((static_cast<uint32_t>(unit) - 0xD800u) << 10) +
                                         (static_cast<uint32_t>(low) - 0xDC00u));
                    i += 6;
                    continue;
                }
            }
            if (unit >= 0xD800 && unit <= 0xDFFF)
                unit = 0xFFFD;  // a lone surrogate has no UTF-8 form
            append_utf8(out, static_cast<uint32_t>(unit));
            continue;
        }
        if (i + 2 < n) {
            int hi = hex_value(d), lo = hex_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
            } else {
                // The two characters behind the "%" are used up with it and not decoded again: in
                // "%g+" the plus stays a plus.
                out.append(text.substr(i, 3));
            }
            i += 3;
            continue;
        }
        // "%" with a single character (or a short "%u") left: copied as is.
        out.append(text.substr(i));
        break;
    }
    return out;
}

// ---------------------------------------------------------------------------

std::string replace_text(std::string_view text, std::string_view old, std::string_view repl)
{
    if (text.empty())
        return {};
    if (old.empty())
        return std::string(text);
    // The folded copies serve only the search; the output is cut from the original, so untouched
    // text keeps its case. Inserted text is not searched again, and matches do not overlap: "aa"
    // to "b" turns "aaa" into "ba".
    const std::string hay = lower_ascii(text);
    const std::string needle = lower_ascii(old);
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t p = hay.find(needle, pos);
        if (p == std::string::npos)
            break;
        out.append(text.substr(pos, p - pos)).append(repl);
        pos = p + needle.size();
    }
    out.append(text.substr(pos));
    return out;
}

std::string split_first(std::string& text, std::string_view sep)
{
    size_t p = sep.empty() ? std::string::npos : text.find(sep);
    if (p == std::string::npos) {
        std::string all = std::move(text);
        // A moved-from string has an unspecified value, so it is emptied explicitly.
        text.clear();
        return all;
    }
    std::string first = text.substr(0, p);
    text.erase(0, p + sep.size());
    return first;
}

int split_to_list(std::string_view text, std::string_view sep, std::vector<std::string>* list)
{
    if (!list)
        return 0;
    // Cleared before text is read, so text must not be a view into an element of list. Empty text
    // leaves the list empty.
    list->clear();
    if (text.empty())
        return 0;
    if (sep.empty()) {
        list->emplace_back(text);
        return 0;
    }
    // Later characters of sep are ignored: with sep CR LF, the LF stays at the front of the next
    // piece. With ",", the text "a,,b," gives "a", "" and "b".
    const char c = sep[0];
    size_t start = 0;
    for (;;) {
        size_t p = text.find(c, start);
        if (p == std::string_view::npos) {
            if (start < text.size())  // no closing separator: the rest is a piece
                list->emplace_back(text.substr(start));
            break;
        }
        list->emplace_back(text.substr(start, p - start));
        start = p + 1;
    }
    return 0;
}

std::string random_digits(int n)
{
    // One generator per thread, seeded on that thread's first call, needs no lock.
    thread_local std::mt19937 gen{std::random_device{}()};
    std::uniform_int_distribution<int> dist(0, 8);
    std::string s;
    for (int i = 0; i < n; ++i)
        s += static_cast<char>('0' + dist(gen));
    return s;
}

bool text_in_list(std::string_view text, const std::vector<std::string>& list)
{
    for (const auto& e : list)
        if (same_text(e, text))
            return true;
    return false;
}

bool pair_in_list(const std::vector<std::pair<int32_t, int32_t>>& list, int32_t a, int32_t b)
{
    // Order counts: (1, 2) does not match (2, 1).
    for (const auto& p : list)
        if (p.first == a && p.second == b)
            return true;
    return false;
}

char last_char(std::string_view text)
{
    return text.empty() ? '\0' : text.back();
}

}  // namespace vh
