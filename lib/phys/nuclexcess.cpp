// nuclexcess.cpp - mass excess of a nucleus from the liquid drop and its shell correction.
//
// The terms are added in one fixed order (nucleon masses, liquid drop, pairing, Wigner, electron
// binding), which fixes the rounding of the sum.  The constants written with an f suffix, and
// the asymmetry, are single precision widened to double; everything else is double.  Pairing:
// even-even nuclei are bound more, odd-odd ones less, odd-A ones take the small 10/A only.

#include "lib/phys/nuclexcess.h"

#include <cmath>

#include "lib/phys/shelldef.h"
#include "platform/outside.h"

double nuclexcess(const int32_t& Z, const int32_t& A, int32_t& shell_status, int32_t& status) {
  if (Z <= 0 || A <= 0) {
    status = 1;
    return 0.0;
  }
  status = 0;
  const int32_t N = A - Z;
  const double a = A;

  const float asymmetry = 1.0f - 2.0f * static_cast<float>(Z) / static_cast<float>(A);
  const double nucleons = N * static_cast<double>(8.07169f) + Z * static_cast<double>(7.28922f);
  const double ELD = qmqedrop(Z, A, 0.0, 0.0, 1);

  double pairing;
  if (A % 2 != 0) {
    pairing = 10.0 / a;
  } else if (Z % 2 == 0) {
    pairing = 10.0 / a - 12.0 / std::sqrt(a);
  } else {
    pairing = 12.0 / std::sqrt(a) - 10.0 / a;
  }

  const double wigner_extra = (Z == N && Z % 2 != 0) ? 1.0 / a : 0.0;
  const double wigner = 30.0 * (std::fabs(static_cast<double>(asymmetry)) + wigner_extra);

  const double electrons = static_cast<double>(0.00001433f) *
                           std::pow(static_cast<double>(Z), static_cast<double>(2.39f));
  const double drop = nucleons + ELD + pairing + wigner - electrons;

  double ground_deformation = 0.0;
  double shell_correction = 0.0;
  double saddle_deformation = 0.0;
  double saddle_energy = 0.0;
  shelldef(Z, N, drop, ELD, ground_deformation, shell_correction, saddle_deformation,
           saddle_energy, shell_status);
  return drop + shell_correction;
}
