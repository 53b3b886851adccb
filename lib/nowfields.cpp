// nowfields.cpp - the current local date and time as six integers.
//
// The clock is read once, so the date and the time always belong to the same instant (two
// readings could straddle midnight and give one day's date with the next day's time).  It is
// read through the run time's clock, so a test that fixes that clock fixes the result.

#include "lib/nowfields.h"

#include "platform/clocktext.h"

void nowfields(std::span<int32_t, 6> times) {
  const std::tm now = rt::local_now();
  times[0] = now.tm_year;  // years since 1900
  times[1] = now.tm_mon + 1;
  times[2] = now.tm_mday;
  times[3] = now.tm_hour;
  times[4] = now.tm_min;
  times[5] = now.tm_sec;
}
