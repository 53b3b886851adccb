// qmqedrop.cpp - liquid-drop energy of a nucleus, spherical or with a small quadrupole shape.
//
// The spherical energy is the classic four-term liquid drop with the charge-asymmetry factor
// (1 - kappa I squared), I = (N - Z) / A, on the volume and surface terms:
//   E0 = -a1 (1 - kappa I^2) A + a2 (1 - kappa I^2) A^(2/3) + c3 Z^2 / A^(1/3) - c4 Z^2 / A,
// with the constants of the Myers-Swiatecki liquid-drop fit: a1 = 15.4941, a2 = 17.9439,
// kappa = 1.7826, c3 = 0.7053 (r0 = 1.2249 fm) and the Coulomb diffuseness term c4 = 1.15303,
// all in MeV.  a2, kappa and c3 are the ones the shell correction uses for its fissility, so
// the two agree on where the liquid drop becomes unstable.
//
// The shape is R(theta) = R0 (1 + alpha P2(cos theta)) at constant volume; to third order in
// alpha the surface energy Es grows by (2/5 alpha^2 - 4/105 alpha^3) Es and the Coulomb energy
// Ec changes by (-1/5 alpha^2 - 4/105 alpha^3) Ec, so the deformation energy is
//   (2 Es - Ec) / 5 alpha^2  -  4/105 (Es + Ec) alpha^3.
// K = 2 and K = 3 give E0 plus only the quadratic or only the cubic of these two terms; the
// shell correction divides them by alpha squared and by minus alpha cubed to get the two
// coefficients, and the quadratic-cubic barrier then peaks at 2 E / (3 F).  The expansion is
// what the shell correction's saddle search walks on; it is meant for the small and moderate
// deformations it looks at, not for a real fission path.

#include <cmath>

#include "platform/outside.h"

namespace {

constexpr double kVolume = 15.4941;
constexpr double kSurface = 17.9439;
constexpr double kAsymmetry = 1.7826;
constexpr double kCoulomb = 0.7053;
constexpr double kDiffuseness = 1.15303;

}  // namespace

double qmqedrop(const int32_t& Z, const int32_t& A, const double& alpha,
                [[maybe_unused]] const double& second, const int32_t& K) {
  if (Z < 0 || A <= 0) return 0.0;
  const double a = A;
  const double z2 = static_cast<double>(Z) * Z;
  const double asym = (a - 2.0 * Z) / a;
  const double charge_factor = 1.0 - kAsymmetry * asym * asym;
  const double cube_root = std::cbrt(a);

  const double surface = kSurface * charge_factor * cube_root * cube_root;
  const double coulomb = kCoulomb * z2 / cube_root;
  const double spherical =
      -kVolume * charge_factor * a + surface + coulomb - kDiffuseness * z2 / a;

  const double quadratic = (2.0 * surface - coulomb) / 5.0 * alpha * alpha;
  const double cubic = -4.0 / 105.0 * (surface + coulomb) * alpha * alpha * alpha;
  switch (K) {
    case 2:
      return spherical + quadratic;
    case 3:
      return spherical + cubic;
    default:
      return spherical + quadratic + cubic;
  }
}
