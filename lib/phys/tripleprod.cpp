// tripleprod.cpp - determinant of a 3 x 3 matrix.
//
// Expanded along the first row, the cofactor of c first and that of b last; the order of the
// additions is part of the result's rounding and stays as it is.

#include "lib/phys/tripleprod.h"

double tripleprod(const double& a, const double& b, const double& c, const double& d,
                  const double& e, const double& f, const double& g, const double& h,
                  const double& i) {
  return c * (d * h - e * g) + a * (e * i - f * h) + b * (f * g - d * i);
}
