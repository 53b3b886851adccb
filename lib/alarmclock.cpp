// alarmclock.cpp - a one-shot real-time interval timer on SIGALRM, with a wait for its expiry.
//
// State: `calls` (0 until the first arming, then 1) and `to_flag` (1 once the timer has fired,
// 0 after arming, checking or stopping).  Both are written from signal context (to_handle, and
// stop_rtimer_ through the Ctrl-C handler), so they are volatile sig_atomic_t and every timer
// value and signal set lives in the call that uses it.
//
// Mask discipline:
//   - check_rtimer_ blocks SIGALRM around its test of to_flag and waits with sigsuspend, which
//     unblocks and waits in one step, so an expiry between the test and the wait is not lost;
//     sigsuspend with the empty set returns after any handled signal, so a Ctrl-C ends the wait.
//   - stop_rtimer_ leaves SIGALRM blocked, holding back an expiry that was already on its way.
//   - Arming runs with SIGALRM blocked: it first disarms the old timer and discards an expiry
//     held back by a stop or raised by the old timer, so only the new arming can set to_flag.
//     When the system refuses the new time, the old state comes back whole (running time,
//     expiry mark, held-back expiry, handler, mask): a refused arming changes nothing.
//   - check_rtimer_ waits only while a timer runs or an expiry is held back; otherwise (never
//     armed, armed for 0, stopped, already checked) nothing could end the wait.

#include "lib/alarmclock.h"

#include <cerrno>
#include <csignal>
#include <sys/time.h>

namespace {

volatile std::sig_atomic_t calls = 0;
volatile std::sig_atomic_t to_flag = 0;

sigset_t alarm_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGALRM);
  return set;
}

void disarm() {
  itimerval zero{};
  setitimer(ITIMER_REAL, &zero, nullptr);
}

// True when the real-time timer is counting down.
bool timer_running() {
  itimerval now{};
  getitimer(ITIMER_REAL, &now);
  return now.it_value.tv_sec != 0 || now.it_value.tv_usec != 0;
}

bool alarm_pending() {
  sigset_t pending;
  sigpending(&pending);
  return sigismember(&pending, SIGALRM) == 1;
}

// Arms the timer for seconds and microseconds (the same sign); returns setitimer's result.
int32_t arm(int64_t seconds, int64_t microseconds) {
  sigset_t alarm = alarm_only();
  sigset_t mask_before;
  calls = 1;
  sigprocmask(SIG_BLOCK, &alarm, &mask_before);
  const itimerval zero{};
  itimerval old{};
  setitimer(ITIMER_REAL, &zero, &old);  // disarms, keeping the running time
  const bool held_back = alarm_pending();
  const std::sig_atomic_t flag_before = to_flag;
  auto handler_before = std::signal(SIGALRM, SIG_IGN);  // discards an earlier arming's expiry
  to_flag = 0;
  std::signal(SIGALRM, to_handle);

  itimerval value{};  // zero repeat interval: one shot
  value.it_value.tv_sec = static_cast<time_t>(seconds);
  value.it_value.tv_usec = static_cast<suseconds_t>(microseconds);
  int32_t result = setitimer(ITIMER_REAL, &value, nullptr);
  if (result != 0) {
    // Refused: everything goes back as it was, the running time, an expiry already marked or
    // held back, the handler and the mask.
    const int refusal = errno;
    setitimer(ITIMER_REAL, &old, nullptr);
    std::signal(SIGALRM, handler_before);
    to_flag = flag_before;
    if (held_back) raise(SIGALRM);
    sigprocmask(SIG_SETMASK, &mask_before, nullptr);
    errno = refusal;
    return result;
  }
  sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
  return result;
}

}  // namespace

int32_t set_rtimer_(const int32_t& n) { return arm(n / 1000, static_cast<int64_t>(n % 1000) * 1000); }

int32_t set_rtimer_s_(const int32_t& n) { return arm(n, 0); }

int32_t set_rtimer_m_(const int32_t& n) { return arm(static_cast<int64_t>(n) * 60, 0); }

int32_t set_rtimer_h_(const int32_t& n) { return arm(static_cast<int64_t>(n) * 3600, 0); }

void check_rtimer_() {
  if (calls == 0) return;
  sigset_t alarm = alarm_only();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_BLOCK, &alarm, nullptr);
  // With no timer running and no expiry on its way nothing would end the wait.
  if (to_flag == 0 && (timer_running() || alarm_pending())) sigsuspend(&none);
  to_flag = 0;
  sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
}

void stop_rtimer_() {
  if (calls == 0) return;
  int saved_errno = errno;
  sigset_t alarm = alarm_only();
  sigprocmask(SIG_BLOCK, &alarm, nullptr);
  disarm();
  to_flag = 0;
  errno = saved_errno;
}

void to_handle(int) {
  int saved_errno = errno;
  to_flag = 1;
  disarm();
  errno = saved_errno;
}
