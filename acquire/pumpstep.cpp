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
// The data rate is the bytes counted over the seconds they took: both are measured between two
// changes of the second, which passes at the board's pace see within a block's time, so the
// whole-second clock gives the interval to that precision.  Commands do not move the
// measurement; RUN and CONT start it anew at the next change of the second, so the seconds of an
// idle or paused spell before them are not counted against the run's bytes.
//
// A timed run's limit counts the run's time from its RUN, paused time included, but a paused run
// is not stopped (no STOP could stop it): the check waits, and the first pass after CONT stops
// the run when its limit passed meanwhile.
//
// A read whose interface cannot be claimed or set up fails at once, with its line from the
// interface.  One such failure may be passing (another program holding the interface a moment),
// and every second without reads lets a real board overflow its FIFO, so the read is tried again
// at once; while the failures go on (the board unplugged) the tries come ever further apart, the
// wait doubling from 0.1 s up to 10 s, so the interface's lines do not flood the terminal.  The
// console hears once when reading fails and once when it works again.  The passes in between
// sleep 0.1 s and still ring the no-data bell.  The blocks already read stay in the ring and the
// output record, which STOP writes as usual.

#include "acquire/pumpstep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>

#include "acquire/AQ1.h"
#include "acquire/TIMER.h"
#include "acquire/aquis.h"
#include "acquire/aquisi_setup.h"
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
constexpr char kBoardLost[] = " ** FX2 board not answering - no data read";
constexpr char kBoardBack[] = " ** FX2 board answering again - data read";

using std::chrono::steady_clock;
constexpr steady_clock::duration kFirstWait = std::chrono::milliseconds(100);
constexpr steady_clock::duration kLongestWait = std::chrono::seconds(10);

std::time_t clock_second = -1;  // the run time's clock when day_clock was last worked out
int32_t day_clock = 0;          // seconds of the local day at clock_second

int failed_tries = 0;             // reads in a row whose set-up failed
steady_clock::time_point next_try;  // while failed_tries > 0: when the board is tried again

// The wait after the n-th failed set-up in a row: none after the first, then 0.1 s doubling
// up to kLongestWait.
steady_clock::duration wait_after(int n) {
  if (n <= 1) return steady_clock::duration::zero();
  steady_clock::duration wait = kFirstWait;
  for (int i = 2; i < n && wait < kLongestWait; ++i) wait *= 2;
  return std::min(wait, kLongestWait);
}

}  // namespace

void board_step() {
  if (AQ1.acquiring == 0) {
    failed_tries = 0;
    usleep_(kIdleMicroseconds);
    return;
  }
  if (failed_tries > 0 && steady_clock::now() < next_try) {
    usleep_(kIdleMicroseconds);
    bip(RATE.clock);
    return;
  }
  const long failures = fx2dev.setup_failures;
  int32_t data = 0;
  aquis(data, RATE.byte_sum);
  if (fx2dev.setup_failures != failures) {
    if (failed_tries == 0) post_line(kBoardLost);
    ++failed_tries;
    next_try = steady_clock::now() + wait_after(failed_tries);
  } else if (failed_tries > 0) {
    post_line(kBoardBack);
    failed_tries = 0;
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
    if (RATE.restart_due != 0) {
      RATE.restart_due = 0;
      RATE.byte_sum = 0;
      RATE.base_time = static_cast<float>(day_clock);
      RATE.check_time = day_clock;
    }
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

void restart_rate() { RATE.restart_due = 1; }

bool time_limit_check() {
  if (TIMER.limit <= 0 || day_span(RATE.clock, TIMER.run_start) < TIMER.limit) return false;
  if (AQ1.acquiring == 0 && run_going_on()) return false;  // paused: the limit waits for CONT
  TIMER.limit = 0;
  std::fputs(kRunEndBells, stdout);
  std::fflush(stdout);
  mess_log(LLL.terminal_unit, LLL.log_unit);
  return true;
}
