// chargefrac.cpp - effective-charge fraction of a hydrogen ion.
//
// 1 - exp(-x) with x = (1.443e-5 R + 0.0012) R + 0.2 sqrt(R), R = E / 1.0079, all in single
// precision: the fraction the stopping-power tables use to scale a proton's stopping down to
// the partly neutralised ion at low energy.

#include "lib/phys/chargefrac.h"

#include <cmath>

float chargefrac(const float& E) {
  const float R = E / 1.0079f;
  const float x = (0.00001443f * R + 0.0012f) * R + 0.2f * std::sqrt(R);
  return 1.0f - std::exp(-x);
}
