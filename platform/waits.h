// waits.h - whole-second waits of the run-time layer.
#pragma once

#include <cstdint>

namespace rt {

// Flushes standard output, then waits n whole seconds (nothing for n <= 0).  A handled signal
// does not shorten the wait.
void sleep_seconds(int32_t n);

}  // namespace rt
