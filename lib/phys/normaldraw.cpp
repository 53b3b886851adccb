// normaldraw.cpp - a bell-shaped random number.
//
// The sum of 16 uniform draws is nearly normal (mean 8, variance 16/12); 2 SUM - 16 centres
// it, written (SUM - 16) + SUM to keep its single-precision rounding, and the factor 0.36785
// makes the half width at half maximum about 1.

#include "lib/phys/normaldraw.h"

#include "platform/outside.h"

namespace {

constexpr int kDraws = 16;

}  // namespace

float normaldraw(int32_t& seed) {
  float sum = 0.0f;
  for (int k = 0; k < kDraws; ++k) sum += RAN(seed);
  return ((sum - 16.0f) + sum) * 0.36785f;
}
