// Tests of nowfields against a fixed run-time clock.

#include "lib/nowfields.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>

#include "platform/clocktext.h"

namespace {

TEST(NowFields, GivesYearSince1900MonthDayAndTimeOfTheLocalClock) {
  struct Case {
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {{2024, 3, 5, 9, 7, 2}, {1999, 12, 31, 23, 59, 58}, {2000, 1, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    t.tm_isdst = -1;
    rt::fix_clock(std::mktime(&t));
    std::array<int32_t, 6> times{};
    nowfields(times);
    std::array<int32_t, 6> expected{c.year - 1900, c.month, c.day, c.hour, c.minute, c.second};
    EXPECT_EQ(times, expected);
  }
  rt::fix_clock(std::nullopt);
}

}  // namespace
