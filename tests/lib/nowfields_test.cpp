// Tests of nowfields against a fixed run-time clock, and against a clock that moves on by one
// second at every reading.

#include "lib/nowfields.h"

#include <gtest/gtest.h>

#include <array>
#include <ctime>

#include "platform/clocktext.h"
#include "tests/tools/local_instant.h"

namespace {

// While ticking is set, every reading of the system clock gives the next second after
// tick_start; otherwise the real time.
bool ticking = false;
std::time_t tick_start = 0;
int readings = 0;

std::array<int32_t, 6> fields_of(std::time_t when) {
  std::tm t{};
  localtime_r(&when, &t);
  return {t.tm_year, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
}

}  // namespace

// The system clock of this test program (it takes the C library's place for the whole program).
extern "C" std::time_t time(std::time_t* out) noexcept {
  std::time_t now;
  if (ticking) {
    now = tick_start + readings++;
  } else {
    timespec real{};
    clock_gettime(CLOCK_REALTIME, &real);
    now = real.tv_sec;
  }
  if (out != nullptr) *out = now;
  return now;
}

namespace {

TEST(NowFields, GivesYearSince1900MonthDayAndTimeOfTheLocalClock) {
  struct Case {
    int year, month, day, hour, minute, second;
  };
  const Case cases[] = {{2024, 3, 5, 9, 7, 2}, {1999, 12, 31, 23, 59, 58}, {2000, 1, 1, 0, 0, 0}};
  for (const Case& c : cases) {
    rt::fix_clock(local_instant(c.year, c.month, c.day, c.hour, c.minute, c.second));
    std::array<int32_t, 6> times{};
    nowfields(times);
    std::array<int32_t, 6> expected{c.year - 1900, c.month, c.day, c.hour, c.minute, c.second};
    EXPECT_EQ(times, expected);
  }
  rt::fix_clock(std::nullopt);
}

TEST(NowFields, DateAndTimeComeFromOneReadingOfTheClock) {
  // The clock passes midnight between two readings: 31 Dec 1999 23:59:59, then 1 Jan 2000.
  rt::fix_clock(std::nullopt);
  tick_start = local_instant(1999, 12, 31, 23, 59, 59);
  readings = 0;
  ticking = true;
  std::array<int32_t, 6> times{};
  nowfields(times);
  ticking = false;
  ASSERT_GE(readings, 1);
  // Whichever reading it took, the six fields are one instant's.
  const bool before = times == fields_of(tick_start);
  const bool after = times == fields_of(tick_start + 1);
  EXPECT_TRUE(before || after) << "date " << times[2] << "." << times[1] << "." << times[0]
                               << " with time " << times[3] << ":" << times[4] << ":"
                               << times[5];
}

}  // namespace
