// TIMER.cpp - the timed run, zero at start (no limit, no run yet).

#include "acquire/TIMER.h"

TIMER_t TIMER{};
