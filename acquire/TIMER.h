// TIMER.h - the timed run and the start of the current run.
#pragma once

#include <cstdint>

// TIMER (12 bytes), all 0 at start:
//   offset 0  time limit          signed 32-bit: seconds a timed run lasts; 0 or less = none.
//                                 Set by DELS, DELM, DELH; back to 0 when the limit expires
//   offset 4  run start           signed 32-bit: seconds of the local day at the last RUN;
//                                 kArmedRunStart while a limit waits for the next RUN
//   offset 8  run start minutes   signed 32-bit: ((day of month x 24) + hour) x 60 + minute at
//                                 the last RUN; 0 until the first run
struct TIMER_t {
  int32_t limit;
  int32_t run_start;
  int32_t run_start_minutes;
};
static_assert(sizeof(TIMER_t) == 12, "TIMER is 12 bytes");

// A run start no clock of the day reaches: a limit armed before RUN cannot expire early.
inline constexpr int32_t kArmedRunStart = 9999999;

extern TIMER_t TIMER;
