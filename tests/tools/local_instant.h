// local_instant.h - a local date and time as seconds since the epoch, for tests that fix or
// replace the clock.
#pragma once

#include <ctime>

// The local instant of the given calendar date and time of day (daylight saving as the zone has
// it then).  Cannot fail for dates mktime can represent.
inline std::time_t local_instant(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::mktime(&t);
}
