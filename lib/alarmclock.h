// alarmclock.h - a one-shot real-time interval timer on SIGALRM, with a wait for its expiry.
//
// The timer is armed in milliseconds, seconds, minutes or hours; check_rtimer_ waits until it
// has fired (or until any other handled signal arrives), stop_rtimer_ disarms it.  stop_rtimer_
// may be called from a signal handler (the Ctrl-C handler ccast does so).
#pragma once

#include <cstdint>

// Arms the timer for n milliseconds: n / 1000 seconds and (n mod 1000) * 1000 microseconds, both
// with the sign of n.  Arming again replaces the running time; arming for 0 leaves no timer
// running.  Returns 0, or -1 when the system refuses the value (a negative time); a refused
// arming leaves the timer as it was, running or not.
int32_t set_rtimer_(const int32_t& n);

// As set_rtimer_, for n seconds.
int32_t set_rtimer_s_(const int32_t& n);

// As set_rtimer_, for n * 60 seconds.
int32_t set_rtimer_m_(const int32_t& n);

// As set_rtimer_, for n * 3600 seconds.
int32_t set_rtimer_h_(const int32_t& n);

// Waits until the timer has fired since it was last armed, checked or stopped; returns at once
// when it has already fired or when no timer is running (never armed, armed for 0, stopped).
// Any other handled signal (a Ctrl-C) also ends the wait.  Clears the expiry mark and leaves
// SIGALRM unblocked.
void check_rtimer_();

// Blocks SIGALRM (until the next arming), disarms the timer and clears the expiry mark; does
// nothing when the timer was never armed.  Async-signal-safe.
void stop_rtimer_();

// The SIGALRM handler: marks the expiry and disarms the timer.
void to_handle(int signal_number);
