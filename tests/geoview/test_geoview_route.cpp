// The day's route, the car's clock and the map's answers: builders and
// parsers of the datagrams between the player and the map, and the lookup
// of the point nearest to a click.
#include "map_command.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using geoview::Route_point;

std::vector<Route_point> day_route(int n)
{
    std::vector<Route_point> points;
    for (int k = 0; k < n; ++k)
        points.push_back({22.5 + k * 1e-4, 113.25 + k * 2e-4, 8 * 3600 + k});
    return points;
}

TEST(MapRoute, EveryPointOfTheDayComesBackInOrder)
{
    for (const int n : {0, 1, 1499, 1500, 1501, 86400}) {
        const std::vector<Route_point> points = day_route(n);
        const std::vector<std::string> messages = geoview::route_messages(7, points);
        ASSERT_EQ(messages.size(), size_t(std::max(1, (n + 1499) / 1500))) << n;
        std::vector<Route_point> back;
        for (size_t k = 0; k < messages.size(); ++k) {
            EXPECT_LE(messages[k].size(), geoview::kMaxDatagram) << n;
            const auto part = geoview::parse_route_part(messages[k]);
            ASSERT_TRUE(part) << messages[k].substr(0, 80);
            EXPECT_EQ(part->id, 7u);
            EXPECT_EQ(part->part, int(k));
            EXPECT_EQ(part->parts, int(messages.size()));
            back.insert(back.end(), part->points.begin(), part->points.end());
            // The window turns each part into one page call.
            const auto command = geoview::parse_map_command(messages[k]);
            ASSERT_TRUE(command);
            EXPECT_EQ(command->kind, geoview::Map_command::Kind::route);
        }
        ASSERT_EQ(back.size(), points.size()) << n;
        for (size_t i = 0; i < back.size(); ++i) {
            EXPECT_EQ(back[i].second, points[i].second);
            EXPECT_NEAR(back[i].latitude, points[i].latitude, 1e-7);
            EXPECT_NEAR(back[i].longitude, points[i].longitude, 1e-7);
        }
    }
}

TEST(MapRoute, ScriptsOfRouteClockAndNoRoute)
{
    geoview::TMap_commands commands;
    EXPECT_EQ(commands.handle(geoview::route_messages(3, {{22.5, 113.25, 28800}}).front()),
              "javascript:RouteAdd(3,0,1,[[22.5000000,113.2500000,28800]])");
    EXPECT_EQ(commands.handle(geoview::route_messages(4, {}).front()), "javascript:RouteAdd(4,0,1,[])");
    EXPECT_EQ(commands.handle(geoview::no_route_message(5)), "javascript:RouteClear()");
    EXPECT_EQ(commands.handle(geoview::car_clock_message(8 * 3600 + 65, 60)), "javascript:CarClock('08:01:05',60)");
}

TEST(MapRoute, MalformedRoutesAndClocksAreDropped)
{
    for (const char *datagram : {
             "route id=1,part=1,parts=1,points=,",               // part outside 0..parts-1
             "route id=1,part=0,parts=1,points=22.5:113.2;,",    // no second
             "route id=1,part=0,parts=1,points=95:113.2:1;,",    // latitude out of range
             "route id=1,part=0,parts=1,points=nan:113.2:1;,",   // no number
             "route id=1,part=0,parts=1,points=22.5:113.2:-1;,", // second before the day
             "route id=x,part=0,parts=1,points=,",               // id no number
             "route part=0,parts=1,points=,",                    // no id
             "carclock time=8:01:05,speed=3,",                   // not HH:MM:SS
             "carclock time=08:01:05,",                          // no speed
             "carclock time=08:01:05,speed=-4,",
         })
        EXPECT_FALSE(geoview::parse_map_command(datagram)) << datagram;
}

TEST(MapRoute, NearestPointTable)
{
    // A route west to east, back north, and over a place it passes twice.
    const std::vector<Route_point> route = {
        {10.0, 20.0, 100}, {10.0, 20.1, 101}, {10.0, 20.2, 102},
        {10.1, 20.2, 103}, {10.1, 20.1, 104}, {10.0, 20.1, 105}, // back at the place of second 101
    };
    struct Case {
        double latitude, longitude;
        int index;
    } const cases[] = {
        {10.0, 20.0, 0},   // on a point
        {9.99, 19.9, 0},   // before the start: the first point
        {10.0, 20.16, 2},  // nearer the third than the second
        {10.0, 20.14, 1},  // nearer the second
        {10.0, 20.1, 1},   // passed twice: the first moment
        {10.12, 20.21, 3}, // beside the turn
        {30.0, 100.0, 3},  // far away: still the nearest (the north-east corner)
    };
    for (const Case &c : cases)
        EXPECT_EQ(geoview::nearest_route_point(route, c.latitude, c.longitude), c.index)
            << c.latitude << "," << c.longitude;
    EXPECT_EQ(geoview::nearest_route_point({}, 10.0, 20.0), -1);
    // Near the poles a degree of longitude is short: the ground distance wins.
    // At 60 degrees north half a degree east is a quarter degree on the ground.
    const std::vector<Route_point> north = {{60.0, 10.0, 1}, {60.3, 10.5, 2}};
    EXPECT_EQ(geoview::nearest_route_point(north, 60.0, 10.5), 0);
    // Across the date line the short way.
    const std::vector<Route_point> date_line = {{0.5, 179.9, 1}, {0.5, 170.0, 2}};
    EXPECT_EQ(geoview::nearest_route_point(date_line, 0.5, -179.9), 0);
}

TEST(MapAnswers, OnlyTheRightTokenIsTaken)
{
    const std::string token = "0123456789abcdef0123456789abcdef";
    const auto seek = geoview::parse_map_answer(geoview::seek_message(token, 22.5, 113.25), token);
    ASSERT_TRUE(seek);
    EXPECT_EQ(seek->kind, geoview::Map_answer::Kind::seek);
    EXPECT_DOUBLE_EQ(seek->latitude, 22.5);
    EXPECT_DOUBLE_EQ(seek->longitude, 113.25);
    const auto ready = geoview::parse_map_answer(geoview::ready_message(token), token);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->kind, geoview::Map_answer::Kind::ready);

    for (const std::string &datagram : {
             geoview::seek_message("0123456789abcdef0123456789abcdee", 22.5, 113.25), // another token
             geoview::seek_message(token.substr(0, 31), 22.5, 113.25),                // a prefix of it
             geoview::seek_message(token + "0", 22.5, 113.25),                        // longer
             std::string("seek latitude=22.5,longitude=113.25,"),                     // none
             geoview::seek_message(token, 0.0, 0.0),                                  // no position
             "seek token=" + token + ",latitude=22.5,",                               // no longitude
             "jump token=" + token + ",",                                             // unknown word
         })
        EXPECT_FALSE(geoview::parse_map_answer(datagram, token)) << datagram;
    // A player that gave no token takes nothing.
    EXPECT_FALSE(geoview::parse_map_answer(geoview::ready_message(""), ""));
}

} // namespace
