// waits.cpp - whole-second waits.

#include "platform/waits.h"

#include <cstdio>
#include <unistd.h>

namespace rt {

// Resleeps whatever remainder sleep returns.
void sleep_seconds(int32_t n) {
  // Pending output appears before the pause.
  std::fflush(stdout);
  // Negative n clamps to zero.
  unsigned left = n > 0 ? static_cast<unsigned>(n) : 0;
  while (left > 0) left = ::sleep(left);
}

}  // namespace rt
