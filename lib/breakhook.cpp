// breakhook.cpp - installs the acquisition program's Ctrl-C handler.
//
// The run time's signal routine with flag -1 keeps the handler installed across deliveries;
// ccast installs itself again all the same, so the hook holds whatever the routine's semantics.

#include "lib/breakhook.h"

#include "platform/sigroute.h"
#include "support/ccast.h"

void breakhook() {
  constexpr int32_t kInterrupt = 2;
  constexpr int32_t kEveryTime = -1;
  rt::signal_routine(kInterrupt, ccast, kEveryTime);
}
