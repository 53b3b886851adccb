// ccast.cpp - the acquisition program's Ctrl-C (SIGINT) handler.
//
// A Ctrl-C must not end the acquisition program: the handler only marks the interrupt word of
// LLL, installs itself again and stops the interval timer.  It runs between any two statements
// of the program, so it writes nothing but the interrupt word and the timer state (a message
// being built in LLL or a write in progress is never disturbed), calls only async-signal-safe
// routines and keeps errno as it found it.

#include "support/ccast.h"

#include <cerrno>

#include "lib/alarmclock.h"
#include "lib/breakhook.h"
#include "lib/postnote.h"

void ccast() {
  int saved_errno = errno;
  volatile char* word = LLL.interrupt_word;
  for (int i = 0; i < 4; ++i) word[i] = 'X';
  breakhook();
  stop_rtimer_();
  errno = saved_errno;
}
