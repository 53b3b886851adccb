// gettim.h - the local time of day as three numbers.
#pragma once

#include <cstdint>

// hour (0-23), minute and second of the local time of day, read through the run-time clock.
// Cannot fail.
void gettim(int32_t& hour, int32_t& minute, int32_t& second);

// Seconds of the local day for the given time: 3600 x hour + 60 x minute + second.
inline int32_t day_seconds(int32_t hour, int32_t minute, int32_t second) {
  return 3600 * hour + 60 * minute + second;
}

inline constexpr int32_t kDaySeconds = 86400;

// Seconds from then to now, both seconds of the local day, counted forward across midnight.  A
// now up to an hour before then (a clock read on the pass before then was taken) gives that small
// negative difference, not nearly a day, so the longest span told apart is 23 hours.  A then that
// is no time of the day (TIMER's armed run start) is never reached: -1.
inline int32_t day_span(int32_t now, int32_t then) {
  constexpr int32_t kBehind = 3600;
  if (then < 0 || then >= kDaySeconds) return -1;
  int32_t span = (now - then) % kDaySeconds;
  if (span < 0) span += kDaySeconds;
  return span > kDaySeconds - kBehind ? span - kDaySeconds : span;
}
