// The map window's start-up words: command-line split, parameter checks and
// the name of the instance lock.
#include "command_line.h"

#include <gtest/gtest.h>

namespace {

using Words = std::vector<std::string>;

// One row: the raw text and the exact list it must split into. The lists are compared whole, so
// the order, the count and any empty word matter.
struct Split_case {
    const char *text;
    Words words;
};

TEST(SplitCommandLine, Table)
{
    // A run of blanks, tabs or line ends separates words. A quote switches separation off or on,
    // is dropped and does not end a word itself: in dor"va eng"lish the blank falls inside quotes,
    // giving the single word "dorva english". A pair of quotes standing alone still makes an empty
    // word, while a""b gains nothing from it. An unclosed quote runs to the end of the text and
    // keeps both its blanks.
    const Split_case cases[] = {
        {" dorva english 19931", {"dorva", "english", "19931"}},
        {"dorva\tenglish\r\n19931  ", {"dorva", "english", "19931"}},
        {"", {}},
        {"   \t ", {}},
        {"dorva english", {"dorva", "english"}},
        {"dorva english 19931 extra", {"dorva", "english", "19931", "extra"}},
        {"\"dor va\" english 19931", {"dor va", "english", "19931"}},
        {"dor\"va eng\"lish 19931", {"dorva english", "19931"}},
        {"\"dorva english 19931\"", {"dorva english 19931"}},
        {"a\"\"b c", {"ab", "c"}},
        {"\"\" english 1", {"", "english", "1"}},
        {"\"unterminated  word", {"unterminated  word"}},
        {"x\"y\"z", {"xyz"}},
    };
    for (const Split_case &c : cases)
        EXPECT_EQ(geoview::split_command_line(c.text), c.words) << "text: " << c.text;
}

TEST(SplitCommandLine, JoinedArgumentsSplitBack)
{
    // Apart from the plain first row, each list has a word that joining with bare blanks would
    // break or lose: one with a blank, an empty one, one with a tab or a line feed.
    const Words args[] = {
        {"dorva", "english", "19931"},
        {"my name", "chinese", "1"},
        {"", "english", "2"},
        {"tab\there", "line\nfeed", "3"},
    };
    for (const Words &a : args)
        EXPECT_EQ(geoview::split_command_line(geoview::join_command_line(a)), a);
    // Quote characters never survive, as in a typed command line.
    EXPECT_EQ(geoview::split_command_line(geoview::join_command_line({"do\"rva", "english", "1"})),
              (Words{"dorva", "english", "1"}));
}

// The expected port is compared only when ok is true; the 0 in refused rows is a filler.
struct Param_case {
    Words words;
    bool ok;
    int port;
};

TEST(StartParams, Table)
{
    // The port is read up to the first character that is not a digit, so "0x10" stops at the x and
    // gives 0. The range check has to cope with numbers of any length: the row of twenty nines
    // does not fit even in 64 bits.
    const Param_case cases[] = {
        {{"dorva", "english", "19931"}, true, 19931},
        {{"dorva", "chinese", "19931"}, true, 19931},
        {{"x", "english", "0"}, true, 0},
        {{"x", "english", "abc"}, true, 0},      // no digits gives 0
        {{"x", "english", "  42xyz"}, true, 42}, // leading number counts
        {{"x", "english", "0x10"}, true, 0},     // decimal only
        {{"x", "english", "65535"}, true, 65535},
        {{"x", "english", "65536"}, false, 0}, // would wrap to another port
        {{"x", "english", "-1"}, false, 0},
        {{"x", "english", "99999999999999999999"}, false, 0},
        {{"dorva", "english"}, false, 0},
        {{"dorva", "english", "19931", "extra"}, false, 0},
        {{}, false, 0},
        {{"x", "", "1"}, false, 0},
        {{"x", "../english", "1"}, false, 0}, // the language word is part of a path
        {{"x", "en glish", "1"}, false, 0},
        {{"x", "english.html", "1"}, false, 0},
    };
    for (const Param_case &c : cases) {
        std::string error;
        const auto params = geoview::parse_start_params(c.words, &error);
        // ASSERT rather than EXPECT: a wrongly accepted empty list would otherwise reach words[0]
        // below.
        ASSERT_EQ(params.has_value(), c.ok) << ::testing::PrintToString(c.words);
        if (params) {
            EXPECT_EQ(params->instance, c.words[0]);
            EXPECT_EQ(params->language, c.words[1]);
            EXPECT_EQ(params->port, c.port);
        } else {
            // The string is new for each row, so a message here can only come from this refusal.
            EXPECT_FALSE(error.empty());
        }
    }
}

// Words 4 and 5: where the map answers the player that started it, and the
// token the player takes.
TEST(StartParams, AnswerPortAndToken)
{
    const std::string token = "9f0c1a2b3c4d5e6f9f0c1a2b3c4d5e6f";
    // The answer port is read more strictly than the third word: 0, a leading blank and trailing
    // letters are all refused, where "  42xyz" as the third word gives 42. A token has 1 to 64
    // characters. Both limits are tested from each side.
    struct Case {
        std::vector<std::string> words;
        bool ok;
        int answer_port;
    } const cases[] = {
        {{"dorva", "english", "19931", "40213", token}, true, 40213},
        {{"dorva", "english", "19931", "1", "a"}, true, 1},
        {{"dorva", "english", "19931", "65535", std::string(64, 'z')}, true, 65535},
        {{"dorva", "english", "19931", "40213"}, false, 0},    // four words
        {{"dorva", "english", "19931", "0", token}, false, 0}, // no port
        {{"dorva", "english", "19931", "65536", token}, false, 0},
        {{"dorva", "english", "19931", "4021x", token}, false, 0}, // digits only
        {{"dorva", "english", "19931", " 4021", token}, false, 0},
        {{"dorva", "english", "19931", "40213", ""}, false, 0}, // empty token
        {{"dorva", "english", "19931", "40213", std::string(65, 'z')}, false, 0},
        {{"dorva", "english", "19931", "40213", "to,ken"}, false, 0}, // would end its field
        {{"dorva", "english", "19931", "40213", "tok en"}, false, 0},
        {{"dorva", "english", "19931", "40213", token, "x"}, false, 0}, // six words
    };
    for (const Case &c : cases) {
        std::string error;
        const auto params = geoview::parse_start_params(c.words, &error);
        ASSERT_EQ(params.has_value(), c.ok) << ::testing::PrintToString(c.words);
        if (params) {
            EXPECT_EQ(params->answer_port, c.answer_port);
            // Accepted rows have five words, so index 4 exists.
            EXPECT_EQ(params->token, c.words[4]);
            EXPECT_EQ(params->port, 19931);
        } else {
            EXPECT_FALSE(error.empty());
        }
    }
    // Three words: no answers.
    const auto three = geoview::parse_start_params({"dorva", "english", "19931"}, nullptr);
    // Stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(three);
    // Port 0 can stand for "no answers" because the five-word form refuses it.
    EXPECT_EQ(three->answer_port, 0);
    EXPECT_TRUE(three->token.empty());
}

TEST(LockFileName, OnlySafeCharactersReachTheFileName)
{
    EXPECT_EQ(geoview::lock_file_name("dorva"), "dorva.lock");
    EXPECT_EQ(geoview::lock_file_name("Car-7_b"), "Car-7_b.lock");
    // Replacement is one for one: the two dots and the slash become three underscores, then the
    // second slash and the blank one each.
    EXPECT_EQ(geoview::lock_file_name("../etc/x y"), "___etc_x_y.lock");
    // Bytes are replaced, not characters: this one character takes three bytes in UTF-8 and leaves
    // three underscores.
    EXPECT_EQ(geoview::lock_file_name("\xe4\xbd\xa0"), "___.lock");
    EXPECT_EQ(geoview::lock_file_name(""), ".lock");
}

} // namespace
