// pumpstep.cpp - the steps that every pass of the acquisition program's wait loop runs.
//
// A pass with board data does not sleep, so the loop follows the board's pace; a pass without
// data lasts the read's time-out plus 10 ms, and an idle pass between runs 0.1 s.  The clock is
// read once per pass, after the board step, so the bell and the time limit see the time of the
// pass before at most one read late.  Times are whole seconds of the local day and are not
// corrected at midnight: differences across it are negative, so no renewal, expiry or bell
// happens until the clock passes the kept time again or a RUN sets new times.

#include "acquire/pumpstep.h"

#include <cstdio>

#include "acquire/AQ1.h"
#include "acquire/TIMER.h"
#include "acquire/aquis.h"
#include "acquire/bip.h"
#include "acquire/check_buf.h"
#include "acquire/gettim.h"
#include "acquire/mess_log.h"
#include "lib/postnote.h"
#include "support/ipctool.h"

rate_state RATE{};

namespace {
constexpr int32_t kIdleMicroseconds = 100000;
constexpr int32_t kRenewalSeconds = 10;
constexpr float kShortestInterval = 0.1f;
constexpr char kRunEndBells[] = "\a\a\a";
}  // namespace

void board_step() {
  if (AQ1.acquiring == 0) {
    usleep_(kIdleMicroseconds);
    return;
  }
  int32_t data = 0;
  aquis(data, RATE.byte_sum);
  if (data != 0) check_buf();
  bip(RATE.clock);
}

void clock_step() {
  int32_t hour = 0;
  int32_t minute = 0;
  int32_t second = 0;
  gettim(hour, minute, second);
  RATE.clock = day_seconds(hour, minute, second);
  if (RATE.clock - RATE.check_time <= kRenewalSeconds) return;
  float interval = static_cast<float>(RATE.clock) - RATE.base_time;
  if (interval <= 0.0f) interval = kShortestInterval;
  AQ1.rate = static_cast<float>(RATE.byte_sum) / interval;
  RATE.base_time = static_cast<float>(RATE.clock);
  RATE.byte_sum = 0;
  RATE.check_time = RATE.clock;
}

bool time_limit_check() {
  if (TIMER.limit <= 0 || RATE.clock - TIMER.run_start < TIMER.limit) return false;
  TIMER.limit = 0;
  std::fputs(kRunEndBells, stdout);
  std::fflush(stdout);
  mess_log(LLL.terminal_unit, LLL.log_unit);
  return true;
}
