// The text wire formats: address list, Base64, the scrambler (against fixed
// vectors and a reference written here bit by bit), the greeting handshake and
// the line splitter of the command protocol.
#include "wire_text.h"

#include "ex_funcs.h"
#include "ext_mem.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using vh::TAddress;
using vh::TAddress_List;

// ---- address list ----

TEST(AddressList, WalksTheEntriesRoundRobinAcrossActivations)
{
    TAddress_List list;
    list.SetAddressList("a:6000;b|c:7000");
    // Both ';' and '|' separate entries here, and "b" has no port, so it gets the default 211. The
    // fourth entry wanted is the first one again, which shows the wrap.
    const std::vector<std::pair<std::string, int32_t>> want = {{"a", 6000}, {"b", 211}, {"c", 7000}, {"a", 6000}};
    for (const auto& [host, port] : want) {
        TAddress a;
        ASSERT_TRUE(list.Next(a));
        EXPECT_EQ(a.host, host);
        EXPECT_EQ(a.port, port);
    }
}

TEST(AddressList, EntryTable)
{
    struct Case {
        const char* entry;
        const char* host;
        int32_t port;
    };
    // The port counts only if everything after the first colon is a number that fits; otherwise
    // the default 211 is used. So "80x", "5:6" and 99999999999 all fall back, while "0x10" is read
    // as hexadecimal 16 and blanks around host and port are trimmed.
    const Case cases[] = {
        {"host", "host", 211},
        {"host:", "host", 211},
        {"host:80x", "host", 211},
        {"host:8000", "host", 8000},
        {" host : 8000 ", "host", 8000},
        {"host:0x10", "host", 16},
        {"10.0.0.1:5:6", "10.0.0.1", 211},
        {"h:99999999999", "h", 211},
    };
    for (const auto& c : cases) {
        const TAddress a = vh::parse_address_entry(c.entry);
        EXPECT_EQ(a.host, c.host) << c.entry;
        EXPECT_EQ(a.port, c.port) << c.entry;
    }
}

TEST(AddressList, BlankEntriesAreSkippedAndABlankListChangesNothing)
{
    TAddress_List list;
    // The separators cut this into six pieces: " ", "x:1", "", " ", "" and "y ". Only two hold
    // text, so the third Next below is back at x.
    list.SetAddressList(" ,x:1,, ;|y ");
    TAddress a;
    ASSERT_TRUE(list.Next(a));
    EXPECT_EQ(a.host, "x");
    ASSERT_TRUE(list.Next(a));
    EXPECT_EQ(a.host, "y");
    ASSERT_TRUE(list.Next(a));
    EXPECT_EQ(a.host, "x");

    for (const char* blank : {"", " ", ",;|", " , ; | "}) {
        TAddress keep{"kept", 42};
        list.SetAddressList(blank);
        // Next returns false on a list without entries and must leave its argument untouched, so a
        // caller keeps the address it already had.
        EXPECT_FALSE(list.Next(keep)) << '"' << blank << '"';
        EXPECT_EQ(keep.host, "kept");
        EXPECT_EQ(keep.port, 42);
    }
}

// A new list (a redirect) starts at its first entry, whatever the old
// list's index was; within one list the index wraps past the end.
TEST(AddressList, ANewListStartsAtItsFirstEntry)
{
    struct Case {
        int taken_before;  // entries taken from "a,b,c" first
        const char* list;
        std::vector<std::string> hosts;  // taken from the new list, in order
    };
    const Case cases[] = {
        {0, "p,q", {"p", "q", "p"}},   {1, "p,q", {"p", "q", "p"}},
        {2, "p;q", {"p", "q"}},        {3, "p,q,r,s", {"p", "q", "r", "s", "p"}},
        {1, " ;p|q", {"p", "q", "p"}}, {2, "a,b,c", {"a", "b"}},  // the same text again is a new list too
    };
    for (const auto& c : cases) {
        TAddress_List list;
        list.SetAddressList("a,b,c");
        TAddress a;
        for (int i = 0; i < c.taken_before; ++i)
            list.Next(a);
        list.SetAddressList(c.list);
        std::vector<std::string> got;
        for (size_t i = 0; i < c.hosts.size(); ++i) {
            EXPECT_TRUE(list.Next(a));
            got.push_back(a.host);
        }
        EXPECT_EQ(got, c.hosts) << c.list << " after " << c.taken_before;
    }
}

// ---- masking ----

// Every field the readers would take for the key, whatever its case, is
// masked; fields that only contain the key's letters are left.
TEST(MaskParamValue, MasksTheKeyAsTheReadersFindIt)
{
    struct Case {
        const char* params;
        const char* masked;
    };
    const Case cases[] = {
        {"s=a:1,k=SECRET,ch_id=3,", "s=a:1,k=***,ch_id=3,"},
        {"s=a:1,K=SECRET,ch_id=3,", "s=a:1,K=***,ch_id=3,"},
        {"K=SECRET", "K=***"},
        {"k=,s=1", "k=***,s=1"},
        {"k=A,K=B,", "k=***,K=***,"},
        {"sk=1,ks=2,k,kk=3,s=k=4", "sk=1,ks=2,k,kk=3,s=k=4"},
        {"k=a%2Cb,x=1", "k=***,x=1"},
        {"", ""},
        {",,", ",,"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(vh::mask_param_value(c.params, vh::kStreamKeyParam), c.masked) << c.params;
        // What the masked text still gives the reader is the mask.
        if (!vh::param_get_text(c.params, "k").empty())
            EXPECT_EQ(vh::param_get_text(vh::mask_param_value(c.params, "k"), "k"), "***") << c.params;
    }
}

// ---- Base64 ----

TEST(Base64, StandardVectorsBothWays)
{
    // The lengths 0 to 6 cover each padding case twice. In the last entry the s suffix keeps the
    // embedded zero byte, which a conversion from a plain C string would cut off.
    const std::pair<std::string, std::string> v[] = {{"", ""},
                                                     {"f", "Zg=="},
                                                     {"fo", "Zm8="},
                                                     {"foo", "Zm9v"},
                                                     {"foob", "Zm9vYg=="},
                                                     {"fooba", "Zm9vYmE="},
                                                     {"foobar", "Zm9vYmFy"},
                                                     {"\xff\xfe\x00"s, "//4A"}};
    for (const auto& [plain, b64] : v) {
        EXPECT_EQ(vh::base64_encode(plain), b64);
        EXPECT_EQ(vh::base64_decode_lenient(b64), plain);
    }
}

TEST(Base64, LenientDecodeSkipsForeignCharactersAndShortGroups)
{
    EXPECT_EQ(vh::base64_decode_lenient("Zm9v\r\nYmFy"), "foobar");
    // Foreign characters are dropped before the grouping, so the four digits "Zm9v" still form one
    // group, and the surplus '=' signs add nothing.
    EXPECT_EQ(vh::base64_decode_lenient("Z m*9v=="), "foo");
    EXPECT_EQ(vh::base64_decode_lenient("Zg"), "f");       // two characters: one byte
    EXPECT_EQ(vh::base64_decode_lenient("Zm8"), "fo");     // three: two bytes
    EXPECT_EQ(vh::base64_decode_lenient("Zm9vY"), "foo");  // a lone character: nothing
    // 0x80 is negative where char is signed, so a table lookup has to go through an unsigned value
    // for this input to be skipped like the others.
    EXPECT_EQ(vh::base64_decode_lenient("==\x80!"), "");
}

// ---- scrambler ----

// The algorithm in its own words: body = s, transformed bytes, s; Base64 by
// walking the bits of the body six at a time.
std::string reference_scramble(const std::string& plain, const std::string& key, const std::string& salt)
{
    // The salt is two hexadecimal digits, so "37" is the byte 0x37 and not 37. std::stoi throws on
    // text it cannot read, so this reference is only for well-formed salts.
    const int s = std::stoi(salt, nullptr, 16);
    std::vector<int> body{s};
    for (size_t pos = 1; pos <= plain.size(); ++pos) {
        const int old_byte = static_cast<unsigned char>(plain[pos - 1]);
        // Positions count from 1, so the first byte takes the second key character, and key[0]
        // comes up when pos reaches the key length. For "popo" under "1234" the fourth byte uses 4
        // % 4 = 0: 0x6F ^ '1' ^ 0 ^ 4 = 0x5A. The key must not be empty here, because of the
        // modulo.
        const int key_byte = static_cast<unsigned char>(key[pos % key.size()]);
        // The position is cut to one byte, so it starts again at 0 on the 256th character. Texts
        // longer than that are needed to test the wrap.
        body.push_back(old_byte ^ key_byte ^ s ^ static_cast<int>(pos % 256));
    }
    body.push_back(s);
    std::vector<int> bits;
    for (int b : body)
        for (int k = 7; k >= 0; --k)
            bits.push_back(b >> k & 1);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = salt;
    for (size_t i = 0; i < bits.size(); i += 6) {
        int v = 0;
        // Bits past the end of the body count as zero, which fills up the last digit when the body
        // is not a multiple of three bytes.
        for (size_t k = i; k < i + 6; ++k)
            v = v << 1 | (k < bits.size() ? bits[k] : 0);
        out += alphabet[static_cast<size_t>(v)];
    }
    // The two salt characters stand in front of the Base64 text and are left out of the padding
    // count. The three-byte body of "A" gives four digits and needs no padding.
    while ((out.size() - 2) % 4 != 0)
        out += '=';
    return out;
}

TEST(Scrambler, FixedVectors)
{
    struct Case {
        std::string plain, key, salt, scrambled;
    };
    // "A" under "12", salt "37": 0x41 ^ '2' ^ 0x37 ^ 1 = 0x45; body 37 45 37.
    const Case cases[] = {
        {"A", "12", "37", "37N0U3"},
        // popo under 1234, salt 00: 43 5E 47 5A between two zero bytes.
        {"popo", "1234", "00", "00AENeR1oA"},
        {"crypt_enabled 0815", "hello", "88", "88iI+UnpORtIaCj4iKjY3J38XEw4g="},
        {"cli_lg u=adm,p=x,", "4861", "52", "52UggKCT0DBUQbXg8MB0saUQ5XUg=="},
        {"\xfa\xfb\xfc\xfd\xfe\xff\n\x00"s, "k", "08", "08CJianJqYmm5rCA=="},
    };
    // The reference is checked against the same fixed vectors as the library, so that the random
    // test below may rely on it.
    for (const auto& c : cases) {
        EXPECT_EQ(vh::scramble_text_salted(c.plain, c.key, c.salt), c.scrambled) << c.plain;
        EXPECT_EQ(reference_scramble(c.plain, c.key, c.salt), c.scrambled) << c.plain;
        EXPECT_EQ(vh::unscramble_text(c.scrambled, c.key), c.plain) << c.plain;
    }
}

TEST(Scrambler, MatchesTheReferenceOnRandomTextsKeysAndSalts)
{
    // The fixed seed repeats the same sequence on each run, so the round number in a failure
    // message is enough to find the case again.
    std::mt19937 gen(11);
    // Lengths up to 300 carry the position past 256, where it wraps. Keys have at least one byte
    // because the reference divides by the key length. The digits 0 to 8 are the ones
    // scramble_text itself draws for its salts.
    std::uniform_int_distribution<int> byte(0, 255), len(0, 300), klen(1, 9), digit(0, 8);
    for (int round = 0; round < 300; ++round) {
        std::string plain(static_cast<size_t>(len(gen)), '\0'), key(static_cast<size_t>(klen(gen)), '\0');
        for (auto& c : plain)
            c = static_cast<char>(byte(gen));
        for (auto& c : key)
            c = static_cast<char>(byte(gen));
        const std::string salt{static_cast<char>('0' + digit(gen)), static_cast<char>('0' + digit(gen))};
        const std::string got = vh::scramble_text_salted(plain, key, salt);
        ASSERT_EQ(got, reference_scramble(plain, key, salt)) << round;
        ASSERT_EQ(vh::unscramble_text(got, key), plain) << round;
    }
}

TEST(Scrambler, RandomSaltIsTwoDigitsZeroToEightAndTheRestBase64)
{
    for (int i = 0; i < 200; ++i) {
        // This overload draws its own salt, so the checks are repeated for many draws. They look
        // at the form and the way back, since the exact text differs from call to call.
        const std::string t = vh::scramble_text("0123456789", "5432");
        ASSERT_EQ(t.size(), 2u + 16u);  // 12-byte body: 16 Base64 characters
        EXPECT_TRUE(t[0] >= '0' && t[0] <= '8' && t[1] >= '0' && t[1] <= '8') << t;
        EXPECT_EQ(t.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=", 2),
                  std::string::npos);
        EXPECT_EQ(vh::unscramble_text(t, "5432"), "0123456789");
    }
}

TEST(Scrambler, UnscrambleEdgeCases)
{
    struct Case {
        const char* why;
        std::string text;
        std::string want;
    };
    const std::string good = vh::scramble_text_salted("hello", "77", "34");
    std::string wrong_salt = good;
    wrong_salt[1] = '5';  // salt 0x35 while the body starts with 0x34
    // The body has to start with the byte that the clear salt names, and its last byte is taken
    // off before the rest is unscrambled. A rejected text and a valid empty one both come back as
    // an empty string, so a caller cannot tell them apart by the result.
    const Case cases[] = {
        {"well formed", good, "hello"},
        {"body starts with another byte", wrong_salt, ""},
        {"empty", "", ""},
        {"salt only", "34", ""},
        {"one-byte body", "34" + vh::base64_encode("\x34"), ""},
        {"two bytes, salt twice: empty plain", "34" + vh::base64_encode("\x34\x34"), ""},
        {"one byte left other than the salt", "34" + vh::base64_encode("\x34\x35"), ""},
        {"last byte not compared when more are left", "34" + vh::base64_encode("\x34xyz"),
         [] {
             // The final 'z' is dropped although it is not the salt, which leaves "xy". Scrambling
             // is an XOR and so its own inverse, which is why scramble_bytes can produce the
             // expected plain text.
             std::string p = "xy";
             vh::scramble_bytes(p, "77", 0x34);
             return p;
         }()},
        {"salt not hexadecimal reads as 0", "zz" + vh::base64_encode("\x00\x41\x00"s),
         [] {
             // "zz" reads as salt 0, which matches the leading zero byte, so the body is accepted
             // and its middle byte 0x41, the letter A, is transformed with salt 0.
             std::string p = "A";
             vh::scramble_bytes(p, "77", 0);
             return p;
         }()},
        {"line breaks inside Base64 are skipped", good.substr(0, 5) + "\r\n" + good.substr(5), "hello"},
        {"one character", "3", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vh::unscramble_text(c.text, "77"), c.want) << c.why;
}

TEST(Scrambler, SaltByteAndAnEmptyKey)
{
    EXPECT_EQ(vh::salt_byte("37"), 0x37);
    EXPECT_EQ(vh::salt_byte("88"), 0x88);
    EXPECT_EQ(vh::salt_byte("aF"), 0xAF);
    // One bad or missing digit makes the whole byte 0, not just its own half: "g1" does not give
    // 0x01.
    EXPECT_EQ(vh::salt_byte("g1"), 0);
    EXPECT_EQ(vh::salt_byte("1"), 0);
    // The protocol never uses an empty key; it must still round-trip.
    EXPECT_EQ(vh::unscramble_text(vh::scramble_text("abc", ""), ""), "abc");
}

// ---- handshake ----

TEST(Handshake, GreetingFieldsAndVerification)
{
    struct Case {
        const char* why;
        std::string line;
        bool complete, verifies;
    };
    // A valid greeting proves itself: its third field is the second one scrambled under the key in
    // the fourth. Changing f4 alone, as a row below does, therefore breaks the match.
    const std::string f3 = vh::scramble_text_salted("Challenge", "9981", "42");
    const Case cases[] = {
        {"four fields", "x:Challenge:" + f3 + ":9981", true, true},
        {"case of f2 ignored", "x:CHALLENGE:" + f3 + ":9981", true, true},
        {"a fifth field ignored", "x:Challenge:" + f3 + ":9981:tail:more", true, true},
        {"three fields", "x:Challenge:" + f3, false, false},
        {"f4 wrong", "x:Challenge:" + f3 + ":1111", true, false},
        {"f3 garbage", "x:Challenge:@@@:9981", true, false},
        {"empty f2", "x::" + f3 + ":9981", false, false},
        {"no colon", "garbage", false, false},
    };
    for (const auto& c : cases) {
        const vh::TGreeting g = vh::split_greeting(c.line);
        EXPECT_EQ(g.complete(), c.complete) << c.why;
        // verifies() is asked only of complete greetings. An empty second field already makes a
        // greeting incomplete, even when the other three are filled.
        EXPECT_EQ(g.complete() && g.verifies(), c.verifies) << c.why;
    }
    const vh::TGreeting g = vh::split_greeting("a:b:c:d:e");
    // Joining the fields in order checks with one comparison that none is swapped and that the
    // fifth part is not appended to f4.
    EXPECT_EQ(g.f1 + g.f2 + g.f3 + g.f4, "abcd");
}

TEST(Handshake, AnswerCarriesTheSessionKeyUnderF2)
{
    const std::string answer = vh::handshake_answer("Challenge", "0815");
    ASSERT_EQ(answer.substr(0, 4), "0000");
    // The four leading characters belong to the answer and must be cut off first. The scrambled
    // text with its own two salt digits begins after them.
    EXPECT_EQ(vh::unscramble_text(answer.substr(4), "Challenge"), "crypt_enabled 0815");
    EXPECT_EQ(vh::answer_session_key(answer, "Challenge"), "0815");
    // With the wrong key the text does not unscramble to the expected phrase, and the result is an
    // empty key instead of garbage. The plain "FFFF:FFFF" line gives the same.
    EXPECT_EQ(vh::answer_session_key(answer, "Other"), "");
    EXPECT_EQ(vh::answer_session_key("FFFF:FFFF", "Challenge"), "");

    const vh::TGreeting g = vh::split_greeting(vh::make_greeting("srv", "abc", "4321"));
    EXPECT_EQ(g.f1, "srv");
    EXPECT_TRUE(g.complete());
    EXPECT_TRUE(g.verifies());
}

// ---- command lines ----

std::vector<std::string> take_all(vh::Tfifo_Mem_stream& buf, bool scrambling, const std::string& key,
                                  vh::TLine_Result* last = nullptr)
{
    std::vector<std::string> got;
    vh::TMessage m;
    vh::TLine_Result r;
    // The loop ends on "none" as well as on "overflow", so callers that care which it was have to
    // pass last.
    while ((r = vh::take_message(buf, scrambling, key, m)) == vh::TLine_Result::message)
        got.push_back(m.word + "|" + m.params);
    if (last) *last = r;
    return got;
}

TEST(CommandLines, SplitTable)
{
    struct Case {
        const char* why;
        std::string bytes;
        std::vector<std::string> messages;  // word|params
        std::string left;
    };
    const Case cases[] = {
        {"word and parameters", "setd i=1,n=x,\n", {"setd|i=1,n=x,"}, ""},
        {"no blank: bare word", "popo\n", {"popo|"}, ""},
        {"empty lines ignored", "\n\nrlg v=1,\n\n", {"rlg|v=1,"}, ""},
        {"second blank stays in the parameters", "a b c\n", {"a|b c"}, ""},
        {"CR is not removed", "a b\r\n", {"a|b\r"}, ""},
        {"partial line stays", "a 1\nb 2", {"a|1"}, "b 2"},
        {"leading blank: empty word", " x\n", {"|x"}, ""},
    };
    for (const auto& c : cases) {
        vh::Tfifo_Mem_stream buf(64);
        buf.Write(c.bytes.data(), static_cast<int64_t>(c.bytes.size()));
        vh::TLine_Result last;
        EXPECT_EQ(take_all(buf, false, "", &last), c.messages) << c.why;
        EXPECT_EQ(last, vh::TLine_Result::none) << c.why;
        // What is left must be exactly the unfinished line: take_message may remove bytes only up
        // to a line feed it has found. The size is passed along because the buffer is not a
        // zero-terminated string.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(buf.data()), static_cast<size_t>(buf.data_size())), c.left)
            << c.why;
    }
}

TEST(CommandLines, ScrambledLinesAndOnesThatDoNotUnscramble)
{
    const std::string key = "4711";
    const std::string bytes = vh::scramble_text("rlg t=abc,v=1,", key) + "\n" + "12garbage\n" +
                              vh::scramble_text("popo", key) + "\n";
    vh::Tfifo_Mem_stream buf(64);
    buf.Write(bytes.data(), static_cast<int64_t>(bytes.size()));
    // A line that does not unscramble still counts as a message, with empty word and parameters.
    // It is consumed, so the "popo" after it is still read.
    EXPECT_EQ(take_all(buf, true, key), (std::vector<std::string>{"rlg|t=abc,v=1,", "|", "popo|"}));
}

TEST(CommandLines, OverlongLineIsReportedAndNothingConsumed)
{
    vh::Tfifo_Mem_stream buf(64);
    const std::string head = "ok 1\n";
    buf.Write(head.data(), 5);
    std::string big(static_cast<size_t>(vh::kMaxLineBytes), 'x');
    buf.Write(big.data(), static_cast<int64_t>(big.size()));
    vh::TLine_Result last;
    // The complete line in front of the long one is delivered as usual; the limit applies to the
    // line at the head of the buffer, not to the buffer as a whole.
    EXPECT_EQ(take_all(buf, false, "", &last), std::vector<std::string>{"ok|1"});
    EXPECT_EQ(last, vh::TLine_Result::none);  // exactly the bound: still waiting
    buf.Write("y", 1);
    EXPECT_EQ(take_all(buf, false, "", &last), std::vector<std::string>{});
    EXPECT_EQ(last, vh::TLine_Result::overflow);
    buf.Write("\n", 1);  // ended, but still too long
    EXPECT_EQ(take_all(buf, false, "", &last), std::vector<std::string>{});
    EXPECT_EQ(last, vh::TLine_Result::overflow);
    // The x's, the "y" and the line feed are all still there, hence the bound plus 2. Since
    // nothing is consumed, each further call reports the overflow again, and it is up to the
    // caller to end this.
    EXPECT_EQ(buf.data_size(), vh::kMaxLineBytes + 2);
}

TEST(LoginText, PasswordIsUrlEncodedTheUserNameGoesAsGiven)
{
    struct Case {
        const char* user;
        const char* password;
        const char* text;
    };
    // Commas separate the fields of the login line, so a comma inside the password has to travel
    // as %2C, and a blank becomes '+'. The blank in the user name stays a blank. Empty values keep
    // their keys.
    const Case cases[] = {
        {"cam1", "pw", "u=cam1,p=pw,t=1,s=SN,type=win32,"},
        {"a b", "p,w x", "u=a b,p=p%2Cw+x,t=1,s=SN,type=win32,"},
        {"", "", "u=,p=,t=1,s=SN,type=win32,"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vh::login_text(c.user, c.password), c.text) << c.user;
}

}  // namespace
