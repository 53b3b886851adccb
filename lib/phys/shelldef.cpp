// shelldef.cpp - shell correction, ground-state deformation and fission saddle of a nucleus.
//
// The spherical shell term SNZ comes from a table of measured corrections for light nuclei
// (Z and N at most 29) and otherwise from the filling of the shell between two magic numbers.
// Away from sphericity it fades as SNZ (1 - 2 t^2) exp(-t^2), t = u / ALF0, and adds to the
// liquid-drop deformation energy of qmqedrop; the sum Y(u) is the deformation energy.
//
// Both searches walk a three-point window (u, u + du, u + 2 du) uphill (saddle) or downhill
// (minimum) until the window brackets the extremum, then halve du until the three values agree
// to 0.05 % (at least 0.001 MeV); more than five halvings, or leaving the search's bounds, is a
// failure, except that a minimum search walking below zero has found the spherical ground
// state (the energy rises from the sphere outwards).  A window rising at u can never fall at
// u + du, so a walk never turns back on itself and each search ends after a bounded number of
// steps.
//
// Arithmetic is in double precision; the constants written with an f suffix are the
// single-precision values of the fit, widened, and must stay so.

#include "lib/phys/shelldef.h"

#include <algorithm>
#include <cmath>

#include "lib/phys/gaussdamp.h"
#include "lib/phys/znbounds.h"
#include "platform/outside.h"

namespace {

// Magic numbers 1 to 10; 14 stands where 20 would be expected.
constexpr int32_t MAGIC[10] = {0, 2, 8, 14, 28, 50, 82, 126, 184, 258};

// Spherical shell corrections of light nuclei, S(1) to S(29), for a neutron or proton number.
constexpr float S[29] = {-16.711f, -7.296f, -6.994f, -3.448f, -3.005f, -4.101f, -5.719f,
                         -3.356f,  -1.008f, 0.301f,  -0.373f, -0.515f, -0.877f, -2.107f,
                         -2.635f,  -0.900f, -0.983f, 0.290f,  0.124f,  0.695f,  1.831f,
                         2.588f,   1.432f,  1.449f,  -0.066f, -0.413f, -1.902f, -2.829f,
                         -2.526f};
constexpr int32_t kLightLimit = 29;

constexpr int kNewtonSteps = 11;
constexpr int kMostHalvings = 5;

double magic(int i) { return MAGIC[i - 1]; }

// The index i (2 to 10) of the first magic number above count, 10 when there is none.
int shell_index(int32_t count) {
  for (int i = 2; i <= 10; ++i) {
    if (count < MAGIC[i - 1]) return i;
  }
  return 10;
}

// Filling term of one kind of nucleon: how far count lies below the straight line between the
// two magic numbers around it, in units of the 5/3 power.
double filling(int32_t count) {
  const int i = shell_index(count);
  const double m1 = magic(i - 1);
  const double m2 = magic(i);
  const double q = static_cast<double>(0.6f) *
                   (std::pow(m2, 5.0 / 3.0) - std::pow(m1, 5.0 / 3.0)) / (m2 - m1);
  return (count - m1) * q - 0.6 * (std::pow(static_cast<double>(count), 5.0 / 3.0) -
                                   std::pow(m1, 5.0 / 3.0));
}

double spherical_shell_term(int32_t Z, int32_t N) {
  const double a = static_cast<double>(Z) + N;
  if (Z <= kLightLimit && N <= kLightLimit) {
    return static_cast<double>(0.7937f) * std::pow(a, -2.0 / 3.0) *
           (static_cast<double>(S[N - 1]) * std::pow(static_cast<double>(N), 2.0 / 3.0) +
            static_cast<double>(S[Z - 1]) * std::pow(static_cast<double>(Z), 2.0 / 3.0));
  }
  return static_cast<double>(5.8f) *
         ((filling(Z) + filling(N)) * static_cast<double>(1.5874f) / std::pow(a, 2.0 / 3.0) -
          static_cast<double>(0.325f) * std::cbrt(a));
}

// The nucleus a search works on, with Y(u), the deformation energy at u.
struct Drop {
  int32_t Z;
  int32_t A;
  double ELD;
  double SNZ;
  double ALF0;

  double energy(double u) const {
    const double t = u / ALF0;
    return qmqedrop(Z, A, u, 0.0, 1) - ELD + SNZ * (1.0 - 2.0 * t * t) * gaussdamp(t);
  }
};

enum class Walk { saddle, minimum };

enum class Settled { found, below, above, unsettled };

// Walks the three-point window from u with step du towards the maximum (saddle) or the minimum
// of Y, keeping u within [low, high].  found: u and du describe the settled window (its middle
// is u + du) and mid_energy is Y there; below or above: u left its bounds on that side;
// unsettled: the window needed more than five halvings.
Settled settle(const Drop& drop, Walk walk, double low, double high, double& u, double& du,
               double& mid_energy) {
  int halvings = 0;
  for (;;) {
    if (u < low) return Settled::below;
    if (u > high) return Settled::above;
    const double y0 = drop.energy(u);
    const double y1 = drop.energy(u + du);
    const double y2 = drop.energy(u + 2.0 * du);
    const double mean = (std::fabs(y0) + std::fabs(y1) + std::fabs(y2)) / 3.0;
    const bool rising = y0 < y1 && y1 < y2;
    const bool falling = y0 > y1 && y1 > y2;
    if (rising || falling) {
      const bool forward = (walk == Walk::saddle) == rising;
      u += forward ? du : -du;
      continue;
    }
    if (std::max(std::fabs(y1), 2.0) * 0.0005 > std::fabs(mean - std::fabs(y1))) {
      mid_energy = y1;
      return Settled::found;
    }
    if (++halvings > kMostHalvings) return Settled::unsettled;
    du /= 2.0;
    u += du;
  }
}

// Newton search for the outer turning point of the damped shell term in units of ALF0, from x.
// False when 11 steps do not bring |g| to 0.001 or the slope h vanishes.
bool newton_turn(double AC, double B, double SNZ, double& x) {
  const auto g = [&](double X) {
    return 2.0 * X * (AC - 1.5 * B * X - SNZ * gaussdamp(X) * (3.0 - 2.0 * X * X));
  };
  const auto h = [&](double X) {
    return 2.0 * (AC - 3.0 * B * X -
                  SNZ * gaussdamp(X) * (4.0 * X * X * X * X - 12.0 * X * X + 3.0));
  };
  for (int step = 1; step <= kNewtonSteps; ++step) {
    const double slope = h(x);
    if (slope == 0.0) return false;
    x -= g(x) / slope;
    if (std::fabs(g(x)) <= static_cast<double>(0.001f)) return true;
  }
  return false;
}

}  // namespace

void shelldef(const int32_t& Z, const int32_t& N, [[maybe_unused]] const double& drop_excess,
              const double& ELD, double& ground_deformation, double& shell_correction,
              double& saddle_deformation, double& saddle_energy, int32_t& status) {
  shell_correction = 0.0;
  if (!znbounds(Z, N)) {
    status = 1;
    return;
  }
  const int32_t A = Z + N;
  const double a = A;
  const double SNZ = spherical_shell_term(Z, N);

  saddle_energy = 0.0;
  status = 0;

  const double I = (static_cast<double>(Z) - N) / a;
  const double C2 = static_cast<double>(17.9439f) * (1.0 - static_cast<double>(1.7826f) * I * I);
  const double XFIS = static_cast<double>(0.7053f) * Z * Z / (2.0 * C2 * a);

  saddle_deformation = 0.0;

  const double ALF0 = 0.9928141948047903 * std::pow(a, -1.0 / 3.0);
  const double ALF1 = 1.224744871391589 * ALF0;

  const double E = (qmqedrop(Z, A, ALF1, 0.0, 2) - ELD) / (ALF1 * ALF1);
  const double F = -(qmqedrop(Z, A, ALF1, 0.0, 3) - ELD) / (ALF1 * ALF1 * ALF1);
  if (F == 0.0) {
    // No cubic term: the liquid drop has no barrier to find.
    status = 1;
    return;
  }
  const double ALF2 = 2.0 * E / (3.0 * F);
  const double AC = E * ALF0 * ALF0;
  const double B = F * ALF0 * ALF0 * ALF0;
  const double STEP = static_cast<double>(0.02f) / XFIS;
  double UMIN = 0.0;

  double UMAX;
  if (SNZ < 0.0) {
    UMAX = std::max(ALF1, ALF2);
  } else {
    UMAX = ALF2;
    if (ALF1 > ALF2) {
      double x = 2.0 * ALF1 / ALF0;
      if (!newton_turn(AC, B, SNZ, x)) {
        status = 1;
        return;
      }
      UMAX = ALF0 * x;
    }
  }

  const Drop drop{Z, A, ELD, SNZ, ALF0};

  double u = UMAX;
  double du = STEP;
  double barrier = 0.0;
  if (settle(drop, Walk::saddle, -ALF1, 20.0 * XFIS, u, du, barrier) != Settled::found) {
    status = 1;
    return;
  }
  UMAX = u + du;
  if (2.0 * std::fabs(du) >= UMAX) {
    status = 1;
    return;
  }
  saddle_energy = barrier;
  saddle_deformation = UMAX;

  if (SNZ <= 0.0) {
    status = 2;
  } else {
    u = 0.0;
    du = std::max(0.02, STEP / 10.0);
    double well = 0.0;
    switch (settle(drop, Walk::minimum, 0.0, std::max(saddle_deformation, 2.0 * ALF1), u, du,
                   well)) {
      case Settled::found:
        UMIN = u + du;
        status = 3;
        break;
      case Settled::below:
        // Downhill leads below zero: the energy rises from the sphere outwards, so the sphere
        // itself is the ground state and keeps its shell term.
        status = 2;
        break;
      case Settled::above:
      case Settled::unsettled:
        status = 1;
        return;
    }
  }
  ground_deformation = UMIN;
  shell_correction = drop.energy(UMIN);
}
