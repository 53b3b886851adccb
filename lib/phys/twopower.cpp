// twopower.cpp - the exponent of a power of two.
//
// Only the powers 2^0 to 2^27 are recognised; the walk stops at the first power above N.

#include "lib/phys/twopower.h"

namespace {

constexpr int32_t kHighestExponent = 27;

}  // namespace

int32_t twopower(const int32_t& N) {
  for (int32_t k = 0; k <= kHighestExponent; ++k) {
    const int32_t power = int32_t{1} << k;
    if (power == N) return k;
    if (power > N) break;
  }
  return -1;
}
