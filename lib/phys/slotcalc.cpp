// slotcalc.cpp - index arithmetic for items in blocks of 16 and of 80.
//
// Worked in 64 bits so that no intermediate overflows for any 32-bit N; the results keep the
// low 32 bits, as 32-bit arithmetic would.

#include "lib/phys/slotcalc.h"

void slotcalc(const int32_t& N, int32_t& J1, int32_t& J2, int32_t& J3, int32_t& J4) {
  const int64_t n = N;
  const int64_t block16 = (n - 1) / 16;
  J1 = static_cast<int32_t>(12 * (n - 1) + 5 * ((n + 79) / 80));
  J2 = static_cast<int32_t>(block16 + 960 * ((n - 1) / 80));
  J3 = static_cast<int32_t>(16 * block16 + 1);
  J4 = static_cast<int32_t>(16 * block16 + 16);
}
