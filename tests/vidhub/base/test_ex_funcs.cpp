// The core's parameter-string readers, writer and encoders, checked side by
// side with the recording library's readers (common/) where their rules differ.
#include "ex_funcs.h"

#include "paramstr.h"

#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

// The recording library's reader, as an optional (absent vs empty).
std::optional<std::string> lib_text(const std::string& text, const std::string& key)
{
    // The filler shows up in the result if the reader reports success without writing to the
    // buffer, which an empty string would hide.
    char out[256] = "untouched";
    // A false return means that the key is absent. A key with an empty value returns true and
    // gives an empty string, and only the optional keeps the two apart.
    if (!::param_get_text(text.c_str(), key.c_str(), ',', out, sizeof out)) return std::nullopt;
    return std::string(out);
}

struct TextCase {
    const char* why;
    std::string text, key;
    // The core reader returns a plain string, so "" stands for an absent key as well as for an
    // empty value.
    std::string core;
    std::optional<std::string> lib;
};

// The core matches a key in either case, but only at the start of the text or after a comma, and
// decodes %2c in the value. The library finds "key=" anywhere, minds case, leaves %2c as it is and
// also ends a value at CR. So "id" in "cam_id=5,file_id=7," is absent for the core but 5 for the
// library, and "a" in "A=1,a=2," gives 1 against 2.
const TextCase kText[] = {
    {"field start only", "cam_id=5,file_id=7,", "id", "", "5"},
    {"case ignored", "Cam_ID=5,", "cam_id", "5", std::nullopt},
    {"escaped comma", "name=a%2cb,", "name", "a,b", "a%2cb"},
    {"no closing comma", "v=1", "v", "1", "1"},
    {"CR LF do not end a value", "a=5\r\nb=6,", "a", "5\r\nb=6", "5"},
    {"substring of a key", "media=12,len=34,", "en", "", "34"},
    {"empty value", "x=,", "x", "", ""},
    {"absent", "a=1,", "zz", "", std::nullopt},
    {"leading word is not a separator", "move ch=3,speed=40,", "ch", "", "3"},
    {"second field", "move ch=3,speed=40,", "speed", "40", "40"},
    {"first occurrence wins", "a=1,a=2,", "a", "1", "1"},
    {"key inside another key", "xa=1,a=2,", "a", "2", "1"},
    {"first of either case", "A=1,a=2,", "a", "1", "2"},
    {"value keeps its case", "k=VaLuE,", "K", "VaLuE", std::nullopt},
    {"value with equals sign", "u=a=b,", "u", "a=b", "a=b"},
    {"empty text", "", "a", "", std::nullopt},
};

class ReaderText : public ::testing::TestWithParam<TextCase> {};

TEST_P(ReaderText, CoreAgainstRecordingLibrary)
{
    const TextCase& c = GetParam();
    EXPECT_EQ(vh::param_get_text(c.text, c.key, ","), c.core) << c.why;
    // The optionals are compared whole, so an absent key and an empty value count as different
    // results.
    EXPECT_EQ(lib_text(c.text, c.key), c.lib) << c.why;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderText, ::testing::ValuesIn(kText));

struct IntCase {
    std::string text;
    int64_t core;
    int lib;
};

// The core wants the whole value to be a number, with leading blanks allowed, and otherwise gives
// 0; the library stops at the first character that doesn't fit. "12abc" is thus 0 against 12. Only
// the core reads hex, after $, x or 0x, and sixteen F digits fill all 64 bits and give -1. Past
// its range the core gives 0, while the library stays at the int limit: 4294967296 becomes
// INT_MAX.
const IntCase kInt[] = {
    {"v=-3,", -3, -3},
    {"v=12abc,", 0, 12},
    {"w=1,", 0, 0},
    {"v=,", 0, 0},
    {"v= 7,", 7, 7},
    {"v=7 ,", 0, 7},
    {"v=+5,", 5, 5},
    {"v=00012,", 12, 12},
    {"v=$1F,", 31, 0},
    {"v=0x1f,", 31, 0},
    {"v=x10,", 16, 0},
    {"v=-0X10,", -16, 0},
    {"v=$FFFFFFFFFFFFFFFF,", -1, 0},
    {"v=$1FFFFFFFFFFFFFFFF,", 0, 0},
    {"v=4294967296,", 4294967296LL, INT_MAX},
    {"v=9223372036854775807,", INT64_MAX, INT_MAX},
    {"v=9223372036854775808,", 0, INT_MAX},
    {"v=-9223372036854775808,", INT64_MIN, INT_MIN},
    {"v=1e3,", 0, 1},
    {"v=$,", 0, 0},
    {"v=-,", 0, 0},
    {"v=0x,", 0, 0},
    {"v=%2C5,", 0, 0},
    {"V=8,", 8, 0},
};

class ReaderInt : public ::testing::TestWithParam<IntCase> {};

TEST_P(ReaderInt, CoreAgainstRecordingLibrary)
{
    const IntCase& c = GetParam();
    // Every case asks for lower-case "v", so the "V=8," row finds a value in the core only.
    EXPECT_EQ(vh::param_get_int(c.text, "v"), c.core) << c.text;
    EXPECT_EQ(::param_get_int(c.text.c_str(), "v"), c.lib) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Cases, ReaderInt, ::testing::ValuesIn(kInt));

TEST(StrToIntDef, CallerDefaultOnlyWhenNotANumber)
{
    EXPECT_EQ(vh::str_to_int_def("abc", 42), 42);
    EXPECT_EQ(vh::str_to_int_def("", -1), -1);
    EXPECT_EQ(vh::str_to_int_def("  -12", 42), -12);
    // A valid zero must not be mistaken for a failed conversion, so the default 42 is not used.
    EXPECT_EQ(vh::str_to_int_def("0", 42), 0);
}

struct SetCase {
    std::string text, key, value, expect;
};

class ParamSet : public ::testing::TestWithParam<SetCase> {};

TEST_P(ParamSet, ReplacesOrPrepends)
{
    const SetCase& c = GetParam();
    // param_set edits its argument in place and the test parameter is const, so it works on a
    // copy.
    std::string t = c.text;
    vh::param_set(t, c.key, c.value);
    EXPECT_EQ(t, c.expect);
}

// The writer changes only the first field whose key matches exactly, and puts a new field in front
// when there is none. It minds case where the reader doesn't: setting "a" in "A=1," gives
// "a=2,A=1,", and as the new field comes first, a reader that ignores case finds the new value. A
// missing closing comma is added when the last field is replaced, as in "a=1" to "a=2,".
INSTANTIATE_TEST_SUITE_P(Cases, ParamSet,
                         ::testing::Values(SetCase{"x=1,a=5,y=2,", "a", "7", "x=1,a=7,y=2,"},
                                           SetCase{"a=1,", "c", "3", "c=3,a=1,"},
                                           SetCase{"A=1,", "a", "2", "a=2,A=1,"},  // respects case
                                           SetCase{"a=1", "a", "2", "a=2,"}, SetCase{"", "a", "1", "a=1,"},
                                           SetCase{"ba=1,a=2,", "a", "9", "ba=1,a=9,"},
                                           SetCase{"a=1,b=2", "b", "3", "a=1,b=3,"}, SetCase{"a=,", "a", "5", "a=5,"},
                                           SetCase{"a=1,", "a", "", "a=,"}, SetCase{"a=1,a=2,", "a", "3", "a=3,a=2,"}));

TEST(ParamSet, KeepsALongTailWhole)
{
    // The tail is far longer than any usual fixed buffer, so a writer that copied the rest through
    // one would cut it.
    std::string tail(700000, 'x');
    std::string t = "a=1," + tail + ",z=2,";
    vh::param_set(t, "a", "2");
    EXPECT_EQ(t, "a=2," + tail + ",z=2,");
}

TEST(ParamSet, WrittenValueReadsBack)
{
    std::string t = "x=1,";
    // A bare comma would end the field after "a". Escaped, the text holds "path=a%2Cb,", and the
    // reader turns it back into "a,b".
    vh::param_set(t, "path", vh::escape_commas("a,b"));
    EXPECT_EQ(vh::param_get_text(t, "PATH"), "a,b");
    EXPECT_EQ(vh::param_get_int(t, "x"), 1);
}

TEST(Escaping, Commas)
{
    EXPECT_EQ(vh::escape_commas("a,b,,"), "a%2Cb%2C%2C");
    EXPECT_EQ(vh::escape_commas(""), "");
    // Both cases of the hex digit are accepted, and an escape cut off at the end stays as it is.
    EXPECT_EQ(vh::unescape_commas("a%2cb%2Cc%2"), "a,b,c%2");
    // The first percent sign doesn't begin "%2C", so it is copied and the scan goes on at the next
    // character, where the escape is found.
    EXPECT_EQ(vh::unescape_commas("%%2C%2"), "%,%2");
    // Only commas are escaped, not percent signs, so a text that already holds "%2C" doesn't come
    // back unchanged: it comes back as a comma. The property that does hold is equality with the
    // text unescaped once.
    for (const char* s : {"", ",", "%2C", "x,%2c,y", "%"})
        EXPECT_EQ(vh::unescape_commas(vh::escape_commas(s)), vh::unescape_commas(s)) << s;
}

std::string lib_encode(const std::string& in)
{
    // At worst each byte turns into three characters, and one more is needed for the terminator.
    std::vector<char> out(in.size() * 3 + 1);
    size_t n = ::url_form_encode(in.c_str(), out.data(), out.size());
    return std::string(out.data(), n);
}

std::string lib_decode(const std::string& in)
{
    // Decoding never makes a text longer, so the input size and a terminator are enough.
    std::vector<char> out(in.size() + 1);
    size_t n = ::url_form_decode(in.c_str(), out.data(), out.size());
    return std::string(out.data(), n);
}

struct CodeCase {
    std::string in, core, lib;
};

class UrlEncode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(UrlEncode, CoreAgainstRecordingLibrary)
{
    const CodeCase& c = GetParam();
    EXPECT_EQ(vh::url_encode(c.in), c.core);
    EXPECT_EQ(lib_encode(c.in), c.lib);
}

// Both encoders turn a blank into a plus sign, leave the same punctuation alone and encode the
// tilde. They differ only in the hex digits, upper case in the core and lower case in the library,
// so compare encoded texts with that in mind.
INSTANTIATE_TEST_SUITE_P(Cases, UrlEncode,
                         ::testing::Values(CodeCase{"a b,c~", "a+b%2Cc%7E", "a+b%2cc%7e"},
                                           CodeCase{"\xC4", "%C4", "%c4"},
                                           CodeCase{"AZaz09!$'()*-._@", "AZaz09!$'()*-._@", "AZaz09!$'()*-._@"},
                                           CodeCase{"/+%\t:", "%2F%2B%25%09%3A", "%2f%2b%25%09%3a"},
                                           CodeCase{"", "", ""}));

TEST(UrlEncode, EveryByteRoundTrips)
{
    // Zero is among the 256 bytes, so the text has to travel as a std::string with its length and
    // not as a C string.
    std::string all;
    for (int b = 0; b < 256; ++b)
        all += static_cast<char>(b);
    std::string enc = vh::url_encode(all);
    // An encoded value can therefore be put into a comma-separated parameter string as it is.
    for (char c : enc)
        EXPECT_NE(c, ',');
    EXPECT_EQ(vh::url_decode(enc), all);
}

class UrlDecode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(UrlDecode, CoreAgainstRecordingLibrary)
{
    const CodeCase& c = GetParam();
    EXPECT_EQ(vh::url_decode(c.in), c.core);
    // The library takes a C string and would see an input with a zero byte only up to that byte.
    if (c.in.find('\0') == std::string::npos) {
        EXPECT_EQ(lib_decode(c.in), c.lib);
    }
}

// Only the core turns "%%" into one percent sign and reads %uXXXX, which it writes as UTF-8. A
// surrogate pair is joined: D83D and DE00 make U+1F600, four bytes. A surrogate on its own becomes
// U+FFFD, the bytes EF BF BD. Four characters after %u that are not all hex end the decoding, and
// the output so far is kept. A capital %U is no escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, UrlDecode,
    ::testing::Values(CodeCase{"a+b%2cc%%d%zz", "a b,c%d%zz", "a b,c%%d%zz"}, CodeCase{"%41%42%4a", "ABJ", "ABJ"},
                      CodeCase{"%u0041", "A", "%u0041"}, CodeCase{"%u00e9", "\xC3\xA9", "%u00e9"},
                      CodeCase{"%u4E2D!", "\xE4\xB8\xAD!", "%u4E2D!"}, CodeCase{"%u0000", "\0"s, "%u0000"},
                      CodeCase{"%uD83D%uDE00", "\xF0\x9F\x98\x80", "%uD83D%uDE00"},
                      CodeCase{"%uD83Dx", "\xEF\xBF\xBDx", "%uD83Dx"}, CodeCase{"%uDE00", "\xEF\xBF\xBD", "%uDE00"},
                      CodeCase{"%uD83D%u0041",
                               "\xEF\xBF\xBD"
                               "A",
                               "%uD83D%u0041"},
                      CodeCase{"ab%uZZZZcd", "ab", "ab%uZZZZcd"},  // malformed %u stops decoding
                      CodeCase{"ab%u12G4cd", "ab", "ab%u12G4cd"},
                      CodeCase{"%uD83D%uZZZZ", "\xEF\xBF\xBD", "%uD83D%uZZZZ"},
                      CodeCase{"%U0041", "%U0041", "%U0041"}));

// Every way a text can end inside an escape; nothing past the input is read
// (the inputs live in exactly sized heap blocks, so AddressSanitizer would see).
struct TailCase {
    // Both strings are given in full, as a cut-off escape can leave part of itself in the output.
    std::string in, out;
};

class UrlDecodeTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(UrlDecodeTail, CopiedOrDecodedWithoutOverread)
{
    const TailCase& c = GetParam();
    // The copy has no terminator after the last byte, unlike a std::string, so reading one byte
    // too far leaves the block.
    std::vector<char> exact(c.in.begin(), c.in.end());
    EXPECT_EQ(vh::url_decode(std::string_view(exact.data(), exact.size())), c.out);
}

// Too short and malformed are different cases. "x%u123" ends before the fourth digit and is copied
// whole, while "x%u123z" has four characters with a bad one among them and stops after "x". The
// same holds behind a high surrogate: "%uD83D%uDE0" gives U+FFFD and then the unfinished escape as
// text.
INSTANTIATE_TEST_SUITE_P(Cases, UrlDecodeTail,
                         ::testing::Values(TailCase{"x%", "x%"}, TailCase{"x%4", "x%4"}, TailCase{"x%z", "x%z"},
                                           TailCase{"x%%", "x%"}, TailCase{"x%41", "xA"}, TailCase{"x%zz", "x%zz"},
                                           TailCase{"x%u", "x%u"}, TailCase{"x%u1", "x%u1"}, TailCase{"x%u12", "x%u12"},
                                           TailCase{"x%u123", "x%u123"}, TailCase{"x%u1234", "x\xE1\x88\xB4"},
                                           TailCase{"x%u123z", "x"}, TailCase{"x+", "x "},
                                           TailCase{"%uD83D", "\xEF\xBF\xBD"}, TailCase{"%uD83D%", "\xEF\xBF\xBD%"},
                                           TailCase{"%uD83D%u", "\xEF\xBF\xBD%u"},
                                           TailCase{"%uD83D%uDE0", "\xEF\xBF\xBD%uDE0"}, TailCase{"", ""}));

TEST(UrlDecodeTail, EveryPrefixOfEscapeHeavyTexts)
{
    const char* texts[] = {"%u4E2D%uD83D%uDE00%41%%+%zz%u", "a%2c%U0041%uFFFF%u00", "%%%%u%u%u%"};
    for (const char* t : texts) {
        std::string s(t);
        // Runs from the empty prefix up to the full text, so each escape gets cut at every
        // position.
        for (size_t n = 0; n <= s.size(); ++n) {
            std::vector<char> exact(s.begin(), s.begin() + static_cast<long>(n));
            std::string out = vh::url_decode(std::string_view(exact.data(), exact.size()));
            // Six characters of %uXXXX give at most three UTF-8 bytes, and a surrogate pair turns
            // twelve characters into four bytes.
            EXPECT_LE(out.size(), n) << s.substr(0, n);  // decoding never lengthens
        }
    }
}

// ---- text helpers ----

struct ReplaceCase {
    std::string text, old, repl, expect;
};

class ReplaceText : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceText, CaseInsensitive)
{
    const ReplaceCase& c = GetParam();
    EXPECT_EQ(vh::replace_text(c.text, c.old, c.repl), c.expect);
}

// Replaced text is not searched again: "aaaa" with "aa" to "a" becomes "aa", not "a". An empty
// search text changes nothing, which also rules out an endless loop.
INSTANTIATE_TEST_SUITE_P(Cases, ReplaceText,
                         ::testing::Values(ReplaceCase{"aXbxc", "x", "--", "a--b--c"}, ReplaceCase{"", "x", "y", ""},
                                           ReplaceCase{"abc", "", "y", "abc"}, ReplaceCase{"aaaa", "aa", "a", "aa"},
                                           ReplaceCase{"Hello World", "WORLD", "there", "Hello there"},
                                           ReplaceCase{"abc", "abcd", "x", "abc"}));

TEST(SplitFirst, TokenAndRest)
{
    // The separator is matched as a whole string. Without a match, or with an empty separator, the
    // whole text is the token and nothing is left over.
    struct {
        std::string text, sep, token, rest;
    } cases[] = {
        {"popo", " ", "popo", ""},
        {"setd i=1,n=x,", " ", "setd", "i=1,n=x,"},
        {"a\r\nb\r\n", "\r\n", "a", "b\r\n"},
        {"", ",", "", ""},
        {",x", ",", "", "x"},
        {"abc", "", "abc", ""},
    };
    for (auto& c : cases) {
        // split_first takes the token and its separator off the front of its argument, so the text
        // is copied and the remainder checked afterwards.
        std::string t = c.text;
        EXPECT_EQ(vh::split_first(t, c.sep), c.token) << c.text;
        EXPECT_EQ(t, c.rest) << c.text;
    }
}

TEST(SplitToList, PiecesAtEverySeparator)
{
    // A separator closes the piece before it and doesn't open a new one at the end: "a,b," gives
    // two pieces, "," gives one empty piece and an empty text gives none.
    struct {
        std::string text, sep;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a,,b", ",", {"a", "", "b"}},
        {"a,b,", ",", {"a", "b"}},
        {",", ",", {""}},
        {",,", ",", {"", ""}},
        {"", ",", {}},
        {"a;b", ";x", {"a", "b"}},  // only the first character counts
        {"a,b", "", {"a,b"}},
    };
    for (auto& c : cases) {
        // The old entry must be gone afterwards, which shows that the list is replaced and not
        // added to.
        std::vector<std::string> list = {"stale"};
        EXPECT_EQ(vh::split_to_list(c.text, c.sep, &list), 0);
        EXPECT_EQ(list, c.pieces) << c.text;
    }
    // A null list is accepted and the result is still 0.
    EXPECT_EQ(vh::split_to_list("a,b", ",", nullptr), 0);
}

TEST(RandomDigits, NeverNineAndRightLength)
{
    std::set<char> seen;
    for (int round = 0; round < 200; ++round) {
        std::string d = vh::random_digits(4);
        ASSERT_EQ(d.size(), 4u);
        for (char c : d) {
            EXPECT_GE(c, '0');
            EXPECT_LE(c, '8');
            seen.insert(c);
        }
    }
    // 200 rounds of 4 digits. The loop above has ruled out anything but 0 to 8, so nine different
    // characters mean that each of them came up.
    EXPECT_EQ(seen.size(), 9u);  // 800 draws cover all nine digits
    EXPECT_EQ(vh::random_digits(0), "");
    EXPECT_EQ(vh::random_digits(-3), "");
}

TEST(Lists, TextAndPairMembership)
{
    std::vector<std::string> names = {"Alpha", "beta"};
    EXPECT_TRUE(vh::text_in_list("ALPHA", names));
    EXPECT_TRUE(vh::text_in_list("Beta", names));
    // Membership needs the whole text to match: a prefix of "Alpha" is not enough.
    EXPECT_FALSE(vh::text_in_list("alph", names));
    EXPECT_FALSE(vh::text_in_list("x", {}));
    std::vector<std::pair<int32_t, int32_t>> pairs = {{1, 2}, {3, 4}};
    EXPECT_TRUE(vh::pair_in_list(pairs, 3, 4));
    // The order within a pair counts, so (2, 1) doesn't match (1, 2).
    EXPECT_FALSE(vh::pair_in_list(pairs, 2, 1));
    EXPECT_EQ(vh::last_char("abc"), 'c');
    // An empty text has no last character and gives a zero byte, which callers can compare without
    // a length check.
    EXPECT_EQ(vh::last_char(""), '\0');
}

struct BytesCase {
    std::string pattern, buf;
    // length is the end of the searchable bytes counted from the start of buf, not from start, and
    // the result is counted from the start of buf as well. Searching "abcdab" for "ab" with start
    // 1 and length 6 gives 4.
    int32_t start, length, expect;
};

class FindBytes : public ::testing::TestWithParam<BytesCase> {};

TEST_P(FindBytes, OffsetOrMinusOne)
{
    const BytesCase& c = GetParam();
    EXPECT_EQ(vh::find_bytes(c.pattern.data(), static_cast<int32_t>(c.pattern.size()), c.buf.data(), c.start, c.length),
              c.expect);
}

// A match has to fit whole between start and length: "ef" at offset 4 is found with length 6 but
// not with 5. An empty pattern, a negative start and a pattern longer than the range all give -1.
INSTANTIATE_TEST_SUITE_P(Cases, FindBytes,
                         ::testing::Values(BytesCase{"cd", "abcdef", 0, 6, 2},
                                           BytesCase{"ef", "abcdef", 0, 6, 4},   // ends exactly at length
                                           BytesCase{"ef", "abcdef", 0, 5, -1},  // would pass length
                                           BytesCase{"ab", "abcdef", 6, 6, -1},  // start == length
                                           BytesCase{"ab", "abcdab", 1, 6, 4}, BytesCase{"", "abc", 0, 3, -1},
                                           BytesCase{"a", "abc", 0, 0, -1}, BytesCase{"a", "abc", -1, 3, -1},
                                           BytesCase{"bc", "abc", 2, 3, -1},  // start + pattern > length
                                           BytesCase{"abcd", "abc", 0, 3, -1}));

TEST(FindBytes, MissingBuffers)
{
    // A missing pattern or buffer gives the same -1 as a search without a match, even though the
    // sizes claim one byte.
    EXPECT_EQ(vh::find_bytes(nullptr, 1, "a", 0, 1), -1);
    EXPECT_EQ(vh::find_bytes("a", 1, nullptr, 0, 1), -1);
}

}  // namespace
