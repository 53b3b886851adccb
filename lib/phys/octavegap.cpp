// octavegap.cpp - the number of doublings between two integers.
//
// The quotient is the larger argument over the smaller, truncated toward zero, so (9, 1) needs
// 4 doublings and (7, 2), quotient 3, needs 2.  Arguments of mixed signs give a quotient of 0 or
// less, hence 0.  No quotient can overflow: the divisor is -1 only when the dividend is at least
// -1.

#include "lib/phys/octavegap.h"

namespace {

constexpr int32_t kMostDoublings = 31;

// The smallest k from 0 to 30 with 2^k >= q, 31 above 2^30.
int32_t doublings(int32_t q) {
  for (int32_t k = 0; k < kMostDoublings; ++k) {
    if ((int32_t{1} << k) >= q) return k;
  }
  return kMostDoublings;
}

}  // namespace

int32_t octavegap(const int32_t& I1, const int32_t& I2) {
  if (I1 == I2) return 0;
  if (I2 > I1) {
    return I1 == 0 ? -kMostDoublings : -doublings(I2 / I1);
  }
  return I2 == 0 ? kMostDoublings : doublings(I1 / I2);
}
