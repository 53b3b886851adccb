// pumpstep.h - the steps that every pass of the acquisition program's wait loop runs: the board
// step, the clock step and the time-limit check.
#pragma once

#include <cstdint>

// The rate state, kept between passes (24 bytes):
//   offset  0  byte sum     signed 64-bit: bytes counted since the last renewal (wide enough
//                           for any time without a renewal)
//   offset  8  check time   signed 32-bit: seconds of the day of the last renewal
//   offset 12  base time    float: seconds of the day of the last renewal, 0 at start
//   offset 16  clock        signed 32-bit: seconds of the day read on the last pass, 0 before
//   offset 20  restart due  signed 32-bit: 1 from restart_rate until the clock's next second
struct rate_state {
  int64_t byte_sum;
  int32_t check_time;
  float base_time;
  int32_t clock;
  int32_t restart_due = 0;
};
static_assert(sizeof(rate_state) == 24, "the rate state is 24 bytes");

extern rate_state RATE;

// Board step: while AQ1 says acquiring, one board read (aquis), the block passed on when it
// brought data (check_buf), then the bell checked with the clock of the previous pass (bip);
// otherwise a 0.1 s sleep.  A read whose interface cannot be claimed or set up is tried again at
// once; while such failures go on, the tries come after waits that double from 0.1 s up to 10 s,
// and the passes in between sleep 0.1 s and check the bell.  The console hears once when reading
// fails (" ** FX2 board not answering - no data read") and once when it works again (" ** FX2
// board answering again - data read").  Cannot fail.
void board_step();

// Clock step: the clock := seconds of the local day (worked out again only when the run time's
// clock has moved to another second); at that move, with a restart due, byte sum := 0 and base
// time, check time := clock.  When the clock is more than 10 s past the check time (day_span),
// AQ1's rate := byte sum / (seconds from base time to clock) (0.1 s when that is 0 or less), and
// base time, check time := clock, byte sum := 0.  Cannot fail.
void clock_step();

// Starts the rate's measurement anew for a run that starts or goes on (RUN, CONT): the clock step
// drops the bytes counted so far and measures from the next change of the second, so that the
// bytes and the seconds they are divided by begin at the same instant; the rate shown is kept
// until the renewal more than 10 s after that.  Cannot fail.
void restart_rate();

// Time-limit check: true when TIMER's limit is above 0, no run is paused, and the clock is at
// least that many seconds past TIMER's run start (day_span); then the limit becomes 0, three
// BELs go to standard output and the (blank) message of LLL is posted with mess_log.  The caller
// serves a STOP.  False, with nothing changed, otherwise: a limit that passes while the run is
// paused stops the run at the first pass after CONT.
bool time_limit_check();
