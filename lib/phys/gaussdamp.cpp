// gaussdamp.cpp - the Gaussian damping factor of the shell correction.
//
// Cut to 0 at |x| >= 10 so that callers far out on the deformation axis get an exact zero
// rather than a denormal.

#include "lib/phys/gaussdamp.h"

#include <cmath>

double gaussdamp(const double& x) {
  if (std::fabs(x) >= 10.0) return 0.0;
  return std::exp(-(x * x));
}
