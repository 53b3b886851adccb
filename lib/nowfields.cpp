// nowfields.cpp - the current local date and time as six integers.
//
// The date and the time are read through the run time's idate and itime, so a test that fixes
// the run time's clock fixes the result.

#include "lib/nowfields.h"

#include "platform/outside.h"

void nowfields(std::span<int32_t, 6> times) {
  int32_t date[3];  // day, month, full year
  int32_t time[3];  // hour, minute, second
  idate(date);
  itime(time);
  times[0] = date[2] - 1900;
  times[1] = date[1];
  times[2] = date[0];
  times[3] = time[0];
  times[4] = time[1];
  times[5] = time[2];
}
