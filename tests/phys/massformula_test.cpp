// Tests of the mass formula: nuclexcess, shelldef, gaussdamp, znbounds, and the liquid drop
// qmqedrop they stand on.  Expected values are worked out here from the formulas, written
// again in a different shape, and from the published tables.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "lib/phys/gaussdamp.h"
#include "lib/phys/nuclexcess.h"
#include "lib/phys/shelldef.h"
#include "lib/phys/znbounds.h"
#include "platform/outside.h"

namespace {

constexpr double kUnset = -999.0;  // marks an output the routine must not write

// --- Independent evaluation -------------------------------------------------------------

// Shell corrections of light nuclei, k = 1 to 29, single precision as published.
const float kLightShell[30] = {0.0f,    -16.711f, -7.296f, -6.994f, -3.448f, -3.005f, -4.101f,
                               -5.719f, -3.356f,  -1.008f, 0.301f,  -0.373f, -0.515f, -0.877f,
                               -2.107f, -2.635f,  -0.900f, -0.983f, 0.290f,  0.124f,  0.695f,
                               1.831f,  2.588f,   1.432f,  1.449f,  -0.066f, -0.413f, -1.902f,
                               -2.829f, -2.526f};
const std::vector<int> kMagic = {0, 2, 8, 14, 28, 50, 82, 126, 184, 258};

double single(float x) { return static_cast<double>(x); }

// Filling of one shell: the magic numbers around count from a binary search.
double shell_filling(int count) {
  auto above = std::upper_bound(kMagic.begin() + 1, kMagic.end(), count);
  if (above == kMagic.end()) --above;
  const double m2 = *above;
  const double m1 = *(above - 1);
  const double p1 = std::pow(m1, 5.0 / 3.0);
  const double slope = single(0.6f) * (std::pow(m2, 5.0 / 3.0) - p1) / (m2 - m1);
  return slope * (count - m1) - 0.6 * (std::pow(count, 5.0 / 3.0) - p1);
}

double spherical_term(int Z, int N) {
  const double a = Z + N;
  const double a23 = std::cbrt(a) * std::cbrt(a);
  if (std::max(Z, N) <= 29) {
    const double sum = single(kLightShell[Z]) * std::cbrt(double(Z) * Z) +
                       single(kLightShell[N]) * std::cbrt(double(N) * N);
    return single(0.7937f) * sum / a23;
  }
  const double f = shell_filling(Z) + shell_filling(N);
  return single(5.8f) * (single(1.5874f) * f / a23 - single(0.325f) * std::cbrt(a));
}

double alf0(int A) { return 0.9928141948047903 / std::cbrt(double(A)); }

// Deformation energy at u: liquid drop above the sphere plus the damped shell term.
double deformation_energy(int Z, int N, double u) {
  const int A = Z + N;
  const double t = u / alf0(A);
  const double drop = qmqedrop(Z, A, u, 0.0, 1) - qmqedrop(Z, A, 0.0, 0.0, 1);
  return drop + spherical_term(Z, N) * (1.0 - 2.0 * t * t) * std::exp(-t * t);
}

double fissility(int Z, int N) {
  const double a = Z + N;
  const double i = (N - Z) / a;
  return single(0.7053f) * Z * Z / (2.0 * single(17.9439f) * (1.0 - single(1.7826f) * i * i) * a);
}

// The mass excess without shell term, term by term.
double drop_excess(int Z, int A) {
  const int N = A - Z;
  const double a = A;
  const double masses = 8.07168960571289 * N + single(7.28922f) * Z;
  double pairing = 10.0 / a;  // odd A
  if (Z % 2 == 0 && N % 2 == 0) pairing -= 12.0 / std::sqrt(a);
  if (Z % 2 == 1 && N % 2 == 1) pairing = 12.0 / std::sqrt(a) - pairing;
  double wigner = 30.0 * std::fabs(double(N - Z)) / a;
  if (Z == N && Z % 2 == 1) wigner += 30.0 / a;
  const double electrons = single(0.00001433f) * std::exp(single(2.39f) * std::log(double(Z)));
  return masses + qmqedrop(Z, A, 0.0, 0.0, 1) + pairing + wigner - electrons;
}

struct ShellResult {
  double ground = kUnset, shell = kUnset, saddle = kUnset, barrier = kUnset;
  int32_t status = -9;
};

ShellResult run_shelldef(int32_t Z, int32_t N) {
  ShellResult r;
  const int32_t A = Z + N;
  const double eld = qmqedrop(Z, A, 0.0, 0.0, 1);
  const double unread = std::nan("");
  shelldef(Z, N, unread, eld, r.ground, r.shell, r.saddle, r.barrier, r.status);
  return r;
}

// --- gaussdamp and znbounds ---------------------------------------------------------------

TEST(Gaussdamp, Values) {
  struct Case {
    double x, expected;
  };
  const std::vector<Case> cases = {
      {0.0, 1.0},      {10.0, 0.0},  {-10.0, 0.0},        {1e300, 0.0},
      {1.0, 1.0 / M_E}, {-2.0, std::pow(M_E, -4.0)}, {0.5, 1.0 / std::pow(M_E, 0.25)},
  };
  for (const Case& c : cases) EXPECT_NEAR(gaussdamp(c.x), c.expected, 1e-15) << c.x;
  // Just inside the cut the value is tiny but not zero.
  EXPECT_GT(gaussdamp(9.999), 0.0);
  EXPECT_NEAR(gaussdamp(9.999) / std::exp(-99.98000099999999), 1.0, 1e-9);
}

// The limits as published, one group of ten elements per line.
const char* const kPublishedLimits =
    "10-28 10-28 10-44 10-46 10-50 11-50 10-50 11-50 10-50 13-50 "
    "10-60 13-62 10-64 15-66 12-78 17-78 12-82 17-82 14-82 23-82 "
    "20-82 25-82 20-82 27-82 22-96 28-96 24-100 29-100 26-104 31-104 "
    "28-108 33-118 29-126 36-126 31-126 37-126 32-126 39-126 34-126 41-126 "
    "36-126 49-126 44-126 51-140 46-144 53-144 48-148 55-148 50-152 57-152 "
    "53-156 59-156 54-160 61-160 57-178 65-180 60-184 67-184 63-184 70-184 "
    "66-184 73-184 69-184 75-184 72-184 77-184 72-184 79-184 76-184 82-186 "
    "78-192 85-194 81-210 95-210 89-210 97-210 92-210 97-210 93-210 100-210 "
    "94-210 103-210 98-210 107-210 102-210 111-210 105-210 114-210 108-210 118-210 "
    "112-210 123-210 116-210 126-210 120-210 129-210 123-210 133-210 126-210 137-210 "
    "130-210 141-210 135-210 145-210 138-210 149-210 142-210 156-210 145-210 157-210 "
    "150-210 160-210 152-210 163-210 159-210 165-210 158-210 177-210 171-210 182-210 "
    "174-210 185-210 178-210 189-210 182-210 193-210 186-210 194-210 190-210 196-210 "
    "192-210";

TEST(Znbounds, PublishedLimits) {
  std::istringstream in(kPublishedLimits);
  std::string pair;
  int Z = 10;
  while (in >> pair) {
    const int low = std::stoi(pair.substr(0, pair.find('-')));
    const int high = std::stoi(pair.substr(pair.find('-') + 1));
    SCOPED_TRACE("Z = " + std::to_string(Z));
    EXPECT_EQ(znbounds(Z, low - 1), 0);
    EXPECT_EQ(znbounds(Z, low), 1);
    EXPECT_EQ(znbounds(Z, (low + high) / 2), 1);
    EXPECT_EQ(znbounds(Z, high), 1);
    EXPECT_EQ(znbounds(Z, high + 1), 0);
    ++Z;
  }
  EXPECT_EQ(Z, 141);
}

TEST(Znbounds, Cases) {
  struct Case {
    int32_t Z, N, expected;
  };
  const std::vector<Case> cases = {
      {82, 126, 1}, {82, 80, 0}, {82, 211, 0}, {10, 10, 1}, {10, 28, 1}, {9, 10, 0},
      {1, 0, 0},    {1, 1, 0},   {0, 0, 0},    {-5, 10, 0}, {141, 200, 0}, {140, 192, 1},
      {INT32_MIN, 0, 0}, {INT32_MAX, 100, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(znbounds(c.Z, c.N), c.expected) << c.Z << ", " << c.N;
}

// --- qmqedrop ----------------------------------------------------------------------------

TEST(Qmqedrop, KSelectsTheTermsOfTheDeformationEnergy) {
  // What the shell correction relies on: one spherical energy for every K, K = 2 a pure
  // quadratic and K = 3 a pure cubic in the deformation, K = 1 the two together.
  struct Case {
    int32_t Z, A;
  };
  for (const Case& c : std::vector<Case>{{26, 56}, {82, 208}, {92, 238}, {10, 38}, {1, 1},
                                         {120, 300}}) {
    SCOPED_TRACE(std::to_string(c.Z) + ", " + std::to_string(c.A));
    const double sphere = qmqedrop(c.Z, c.A, 0.0, 0.0, 1);
    for (int32_t k : {2, 3, 0, 7}) EXPECT_EQ(qmqedrop(c.Z, c.A, 0.0, 0.0, k), sphere);
    const double q = (qmqedrop(c.Z, c.A, 0.1, 0.0, 2) - sphere) / 0.01;
    const double f = (qmqedrop(c.Z, c.A, 0.1, 0.0, 3) - sphere) / 0.001;
    for (double alpha : {0.5, -0.3, 1.7}) {
      const double tolerance = 1e-9 * std::fabs(sphere);
      const double a2 = alpha * alpha;
      EXPECT_NEAR(qmqedrop(c.Z, c.A, alpha, 0.0, 2), sphere + q * a2, tolerance);
      EXPECT_NEAR(qmqedrop(c.Z, c.A, alpha, 0.0, 3), sphere + f * a2 * alpha, tolerance);
      EXPECT_NEAR(qmqedrop(c.Z, c.A, alpha, 0.0, 1), sphere + q * a2 + f * a2 * alpha, tolerance);
    }
  }
  EXPECT_EQ(qmqedrop(-1, 10, 0.0, 0.0, 1), 0.0);
  EXPECT_EQ(qmqedrop(5, 0, 0.0, 0.0, 1), 0.0);
  EXPECT_EQ(qmqedrop(5, -4, 0.1, 0.0, 2), 0.0);
}

// Surface and Coulomb energy of the spherical drop with the constants of the shell
// correction's fissility.
double surface_energy(int Z, int A) {
  const double i = (A - 2.0 * Z) / A;
  return 17.9439 * (1.0 - 1.7826 * i * i) * std::cbrt(double(A) * A);
}
double coulomb_energy(int Z, int A) { return 0.7053 * Z * Z / std::cbrt(double(A)); }

// The deformation energy of the liquid drop and the top of its barrier, found by a fine scan.
double drop_deformation(int Z, int A, double alpha) {
  return qmqedrop(Z, A, alpha, 0.0, 1) - qmqedrop(Z, A, 0.0, 0.0, 1);
}
struct Barrier {
  double deformation = 0.0, height = -1e300;
};
Barrier drop_barrier(int Z, int A, double widest) {
  Barrier top;
  for (double alpha = 0.0; alpha <= widest; alpha += widest / 30000.0) {
    const double e = drop_deformation(Z, A, alpha);
    if (e > top.height) top = {alpha, e};
  }
  return top;
}

TEST(Qmqedrop, LightDropIsStiffAndItsBarrierIsTheScissionBarrier) {
  // A light drop resists deformation: the energy rises from the sphere.  Its fission barrier
  // is that of two touching half-drops (nearly all surface energy; x is small), and it lies
  // at a deformation where the shell correction's saddle search (bound 20 x) can reach it.
  struct Case {
    int32_t Z, A;
  };
  for (const Case& c : std::vector<Case>{{10, 20}, {10, 38}, {12, 24}, {14, 28}, {20, 40}}) {
    SCOPED_TRACE(std::to_string(c.Z) + ", " + std::to_string(c.A));
    double previous = 0.0;
    for (double alpha = 0.02; alpha <= 0.6; alpha += 0.02) {
      const double e = drop_deformation(c.Z, c.A, alpha);
      EXPECT_GT(e, previous) << alpha;
      previous = e;
    }
    // Two spheres of half the volume and half the charge, touching: surface 2^(1/3) times,
    // their own Coulomb energies 2^(-2/3) times the sphere's and their repulsion
    // (Z/2)^2 e^2 / (2 r) with r = 2^(-1/3) R, that is (5/24) 2^(1/3) times.
    const double es = surface_energy(c.Z, c.A);
    const double ec = coulomb_energy(c.Z, c.A);
    const double touching = es * (std::cbrt(2.0) - 1.0) +
                            ec * (std::pow(2.0, -2.0 / 3.0) + 5.0 / 24.0 * std::cbrt(2.0) - 1.0);
    const Barrier top = drop_barrier(c.Z, c.A, 4.0);
    EXPECT_NEAR(top.height / touching, 1.0, 0.04);
    EXPECT_GT(top.deformation, 0.5);
    EXPECT_LT(top.deformation, 20.0 * fissility(c.Z, c.A - c.Z));
  }
}

TEST(Qmqedrop, DropNearFissilityOneFalls) {
  // Just below x = 1 the barrier is a small bump close to the sphere, of Bohr and Wheeler's
  // height (98/135) (1 - x)^3 Es at (7/3) (1 - x); beyond it the energy falls.
  const int32_t Z = 114, A = 290;
  const double x = fissility(Z, A - Z);
  ASSERT_GT(x, 0.94);
  ASSERT_LT(x, 0.98);
  const Barrier top = drop_barrier(Z, A, 1.0);
  EXPECT_NEAR(top.deformation / (7.0 / 3.0 * (1.0 - x)), 1.0, 0.1);
  EXPECT_NEAR(top.height / (98.0 / 135.0 * std::pow(1.0 - x, 3) * surface_energy(Z, A)), 1.0,
              0.1);
  double previous = drop_deformation(Z, A, 0.2);
  EXPECT_LT(previous, 0.0);
  for (double alpha = 0.25; alpha <= 1.0; alpha += 0.05) {
    const double e = drop_deformation(Z, A, alpha);
    EXPECT_LT(e, previous) << alpha;
    previous = e;
  }
  // Beyond x = 1 the sphere is unstable: the energy falls from the start.
  ASSERT_GT(fissility(130, 190), 1.0);
  previous = 0.0;
  for (double alpha = 0.02; alpha <= 0.6; alpha += 0.02) {
    const double e = drop_deformation(130, 320, alpha);
    EXPECT_LT(e, previous) << alpha;
    previous = e;
  }
}

TEST(Qmqedrop, DropBecomesUnstableAtFissilityOne) {
  // The quadratic coefficient is (2/5) Es (1 - x) with the shell correction's fissility x.
  for (int Z : {40, 82, 100, 120, 140}) {
    const int N = znbounds(Z, 2 * Z) ? 2 * Z : 192;
    const int A = Z + N;
    const double alpha = 0.01;
    const double e = (qmqedrop(Z, A, alpha, 0.0, 2) - qmqedrop(Z, A, 0.0, 0.0, 2)) / (alpha * alpha);
    const double i = (N - Z) / double(A);
    const double es = 17.9439 * (1.0 - 1.7826 * i * i) * std::cbrt(double(A) * A);
    EXPECT_NEAR(e / (0.4 * es), 1.0 - fissility(Z, N), 1e-6) << Z;
  }
}

// --- shelldef ----------------------------------------------------------------------------

TEST(Shelldef, OutsideTheTableOnlyClearsTheCorrection) {
  struct Case {
    int32_t Z, N;
  };
  for (const Case& c : std::vector<Case>{{9, 10}, {141, 200}, {82, 80}, {82, 211}, {10, 9}, {0, 0}}) {
    const ShellResult r = run_shelldef(c.Z, c.N);
    EXPECT_EQ(r.status, 1) << c.Z << ", " << c.N;
    EXPECT_EQ(r.shell, 0.0);
    EXPECT_EQ(r.ground, kUnset);
    EXPECT_EQ(r.saddle, kUnset);
    EXPECT_EQ(r.barrier, kUnset);
  }
}

TEST(Shelldef, LeadShellTermByHand) {
  // Z = 82 and N = 126 are both magic: both fillings vanish and only the A^(1/3) term is left.
  const ShellResult r = run_shelldef(82, 126);
  EXPECT_EQ(r.status, 2);
  EXPECT_NEAR(r.shell, -single(5.8f) * single(0.325f) * std::cbrt(208.0), 1e-9);
  EXPECT_EQ(r.ground, 0.0);
}

TEST(Shelldef, GroundStateAndSaddle) {
  struct Case {
    int32_t Z, N;
  };
  // Light nuclei from the table of measured corrections (28, 29, 27, 22 and 25 protons), heavy
  // ones from the shell filling, spherical and deformed, and fissile ones whose saddle start
  // comes from the Newton search (98 and 100 protons).
  const std::vector<Case> cases = {
      {28, 28}, {29, 29}, {27, 27}, {27, 28}, {22, 22}, {25, 25}, {26, 30},  {50, 70},
      {50, 82}, {82, 125}, {82, 126}, {83, 127}, {81, 127}, {66, 98}, {64, 96}, {70, 104},
      {92, 146}, {94, 146}, {98, 108}, {100, 112}, {104, 126}, {103, 126},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Z) + ", " + std::to_string(c.N));
    const double snz = spherical_term(c.Z, c.N);
    const ShellResult r = run_shelldef(c.Z, c.N);
    ASSERT_EQ(r.status, snz > 0.0 ? 3 : 2) << "spherical shell term " << snz;

    // The saddle: its energy is the deformation energy there, and it is the local top of the
    // barrier (within the search's tolerance).
    EXPECT_NEAR(r.barrier, deformation_energy(c.Z, c.N, r.saddle), 1e-9);
    double top = -1e300;
    for (double u = r.saddle - 0.05; u <= r.saddle + 0.05; u += 0.0005)
      top = std::max(top, deformation_energy(c.Z, c.N, u));
    EXPECT_LE(top - r.barrier, 0.001 * std::max(std::fabs(r.barrier), 2.0));

    if (r.status == 2) {
      EXPECT_EQ(r.ground, 0.0);
      EXPECT_NEAR(r.shell, snz, 1e-9);
      continue;
    }
    // A deformed ground state: between the sphere and the saddle, at the bottom of its well.
    EXPECT_GT(r.ground, 0.0);
    EXPECT_LT(r.ground, r.saddle);
    EXPECT_NEAR(r.shell, deformation_energy(c.Z, c.N, r.ground), 1e-9);
    double bottom = 1e300;
    for (double u = std::max(0.0, r.ground - 0.05); u <= r.ground + 0.05; u += 0.0005)
      bottom = std::min(bottom, deformation_energy(c.Z, c.N, u));
    EXPECT_LE(r.shell - bottom, 0.001 * std::max(std::fabs(r.shell), 2.0));
    EXPECT_LT(r.shell, deformation_energy(c.Z, c.N, 0.0));
  }
}

TEST(Shelldef, LightNucleiKeepTheirShellTerm) {
  // Light drops have their barrier within the saddle search's reach: nearly every even-even
  // nucleus with 10 to 29 protons in the table gets its shell correction.
  std::istringstream in(kPublishedLimits);
  std::string pair;
  int total = 0, with_shell_term = 0;
  for (int Z = 10; Z <= 29 && in >> pair; ++Z) {
    const int low = std::stoi(pair.substr(0, pair.find('-')));
    const int high = std::stoi(pair.substr(pair.find('-') + 1));
    if (Z % 2 != 0) continue;
    for (int N = low + low % 2; N <= high; N += 2) {
      ++total;
      if (run_shelldef(Z, N).status != 1) ++with_shell_term;
    }
  }
  EXPECT_EQ(total, 250);
  EXPECT_GE(with_shell_term, 0.9 * total) << with_shell_term << " of " << total;

  // Spherical light nuclei, with a negative and with a positive spherical shell term: the
  // saddle is the top of the barrier, the ground state the sphere with its shell term.
  struct Case {
    int32_t Z, N;
  };
  for (const Case& c : std::vector<Case>{{20, 20}, {20, 28}, {10, 10}, {14, 14}, {10, 28}}) {
    SCOPED_TRACE(std::to_string(c.Z) + ", " + std::to_string(c.N));
    const ShellResult r = run_shelldef(c.Z, c.N);
    ASSERT_EQ(r.status, 2);
    EXPECT_EQ(r.ground, 0.0);
    EXPECT_NEAR(r.shell, spherical_term(c.Z, c.N), 1e-12);
    EXPECT_NEAR(r.barrier, deformation_energy(c.Z, c.N, r.saddle), 1e-9);
    EXPECT_LT(r.saddle, 20.0 * fissility(c.Z, c.N));
    double top = -1e300;
    for (double u = r.saddle - 0.1; u <= r.saddle + 0.1; u += 0.0005)
      top = std::max(top, deformation_energy(c.Z, c.N, u));
    EXPECT_LE(top - r.barrier, 0.001 * std::max(std::fabs(r.barrier), 2.0));
  }
}

TEST(Shelldef, MinimumAtTheSphere) {
  // A positive shell term whose deformation energy rises from the sphere outwards: the
  // minimum search steps below zero, which means the sphere is the ground state.
  struct Case {
    int32_t Z, N;
  };
  for (const Case& c : std::vector<Case>{{104, 130}, {20, 20}}) {
    SCOPED_TRACE(std::to_string(c.Z) + ", " + std::to_string(c.N));
    const double snz = spherical_term(c.Z, c.N);
    ASSERT_GT(snz, 0.0);
    const double step = std::max(0.02, single(0.02f) / fissility(c.Z, c.N) / 10.0);
    const double y0 = deformation_energy(c.Z, c.N, 0.0);
    const double y1 = deformation_energy(c.Z, c.N, step);
    const double y2 = deformation_energy(c.Z, c.N, 2.0 * step);
    ASSERT_TRUE(y0 < y1 && y1 < y2);

    const ShellResult r = run_shelldef(c.Z, c.N);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.ground, 0.0);
    EXPECT_NEAR(r.shell, snz, 1e-12);
    EXPECT_GT(r.saddle, 0.0);
    EXPECT_NEAR(r.barrier, deformation_energy(c.Z, c.N, r.saddle), 1e-9);
  }
}

// --- nuclexcess --------------------------------------------------------------------------

TEST(Nuclexcess, NoNucleus) {
  struct Case {
    int32_t Z, A;
  };
  for (const Case& c : std::vector<Case>{{0, 4}, {2, 0}, {0, 0}, {-1, 5}, {5, -1}}) {
    int32_t shell_status = 77;
    int32_t status = -9;
    EXPECT_EQ(nuclexcess(c.Z, c.A, shell_status, status), 0.0);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(shell_status, 77) << "shelldef must not be called";
  }
}

TEST(Nuclexcess, MassExcess) {
  struct Case {
    const char* name;
    int32_t Z, A;
    int32_t shell_status;  // 1: no shell term; 2: the spherical term
  };
  const std::vector<Case> cases = {
      {"Z = 9, below the table", 9, 19, 1},
      {"Z = 141, above the table", 141, 350, 1},
      {"even-even", 82, 208, 2},
      {"odd A", 82, 207, 2},
      {"odd A, odd Z", 83, 209, 2},
      {"odd-odd", 83, 210, 2},
      {"odd-odd with Z = N", 27, 54, 2},
      {"odd-odd with Z = N again", 29, 58, 2},
      {"even-even with Z = N", 28, 56, 2},
      {"neutron-rich, outside the table", 20, 100, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t shell_status = -9;
    int32_t status = -9;
    const double excess = nuclexcess(c.Z, c.A, shell_status, status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(shell_status, c.shell_status);
    double expected = drop_excess(c.Z, c.A);
    if (c.shell_status == 2) expected += spherical_term(c.Z, c.A - c.Z);
    EXPECT_NEAR(excess, expected, 1e-5);
  }
}

TEST(Nuclexcess, OddOddWithEqualNumbersGetsTheExtraWignerTerm) {
  // Co-54 (27, 27) against the same terms without the extra 30/A: the difference is exactly
  // 30/54 once the terms that do not depend on it are taken out.
  int32_t shell_status = 0, status = 0;
  const double with_extra = nuclexcess(27, 54, shell_status, status);
  const double without = drop_excess(27, 54) - 30.0 / 54.0 + spherical_term(27, 27);
  EXPECT_NEAR(with_extra - without, 30.0 / 54.0, 1e-5);
}

TEST(Nuclexcess, MeasuredMassExcesses) {
  // Atomic mass excesses measured, in keV, from the 2020 atomic mass evaluation (AME2020:
  // M. Wang, W. J. Huang, F. G. Kondev, G. Audi and S. Naimi, Chinese Physics C 45 (2021)
  // 030003), rounded to the keV where more digits are not shown.  Over the nuclides with
  // A >= 40 the formula must stay within 2 MeV rms and within 6 MeV of each; the light ones,
  // outside the rms, within 6 MeV too.  Every one of them must get its shell term.
  struct Case {
    const char* name;
    int32_t Z, A;
    double measured_keV;
  };
  const std::vector<Case> cases = {
      {"20Ne", 10, 20, -7041.9},    {"24Mg", 12, 24, -13933.6},   {"28Si", 14, 28, -21492.8},
      {"32S", 16, 32, -26015.5},    {"36Ar", 18, 36, -30231.5},   {"40K", 19, 40, -33535},
      {"40Ca", 20, 40, -34846.3},   {"48Ca", 20, 48, -44225},     {"52Cr", 24, 52, -55418},
      {"56Fe", 26, 56, -60607.1},   {"58Ni", 28, 58, -60228},     {"60Ni", 28, 60, -64472},
      {"62Ni", 28, 62, -66746},     {"64Zn", 30, 64, -66004},     {"74Ge", 32, 74, -73422},
      {"80Se", 34, 80, -77759},     {"84Kr", 36, 84, -82439},     {"88Sr", 38, 88, -87921},
      {"90Zr", 40, 90, -88773},     {"114Cd", 48, 114, -90015},   {"120Sn", 50, 120, -91105},
      {"127I", 53, 127, -88984},    {"130Te", 52, 130, -87353},   {"132Sn", 50, 132, -76548},
      {"136Xe", 54, 136, -86429},   {"138Ba", 56, 138, -88262},   {"164Dy", 66, 164, -65967},
      {"168Er", 68, 168, -62990},   {"184W", 74, 184, -45708},    {"196Pt", 78, 196, -32647},
      {"197Au", 79, 197, -31141},   {"202Hg", 80, 202, -27346},   {"208Pb", 82, 208, -21748.6},
      {"209Bi", 83, 209, -18258},   {"210Po", 84, 210, -15953},   {"222Rn", 86, 222, 16374},
      {"226Ra", 88, 226, 23669},    {"232Th", 90, 232, 35448},    {"235U", 92, 235, 40920},
      {"238U", 92, 238, 47308.9},   {"239Pu", 94, 239, 48590},    {"240Pu", 94, 240, 50127},
      {"244Pu", 94, 244, 59806},    {"248Cm", 96, 248, 67393},    {"252Cf", 98, 252, 76035},
  };
  double sum_of_squares = 0.0;
  int counted = 0;
  const Case* worst = nullptr;
  double worst_difference = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t shell_status = 0, status = 0;
    const double difference =
        nuclexcess(c.Z, c.A, shell_status, status) - c.measured_keV / 1000.0;
    EXPECT_EQ(status, 0);
    EXPECT_NE(shell_status, 1) << "no shell term";
    EXPECT_LE(std::fabs(difference), 6.0);
    if (c.A < 40) continue;
    sum_of_squares += difference * difference;
    ++counted;
    if (std::fabs(difference) > std::fabs(worst_difference)) {
      worst = &c;
      worst_difference = difference;
    }
  }
  ASSERT_EQ(counted, 40);
  const double rms = std::sqrt(sum_of_squares / counted);
  EXPECT_LE(rms, 2.0);
  std::printf("mass excess against AME2020, A >= 40: rms %.3f MeV, worst %s %+.3f MeV\n", rms,
              worst->name, worst_difference);
}

}  // namespace
