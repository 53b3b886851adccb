// qmqedrop.cpp - liquid-drop energy of a nucleus, spherical or with a quadrupole shape.
//
// The spherical energy is the classic liquid drop with the charge-asymmetry factor
// (1 - kappa I squared), I = (N - Z) / A, on the volume and surface terms:
//   E0 = -a1 (1 - kappa I^2) A + a2 (1 - kappa I^2) A^(2/3) + c3 Z^2 / A^(1/3) - c4 Z^2 / A.
// Where the constants come from:
//   a2 = 17.9439, kappa = 1.7826, c3 = 0.7053 (r0 = 1.2249 fm), c4 = 1.15303 MeV: Myers and
//     Swiatecki's liquid-drop constants, as published.  a2, kappa and c3 are also the ones the
//     shell correction uses for its fissility, so the two agree on where the drop becomes
//     unstable.
//   a1 = 15.526 MeV: the volume constant refitted by least squares (the other constants held)
//     to the measured mass excesses of 40 nuclides with A >= 40 from 40K to 252Cf (atomic mass
//     evaluation 2020), through the mass formula that adds the nucleon masses, the pairing,
//     Wigner and electron-binding terms and the shell correction to this drop.  The published
//     15.4941 was fitted without the Wigner term 30 |I|, which binds every nucleus with N != Z
//     less; with it the heavy nuclei came out 5 to 9 MeV underbound.
//
// Deformation, at constant volume along R(theta) = R0 (1 + alpha P2(cos theta)), with the
// surface energy Es = a2 (1 - kappa I^2) A^(2/3), the Coulomb energy Ec = c3 Z^2 / A^(1/3) and
// the fissility x = Ec / (2 Es):
//   E(alpha) = E0 + Q alpha^2 - C alpha^3.
// Q = (2 Es - Ec) / 5 = (2/5) Es (1 - x) is the exact small-deformation stiffness (Bohr and
// Wheeler).  The cubic coefficient C is chosen so that this barrier, of height 4 Q^3 / (27 C^2)
// at alpha = 2 Q / (3 C), is the liquid drop's fission barrier Es F(x):
//   F(x) = 0.2599 - 0.2151 x - 0.1643 x^2 - 0.0673 x^3 for x <= 2/3 (Myers and Swiatecki's
//     fit of the computed barriers; at x = 0 it is 2^(1/3) - 1, the surface energy that two
//     touching half-drops add);
//   F(x) = (98/135) y^3 - j y^4, y = 1 - x, above 2/3: the Bohr-Wheeler limit near x = 1, with
//     j fixed so that the two pieces join at x = 2/3.
// Near x = 1 this C tends to the Bohr-Wheeler cubic (4/105)(Es + Ec); for a light drop it is
// four to five times that.  The plain third-order expansion is only good for small
// deformations: for a light drop it puts the barrier near alpha = 5 to 7 and several Es high,
// beyond where the shell correction's saddle search may look; here a light drop's barrier lies
// near alpha = 1.4 with the height of the scission barrier.  Beyond x = 1 (no barrier) and for
// a drop without surface tension (kappa I^2 >= 1) the Bohr-Wheeler cubic is kept.
//
// K = 2 and K = 3 give E0 plus only the quadratic or only the cubic term; the shell correction
// divides them by alpha squared and by minus alpha cubed to get Q and C, so its saddle start
// 2 Q / (3 C) is this drop's own barrier top.

#include <cmath>

#include "platform/outside.h"

namespace {

constexpr double kVolume = 15.526;
constexpr double kSurface = 17.9439;
constexpr double kAsymmetry = 1.7826;
constexpr double kCoulomb = 0.7053;
constexpr double kDiffuseness = 1.15303;

// Barrier in units of Es below x = 2/3.
constexpr double low_fissility_barrier(double x) {
  return 0.2599 - x * (0.2151 + x * (0.1643 + x * 0.0673));
}

constexpr double kJoin = 2.0 / 3.0;
constexpr double kBohrWheeler = 98.0 / 135.0;
// j of (98/135) y^3 - j y^4, so that both pieces give the same barrier at x = 2/3 (y = 1/3).
constexpr double kQuartic = 3.0 * (kBohrWheeler - 27.0 * low_fissility_barrier(kJoin));

// Liquid-drop fission barrier in units of Es, for 0 <= x < 1; positive there.
double barrier_fraction(double x) {
  if (x <= kJoin) return low_fissility_barrier(x);
  const double y = 1.0 - x;
  return y * y * y * (kBohrWheeler - kQuartic * y);
}

// Cubic coefficient C of the deformation energy, see above.
double cubic_coefficient(double surface, double coulomb) {
  const double bohr_wheeler = 4.0 / 105.0 * (surface + coulomb);
  if (surface <= 0.0) return bohr_wheeler;
  const double x = coulomb / (2.0 * surface);
  if (x >= 1.0) return bohr_wheeler;
  const double stiffness = 0.4 * surface * (1.0 - x);
  return std::sqrt(4.0 * stiffness * stiffness * stiffness /
                   (27.0 * surface * barrier_fraction(x)));
}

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
  if (alpha == 0.0) return spherical;

  const double quadratic = (2.0 * surface - coulomb) / 5.0 * alpha * alpha;
  const double cubic = -cubic_coefficient(surface, coulomb) * alpha * alpha * alpha;
  switch (K) {
    case 2:
      return spherical + quadratic;
    case 3:
      return spherical + cubic;
    default:
      return spherical + quadratic + cubic;
  }
}
