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
