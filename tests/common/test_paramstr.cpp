/*
 * Pins down how values are read out of "key=value," text and how text is URL-encoded and decoded.
 * Tables of rows drive the text and integer lookups, while single tests cover doubles, null input
 * and full buffers. The text lookup tells an absent key from an empty value; the integer one gives
 * 0 for both.
 */
#include "paramstr.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

struct TextCase {
    const char *text;
    const char *key;
    const char *expected; // nullptr: absent
};

class ParamGetText : public testing::TestWithParam<TextCase> {};

TEST_P(ParamGetText, FindsFirstOccurrenceOfKeyAndEquals)
{
    const TextCase &c = GetParam();
    char out[64];
    // The sentinel shows that a failed lookup leaves the caller's buffer alone.
    std::strcpy(out, "untouched");
    const char *r = param_get_text(c.text, c.key, ',', out, sizeof out);
    if (c.expected) {
        // Success returns the caller's own buffer, not a pointer into the text.
        ASSERT_EQ(r, out);
        EXPECT_STREQ(out, c.expected);
    } else {
        EXPECT_EQ(r, nullptr);
        EXPECT_STREQ(out, "untouched");
    }
}

// The key is matched as bare text before an equals sign, not as a whole word: "en" hits inside
// "len=34", and "id" takes 3 from "file_id=3" before "id=9" is reached.
INSTANTIATE_TEST_SUITE_P(Cases, ParamGetText,
                         testing::Values(TextCase{"media=12,len=34,", "len", "34"},
                                         TextCase{"media=12,len=34,", "en", "34"}, // substring match
                                         TextCase{"media=12,len=34,", "xyz", nullptr},
                                         TextCase{"set_conv=105,", "conv", "105"},
                                         TextCase{"file_id=3,id=9,", "id", "3"}, // first occurrence wins
                                         TextCase{"a=5\r\nb=6,", "a", "5"},      // CR ends a value
                                         TextCase{"a=5\nb=6,", "a", "5"},
                                         TextCase{"speed=,", "speed", ""},          // present but empty
                                         TextCase{"move ch=2,speed=7,", "ch", "2"}, // leading word is ignored
                                         TextCase{"speed", "speed", nullptr},       // no "="
                                         TextCase{"x=1", "x", "1"},                 // missing final comma
                                         TextCase{"", "x", nullptr}));

TEST(ParamGetText, TruncatesToOutputCapacity)
{
    // Room for three characters and the terminator; a cut value still counts as found.
    char out[4];
    ASSERT_NE(param_get_text("k=abcdef,", "k", ',', out, sizeof out), nullptr);
    EXPECT_STREQ(out, "abc");
}

TEST(ParamGetText, NullInputsAreAbsent)
{
    char out[8] = "x";
    EXPECT_EQ(param_get_text(nullptr, "k", ',', out, sizeof out), nullptr);
    EXPECT_EQ(param_get_text("k=1,", nullptr, ',', out, sizeof out), nullptr);
}

struct IntCase {
    const char *text;
    const char *key;
    int expected;
};

class ParamGetInt : public testing::TestWithParam<IntCase> {};

TEST_P(ParamGetInt, ConvertsLikeTheCLibrary)
{
    EXPECT_EQ(param_get_int(GetParam().text, GetParam().key), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParamGetInt,
                         testing::Values(IntCase{"speed=-2,", "speed", -2}, IntCase{"speed=,", "speed", 0},
                                         IntCase{"other=5,", "speed", 0}, IntCase{"speed=  +17x,", "speed", 17},
                                         IntCase{"speed=abc,", "speed", 0}, IntCase{"n=99999999999,", "n", INT_MAX},
                                         IntCase{"n=-99999999999,", "n", INT_MIN}, IntCase{"pos=12.9,", "pos", 12}));

TEST(ParamGetDouble, ReadsDecimalNumbers)
{
    EXPECT_DOUBLE_EQ(param_get_double("pos=99.999,", "pos"), 99.999);
    EXPECT_DOUBLE_EQ(param_get_double("pos=abc,", "pos"), 0.0);
    EXPECT_DOUBLE_EQ(param_get_double("x=1,", "pos"), 0.0);
}

TEST(UrlForm, DecodesPlusAndHexEscapes)
{
    char out[1024];
    url_form_decode("C%3A%5Crec%5C110601-080000-090000-1000f.h264", out, sizeof out);
    EXPECT_STREQ(out, "C:\\rec\\110601-080000-090000-1000f.h264");
    // "%zz" has no hex digits and "%4" ends one digit short, so both stay, while lowercase "%2c"
    // still becomes a comma.
    url_form_decode("a+b%2cc%zz%4", out, sizeof out); // bad escapes are copied
    EXPECT_STREQ(out, "a b,c%zz%4");
}

TEST(UrlForm, EncodeKeepsTheSafeSetAndRoundTrips)
{
    const char *path = "/media/disk/rec, day 1/110601-080000-090000-1000p.h264~\xC4";
    char enc[1024], dec[1024];
    url_form_encode(path, enc, sizeof enc);
    EXPECT_STREQ(enc, "%2fmedia%2fdisk%2frec%2c+day+1%2f110601-080000-090000-1000p.h264%7e%c4");
    // A bare comma would end the value early once the path stands in a "key=value," text.
    EXPECT_EQ(std::strchr(enc, ','), nullptr);
    url_form_decode(enc, dec, sizeof dec);
    EXPECT_STREQ(dec, path);
}

TEST(UrlForm, NeverSplitsAnEscapeAtTheBufferEnd)
{
    char out[5];
    // "ab" takes 2 of the 5 bytes and "%2c" needs 3 more, which leaves none for the terminator, so
    // output stops after 2.
    EXPECT_EQ(url_form_encode("ab,c", out, sizeof out), 2u);
    EXPECT_STREQ(out, "ab");
}

} // namespace
