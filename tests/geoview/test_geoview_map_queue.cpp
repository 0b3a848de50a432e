// The commands that wait while the page is busy: the latest position of each
// channel, with clean/setmapmove/setcarmove kept between the moves around them.
#include "map_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using geoview::Map_command;
using geoview::TMap_queue;

// "move ch=<ch>,latitude=<lat>,longitude=113.25," as the player sends it.
std::string move(const std::string &ch, int lat_hundredths)
{
    return "move ch=" + ch + ",latitude=" + std::to_string(22.0 + lat_hundredths / 100.0) +
           ",longitude=113.25,speed=60,w1=0,w1v=0,";
}

// A waiting command as a short text: "1@22.05" for a move, else its word.
std::string label(const Map_command &c)
{
    switch (c.kind) {
    case Map_command::Kind::clean:
        return "clean";
    case Map_command::Kind::set_map_move:
        return "setmapmove";
    case Map_command::Kind::set_car_move:
        return "setcarmove";
    case Map_command::Kind::move:
        break;
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s@%.2f", c.channel.c_str(), c.latitude);
    return buf;
}

std::vector<std::string> drain(TMap_queue &q)
{
    std::vector<std::string> out;
    while (const auto c = q.take())
        out.push_back(label(*c));
    return out;
}

struct Case {
    const char *name;
    std::vector<std::string> datagrams; // pushed while the page is busy
    std::vector<std::string> waiting;   // what is then handed to the page, in order
};

class MapQueue : public testing::TestWithParam<Case> {};

TEST_P(MapQueue, KeepsTheLatestPositionPerChannelBetweenTheOtherCommands)
{
    TMap_queue q;
    for (const std::string &d : GetParam().datagrams)
        if (const auto c = geoview::parse_map_command(d))
            q.push(*c);
    EXPECT_EQ(drain(q), GetParam().waiting);
}

INSTANTIATE_TEST_SUITE_P(
    Floods, MapQueue,
    testing::Values(Case{"OneChannel", {move("1", 1), move("1", 2), move("1", 3)}, {"1@22.03"}},
                    Case{"TwoChannelsInTheOrderOfTheirLatestMoves",
                         {move("1", 1), move("2", 1), move("1", 2), move("2", 2), move("1", 3)},
                         {"2@22.02", "1@22.03"}},
                    Case{"CleanSeparatesTheMovesBeforeAndAfter",
                         {move("1", 1), move("1", 2), "clean", move("1", 3), move("1", 4)},
                         {"1@22.02", "clean", "1@22.04"}},
                    Case{"CenterModesKeepTheirPlace",
                         {move("1", 1), "setcarmove", move("2", 5), move("1", 2), "setmapmove", move("1", 3)},
                         {"1@22.01", "setcarmove", "2@22.05", "1@22.02", "setmapmove", "1@22.03"}},
                    Case{"EveryOtherCommandWaits",
                         {"clean", "clean", "setmapmove", "setmapmove x", "clean"},
                         {"clean", "clean", "setmapmove", "setmapmove", "clean"}},
                    Case{"MovesWithoutChannelShareOnePlace",
                         {"move latitude=22.1,longitude=113.2,", "move latitude=22.2,longitude=113.2,"},
                         {"@22.20"}},
                    Case{"DroppedDatagramsDoNotReplaceAWaitingMove",
                         {move("1", 1), "move ch=1,latitude=0,longitude=113.2,", "move ch=1,", "hello"},
                         {"1@22.01"}}),
    [](const auto &info) { return std::string(info.param.name); });

// A flood of moves of made-up channels still waits in bounded memory; the
// latest commands are the ones kept.
TEST(MapQueueBound, AFloodOfChannelsKeepsTheNewest)
{
    TMap_queue q;
    const int n = 100000;
    for (int k = 0; k < n; ++k)
        q.push(*geoview::parse_map_command(move(std::to_string(k), 1)));
    EXPECT_EQ(q.size(), TMap_queue::kMaxWaiting);
    EXPECT_EQ(q.take()->channel, std::to_string(n - static_cast<int>(TMap_queue::kMaxWaiting)));
}

TEST(MapCommandParse, ReadsTheChannelAndBothCoordinates)
{
    const auto c = geoview::parse_map_command("move ch=12,latitude=-22.5,longitude=113.25,speed=60,");
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(*c, (Map_command{Map_command::Kind::move, "12", -22.5, 113.25}));
    EXPECT_EQ(geoview::parse_map_command("setcarmove now")->kind, Map_command::Kind::set_car_move);
    EXPECT_FALSE(geoview::parse_map_command("move ch=1,latitude=22.5,"));
    EXPECT_FALSE(geoview::parse_map_command("Clean"));
}

} // namespace
