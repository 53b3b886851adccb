// bip.cpp - the no-data bell.
//
// The board step hands the bell the clock of the previous pass; a block that arrives restarts
// the reference from that time.  The late count is not cleared when data arrive, only when the
// bell rings, so with an interval of 1 s the bell can ring while blocks still come, each time
// the second changes between two passes.  Times are seconds of the day, compared with day_span
// across midnight; a reference that is no time of the day (the armed run start that BIP may
// copy) keeps the bell silent until a block or a RUN sets a new one.

#include "acquire/bip.h"

#include <cstdio>

#include "acquire/BIPSET.h"
#include "acquire/gettim.h"

namespace {
int32_t last_time = 0;
}

void bip(const int32_t& time) {
  if (time < 0) {
    BIPSET.reference = last_time;
    BIPSET.needed = BIPSET.interval == 1 ? 1 : 2;
    return;
  }
  last_time = time;
  if (day_span(time, BIPSET.reference) < BIPSET.interval) return;
  ++BIPSET.late;
  if (BIPSET.late >= BIPSET.needed) {
    std::fputc('\a', stdout);
    std::fflush(stdout);
    BIPSET.late = 0;
  }
}
