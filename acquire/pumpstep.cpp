// pumpstep.cpp - the steps that every pass of the acquisition program's wait loop runs.
//
// A pass with board data does not sleep, so the loop follows the board's pace; a pass without
// data lasts the read's time-out plus 10 ms, and an idle pass between runs 0.1 s.  The clock is
// read once per pass, after the board step, so the bell and the time limit see the time of the
// pass before at most one read late.  Times are whole seconds of the local day; every
// difference of two of them is taken with day_span, forward across midnight.  The local time is
// worked out only when the run time's clock shows another second, so a pass at the board's pace
// costs one reading of that clock, not a conversion to local time.
//
// A board that no longer takes transfers (unplugged) makes every read fail at once, each with
// its line from the interface: after the first such failure the console hears of it once, and
// the board is tried only every 10 s until a read can be set up again.  The blocks already read
// stay in the ring and the output record, which STOP writes as usual.

#include "acquire/pumpstep.h"

#include <cstdio>
#include <ctime>

#include "acquire/AQ1.h"
#include "acquire/TIMER.h"
#include "acquire/aquis.h"
#include "acquire/bip.h"
#include "acquire/check_buf.h"
#include "acquire/gettim.h"
#include "acquire/mess_log.h"
#include "acquire/postline.h"
#include "fx2/fx2-iolib.h"
#include "lib/postnote.h"
#include "platform/clocktext.h"
#include "support/ipctool.h"

rate_state RATE{};

namespace {
constexpr int32_t kIdleMicroseconds = 100000;
constexpr int32_t kRenewalSeconds = 10;
constexpr float kShortestInterval = 0.1f;
constexpr char kRunEndBells[] = "\a\a\a";
constexpr int32_t kRetrySeconds = 10;
constexpr char kBoardLost[] = " ** FX2 board not answering - no data read";

std::time_t clock_second = -1;  // the run time's clock when day_clock was last worked out
int32_t day_clock = 0;          // seconds of the local day at clock_second

bool board_lost = false;  // the last read could not be set up
int32_t tried_at = 0;     // clock of that read

// True while the board is lost and the last try is less than kRetrySeconds old.
bool resting() {
  if (!board_lost) return false;
  const int32_t since = day_span(RATE.clock, tried_at);
  return since >= 0 && since < kRetrySeconds;
}

}  // namespace

void board_step() {
  if (AQ1.acquiring == 0) board_lost = false;
  if (AQ1.acquiring == 0 || resting()) {
    usleep_(kIdleMicroseconds);
    return;
  }
  const long failures = fx2dev.setup_failures;
  int32_t data = 0;
  aquis(data, RATE.byte_sum);
  if (fx2dev.setup_failures != failures) {
    if (!board_lost) post_line(kBoardLost);
    board_lost = true;
    tried_at = RATE.clock;
  } else {
    board_lost = false;
  }
  if (data != 0) check_buf();
  bip(RATE.clock);
}

void clock_step() {
  const std::time_t now = rt::clock_seconds();
  if (now != clock_second) {
    clock_second = now;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    gettim(hour, minute, second);
    day_clock = day_seconds(hour, minute, second);
  }
  RATE.clock = day_clock;
  if (day_span(RATE.clock, RATE.check_time) <= kRenewalSeconds) return;
  const auto base = static_cast<int32_t>(RATE.base_time);
  float interval = static_cast<float>(day_span(RATE.clock, base));
  if (interval <= 0.0f) interval = kShortestInterval;
  AQ1.rate = static_cast<float>(RATE.byte_sum) / interval;
  RATE.base_time = static_cast<float>(RATE.clock);
  RATE.byte_sum = 0;
  RATE.check_time = RATE.clock;
}

bool time_limit_check() {
  if (TIMER.limit <= 0 || day_span(RATE.clock, TIMER.run_start) < TIMER.limit) return false;
  TIMER.limit = 0;
  std::fputs(kRunEndBells, stdout);
  std::fflush(stdout);
  mess_log(LLL.terminal_unit, LLL.log_unit);
  return true;
}
