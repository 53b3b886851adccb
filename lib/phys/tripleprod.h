// tripleprod.h - determinant of a 3 x 3 matrix.
#pragma once

// The determinant of the matrix with rows (a, b, c), (d, e, f), (g, h, i), in double
// precision.  Cannot fail.
double tripleprod(const double& a, const double& b, const double& c, const double& d,
                  const double& e, const double& f, const double& g, const double& h,
                  const double& i);
