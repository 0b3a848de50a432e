// The direct-camera wire: frame parsing and building, chain scrambling, the
// link derived from a challenge, the resync skip and the settings.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core_settings.h"
#include "media_frame.h"
#include "p2p_frames.h"
#include "temp_folder.h"

using namespace vh;

namespace {

// The pointer refers to the string's own storage, so the string must outlive its use and stay
// unchanged meanwhile.
const uint8_t* u8(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }
int32_t n32(const std::string& s) { return static_cast<int32_t>(s.size()); }

// Builds the ten header bytes by hand, so the tables can hold marks, kinds and lengths that
// BuildP2PFrame would not produce. The length goes low byte first into bytes 2 and 3. `reserved`
// lands in byte 9, the last one, so a check of the reserved bytes that stops early would be
// noticed.
std::string header(uint8_t mark, uint8_t kind, uint16_t len, uint8_t reserved = 0)
{
    std::string h(10, '\0');
    h[0] = static_cast<char>(mark);
    h[1] = static_cast<char>(kind);
    h[2] = static_cast<char>(len & 0xFF);
    h[3] = static_cast<char>(len >> 8);
    h[9] = static_cast<char>(reserved);
    return h;
}

TEST(P2PFrames, BuildLaysOutTheHeader)
{
    const std::string f = BuildP2PFrame(kP2PKindMedia, "abc", 3);
    EXPECT_EQ(f, std::string("\xEC\x12\x03\x00\x00\x00\x00\x00\x00\x00"
                             "abc",
                             13));
    EXPECT_EQ(BuildP2PFrame(kP2PKindText, nullptr, 0), std::string("\xEC\x11\x00\x00\x00\x00\x00\x00\x00\x00", 10));
    // A null payload is accepted only with length 0. A claimed length without data yields an empty
    // string, as does a payload too long for the 16-bit length field. The longest frame is
    // therefore 10 + 65,535 = 65,545 bytes.
    EXPECT_TRUE(BuildP2PFrame(kP2PKindText, nullptr, 5).empty());
    const std::string big(65536, 'x');
    EXPECT_TRUE(BuildP2PFrame(kP2PKindMedia, big.data(), big.size()).empty());
    EXPECT_EQ(BuildP2PFrame(kP2PKindMedia, big.data(), 65535).size(), 65545u);
}

TEST(P2PFrames, ParseTable)
{
    // `result` is the number of bytes the frame takes up, 10 plus the payload length, or 0 while
    // bytes are missing, or -1 when the first byte is not the mark.
    struct Row {
        std::string bytes;
        int32_t result;
        int kind;
        std::string payload;
    } rows[] = {
        {"", 0, 0, ""},
        {std::string("\xEC", 1), 0, 0, ""},
        {header(0xEC, 0x11, 3).substr(0, 9), 0, 0, ""},  // header incomplete
        {header(0xEC, 0x11, 3) + "ab", 0, 0, ""},        // payload incomplete
        {header(0xEC, 0x11, 3) + "abc", 13, 1, "abc"},
        {header(0xEC, 0x12, 2) + "xyzzy", 12, 2, "xy"},    // the rest is the next frame's
        {header(0xEC, 0x03, 1) + "q", 11, 3, "q"},         // kind 3: parsed, the reader skips it
        {header(0xEC, 0xF1, 0), 10, 1, ""},                // only the low 4 bits name the kind
        {header(0xEC, 0x12, 0xFFFF) + "short", 0, 0, ""},  // a length that lies: waits, bounded by 65,545
        {header(0xED, 0x11, 1) + "a", -1, 0, ""},
        {std::string("\x00\xEC", 2), -1, 0, ""},
    };
    for (const Row& r : rows) {
        // A fresh frame for each row keeps the fields of an earlier row out of the comparison.
        // Rows without a complete frame expect kind 0 and no payload.
        TP2P_Frame f;
        EXPECT_EQ(ParseP2PFrame(u8(r.bytes), n32(r.bytes), &f), r.result) << testing::PrintToString(r.bytes);
        EXPECT_EQ(f.kind, r.kind);
        // A null payload is replaced by the row's own bytes with length 0, so that std::string is
        // not built from a null pointer.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(f.payload ? f.payload : u8(r.bytes)),
                              f.payload ? static_cast<size_t>(f.length) : 0),
                  r.payload);
    }
}

TEST(P2PFrames, ResyncSkipTable)
{
    // The text frame is 14 bytes long and the media frame 18. Eight payload bytes are the least
    // that makes a media frame a stopping place, since its payload has to hold a media header of
    // its own.
    const std::string text = header(0xEC, 0x11, 4) + "abcd";
    const std::string media = header(0xEC, 0x12, 8) + std::string(8, '\0');
    // `skip` is how many bytes to drop before parsing again. With "ab" and a rejected 14-byte
    // frame in front, the good text starts at 2 + 14 = 16. Each row here skips at least one byte,
    // even the lone mark, so the reader moves on and does not stall on the same position.
    struct Row {
        std::string bytes;
        int32_t skip;
    } rows[] = {
        {"junk" + text, 4},
        {"junk" + media, 4},
        {"\xEC"
         "junk" +
             text,
         5},                                                    // a mark without a header
        {"ab" + header(0xEC, 0x13, 4) + "abcd" + text, 16},     // kind 3 is no place to stop
        {"ab" + header(0xEC, 0x12, 7) + "1234567" + text, 19},  // media shorter than its header
        {"ab" + header(0xEC, 0x11, 0) + text, 12},              // an empty text
        {"ab" + header(0xEC, 0x11, 4, 1) + "abcd" + text, 16},  // reserved bytes set
        {"ab" + header(0xEC, 0x11, 4).substr(0, 6), 2},         // too short to judge: kept
        {"nothing here", 12},
        {std::string("\xEC", 1), 1},
    };
    for (const Row& r : rows)
        EXPECT_EQ(P2PResyncSkip(u8(r.bytes), n32(r.bytes)), r.skip) << testing::PrintToString(r.bytes);
    EXPECT_EQ(P2PResyncSkip(nullptr, 0), 0);
}

TEST(P2PChain, ThreeBytesForwardAndBack)
{
    const uint8_t b[3] = {0x10, 0x22, 0x3F};
    const uint8_t s = 0xA5;
    std::vector<uint8_t> c(b, b + 3);
    // Each byte is XORed with the scrambled byte before it, and the first with the seed: 0x10 ^
    // 0xA5 = 0xB5, 0x22 ^ 0xB5 = 0x97, 0x3F ^ 0x97 = 0xA8. Undoing this needs the scrambled
    // predecessor, not the restored one.
    ChainScramble(c.data(), c.size(), s);
    EXPECT_EQ(c[0], b[0] ^ s);
    EXPECT_EQ(c[1], b[1] ^ c[0]);
    EXPECT_EQ(c[2], b[2] ^ c[1]);
    ChainUnscramble(c.data(), c.size(), s);
    EXPECT_EQ(c, std::vector<uint8_t>(b, b + 3));
}

TEST(P2PChain, LengthsTable)
{
    // The lengths sit on both sides of the 50-byte bound, where an off-by-one would change byte 50
    // or leave byte 49 plain.
    for (size_t len : {0u, 1u, 2u, 49u, 50u, 51u, 60u, 1000u}) {
        std::vector<uint8_t> plain(len);
        for (size_t i = 0; i < len; ++i)
            plain[i] = static_cast<uint8_t>(i * 37 + 11);
        std::vector<uint8_t> c = plain;
        ChainScramble(c.data(), c.size(), 0x3C);
        for (size_t i = 50; i < len; ++i)
            EXPECT_EQ(c[i], plain[i]) << len << " byte " << i;  // beyond 50: untouched
        // With no bytes there is nothing to change. From one byte on, the nonzero seed alone makes
        // the first byte differ.
        if (len > 0) {
            EXPECT_NE(c, plain) << len;
        }
        ChainUnscramble(c.data(), c.size(), 0x3C);
        EXPECT_EQ(c, plain) << len;
    }
    ChainScramble(nullptr, 10, 1);  // nothing to do, no crash
    ChainUnscramble(nullptr, 10, 1);
}

TEST(P2PLink, ChallengeTable)
{
    struct Row {
        const char* challenge;
        bool ok;
        const char* key;
    } rows[] = {
        {"ABCDEFGHIJKLMNOP", true, "AEIKLMNOP"},  // 16 characters: 1st, 5th, 9th, then 11th to 16th
        {"ABCDEFGHI", true, "AEI"},               // 9: the three only
        {"ABCDEFGHIJ", true, "AEI"},              // 10: nothing from the 11th on
        {"ABCDEFGH", false, ""},                  // shorter than 9: no link
        {"", false, ""},                          // a challenge that did not unscramble
    };
    for (const Row& r : rows) {
        // Key and seed start with recognisable values, so the failing rows can show that a refused
        // challenge leaves both outputs untouched.
        std::string key = "unchanged";
        uint8_t seed = 0x77;
        EXPECT_EQ(DeriveP2PLink(r.challenge, 0x5A, &key, &seed), r.ok) << r.challenge;
        if (r.ok) {
            EXPECT_EQ(key, r.key);
            // The seed is the second key character, the challenge's fifth, XORed with the
            // constant: 'E' is 0x45, and 0x45 ^ 0x5A = 0x1F.
            EXPECT_EQ(seed, static_cast<uint8_t>(r.key[1] ^ 0x5A));
        } else {
            EXPECT_EQ(key, "unchanged");
            EXPECT_EQ(seed, 0x77);
        }
    }
}

class P2PSettings : public filetest::TempFolder {
protected:
    void TearDown() override
    {
        // The settings path is set through a free function and outlives this fixture, so it is
        // reset before the base class tears down. Otherwise later tests would still point at this
        // test's file.
        core_settings_set_path("");
        TempFolder::TearDown();
    }
};

TEST_F(P2PSettings, KeyAndSeedFromTheFileOrTheDefaults)
{
    const auto ini = dir_ / "vidhub.ini";
    core_settings_set_path(ini.string());
    EXPECT_EQ(p2p_challenge_key(), kP2PDefaultKey);  // no file
    EXPECT_EQ(p2p_seed_constant(), kP2PDefaultSeed);
    // Seeds may be decimal or hex with 0x, and setting names match in either case. Values outside
    // 0 to 255, or "ab" without the prefix, fall back to the default seed. An empty key, or one in
    // another section, gives the default key, whose literal in these rows must match
    // kP2PDefaultKey.
    struct Row {
        const char* file;
        const char* key;
        int seed;
    } rows[] = {
        {"[core]\ndirect_camera_key=9911\ndirect_camera_seed=17\n", "9911", 17},
        {"[core]\nDIRECT_CAMERA_SEED = 0x7f\n", "7305", 0x7F},
        {"[core]\ndirect_camera_key=\ndirect_camera_seed=256\n", "7305", kP2PDefaultSeed},
        {"[core]\ndirect_camera_seed=-1\n", "7305", kP2PDefaultSeed},
        {"[core]\ndirect_camera_seed=ab\n", "7305", kP2PDefaultSeed},
        {"[other]\ndirect_camera_key=1234\n", "7305", kP2PDefaultSeed},
    };
    for (const Row& r : rows) {
        // The file is rewritten under the same path without setting that path again, so both
        // getters have to notice new contents; a value kept from the first read would fail here.
        filetest::spit(ini, r.file);
        EXPECT_EQ(p2p_challenge_key(), r.key) << r.file;
        EXPECT_EQ(p2p_seed_constant(), r.seed) << r.file;
    }
}

}  // namespace
