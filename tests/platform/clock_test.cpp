// Tests of the clock texts and the date and time cells.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/clocktext.h"
#include "platform/outside.h"
#include "tests/tools/local_instant.h"

namespace {

TEST(Clock, FixedClockGivesDateAndTimeTexts) {
  const struct {
    int y, mo, d, h, mi, s;
    const char* date;
    const char* time;
  } cases[] = {
      {2024, 3, 5, 9, 7, 2, "05-Mar-24", "09:07:02"},
      {1999, 12, 31, 23, 59, 58, "31-Dec-99", "23:59:58"},
      {2031, 1, 1, 0, 0, 0, "01-Jan-31", "00:00:00"},
  };
  for (const auto& c : cases) {
    // fix_clock pins the instant that local_now reports; the instant is built from local calendar
    // fields, so the fields read back are the same ones.
    rt::fix_clock(local_instant(c.y, c.mo, c.d, c.h, c.mi, c.s));
    std::tm now = rt::local_now();
    // The texts are exactly 9 and 8 characters with no terminator, hence the comparison through
    // std::string with an explicit length.
    char date[9], time[8];
    rt::date_text(now, date);
    rt::time_text(now, time);
    EXPECT_EQ(std::string(date, 9), c.date);
    EXPECT_EQ(std::string(time, 8), c.time);
  }
  // Releases the fixed clock so later tests see the real time again.
  rt::fix_clock(std::nullopt);
}

TEST(Clock, DateAndTimeCells) {
  rt::fix_clock(local_instant(2024, 3, 5, 9, 7, 2));
  int32_t d[3], t[3];
  idate(d);
  itime(t);
  // Released before the checks, so a failing EXPECT still leaves the clock free.
  rt::fix_clock(std::nullopt);
  EXPECT_EQ(d[0], 5);
  EXPECT_EQ(d[1], 3);
  EXPECT_EQ(d[2], 2024);
  EXPECT_EQ(t[0], 9);
  EXPECT_EQ(t[1], 7);
  EXPECT_EQ(t[2], 2);
}

TEST(Outside, UsedLengthOfABlankPaddedText) {
  EXPECT_EQ(strlen_("AB  ", 4), 2);
  EXPECT_EQ(strlen_("    ", 4), 0);
  EXPECT_EQ(strlen_("ABCD", 4), 4);
  // Only trailing blanks are dropped; the blank inside "A B " is counted, giving 3.
  EXPECT_EQ(strlen_("A B ", 4), 3);
  EXPECT_EQ(strlen_("", 0), 0);
}

}  // namespace
