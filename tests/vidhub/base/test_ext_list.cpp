// The keyed text dictionary: case-insensitive keys, ownership, empty values.
#include "ext_list.h"

#include <gtest/gtest.h>

namespace {

TEST(Dictionary, KeysMatchWithoutCase)
{
    vh::TDictionary d;
    d.set("Cam_7", "online");
    EXPECT_EQ(d.get("cam_7"), "online");
    EXPECT_EQ(d.get("CAM_7"), "online");
    d.set("CAM_7", "offline");  // same item
    EXPECT_EQ(d.count(), 1u);
    EXPECT_EQ(d.get("cam_7"), "offline");
    ASSERT_NE(d.find("cAm_7"), nullptr);
    EXPECT_EQ(d.find("cAm_7")->key, "Cam_7");  // the key as first stored
    EXPECT_EQ(d.get("absent"), "");
    EXPECT_EQ(d.find("absent"), nullptr);
}

TEST(Dictionary, EmptyValueKeepsTheItem)
{
    vh::TDictionary d;
    d.set("k", "v");
    d.set("k", "");
    ASSERT_NE(d.find("k"), nullptr);
    EXPECT_EQ(d.find("k")->value, "");
    d.set("new", "");
    EXPECT_NE(d.find("NEW"), nullptr);
    EXPECT_EQ(d.count(), 2u);
}

TEST(Dictionary, SortedWithoutCaseAndCleared)
{
    vh::TDictionary d;
    for (const char* k : {"beta", "Alpha", "gamma", "ALPHA2", "_x"})
        d.set(k, k);
    std::vector<std::string> want = {"_x", "Alpha", "ALPHA2", "beta", "gamma"};
    EXPECT_EQ(d.keys(), want);
    EXPECT_TRUE(d.remove("BETA"));
    EXPECT_FALSE(d.remove("beta"));
    EXPECT_EQ(d.count(), 4u);
    d.clear();  // frees the items (the leak checker watches)
    EXPECT_EQ(d.count(), 0u);
    EXPECT_EQ(d.get("alpha"), "");
}

TEST(Dictionary, KeysDifferingBeyondAsciiStayApart)
{
    vh::TDictionary d;
    d.set("\xC3\x84", "upper");  // UTF-8 bytes are compared as they stand
    d.set("\xC3\xA4", "lower");
    EXPECT_EQ(d.count(), 2u);
    EXPECT_EQ(d.get("\xC3\x84"), "upper");
}

}  // namespace
