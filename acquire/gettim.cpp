// gettim.cpp - the local time of day as three numbers.
//
// The clock is read through the run-time layer so that tests can fix it.  Differences of times
// of the day are taken with day_span, which counts forward across midnight.

#include "acquire/gettim.h"

#include "platform/clocktext.h"

void gettim(int32_t& hour, int32_t& minute, int32_t& second) {
  const std::tm now = rt::local_now();
  hour = now.tm_hour;
  minute = now.tm_min;
  second = now.tm_sec;
}
