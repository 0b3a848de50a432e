// The day timeline's model: bars of the files that have a valid start and
// length, the gaps between them, the rows with no place, and the wheel's zoom.
#include "day_timeline.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

// The lane of a day from a table of rows, with the rows that get no place.
TEST(HubviewTimeline, BarsGapsAndRowsWithoutAPlace)
{
    const auto row = [](int file, const char *start, int length) {
        THubRecording r;
        r.cam_id = 7;
        r.file_id = file;
        r.start = QString::fromLatin1(start);
        r.length = length;
        return r;
    };
    TDayTimeline t;
    t.set_rows({row(3, "2011-06-01 10:00:00", 600), row(1, "2011-06-01 08:00:00", 120),
                row(2, "2011-06-01 08:02:30", 120), row(4, "not a time", 60), row(5, "2011-06-01 25:00:00", 60),
                row(6, "2011-06-01 11:00:00", 0), row(7, "2011-06-02 08:00:00", 60),
                row(8, "2011-06-01 23:59:00", 600)});
    EXPECT_EQ(t.day(), QDate(2011, 6, 1));
    std::vector<std::pair<int, int>> bars;
    for (const TTimelineBar &b : t.bars())
        bars.emplace_back(b.file_id, b.from);
    EXPECT_EQ(bars, (std::vector<std::pair<int, int>>{{1, 28800}, {2, 28950}, {3, 36000}, {8, 86340}}));
    EXPECT_EQ(t.bars().last().to, TDayTimeline::kDay); // cut at midnight
    EXPECT_EQ(t.unplaced(), (QList<int>{4, 5, 6, 7}));
    std::vector<std::pair<int, int>> gaps;
    for (const TTimelineBar &g : t.gaps())
        gaps.emplace_back(g.from, g.to);
    EXPECT_EQ(gaps, (std::vector<std::pair<int, int>>{{28920, 28950}, {29070, 36000}, {36600, 86340}}));
    ASSERT_NE(t.bar_at(28960), nullptr);
    EXPECT_EQ(t.bar_at(28960)->file_id, 2);
    EXPECT_EQ(t.bar_at(28930), nullptr);

    // The wheel's zoom keeps the moment under the pointer and stays in the day.
    EXPECT_EQ(t.second_at(500, 1000), 43200);
    t.zoom(0.5, 43200);
    EXPECT_EQ(t.view_to() - t.view_from(), 43200);
    EXPECT_NEAR(t.x_of(43200, 1000), 500, 1);
    for (int i = 0; i < 20; ++i)
        t.zoom(0.5, 100);
    EXPECT_EQ(t.view_to() - t.view_from(), TDayTimeline::kMinSpan);
    EXPECT_GE(t.view_from(), 0);
    for (int i = 0; i < 20; ++i)
        t.zoom(2, 100);
    EXPECT_EQ(t.view_from(), 0);
    EXPECT_EQ(t.view_to(), TDayTimeline::kDay);
}

} // namespace
