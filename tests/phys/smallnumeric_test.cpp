// Tests of the small numeric routines: tripleprod, octavegap, twopower, slotcalc.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "lib/phys/octavegap.h"
#include "lib/phys/slotcalc.h"
#include "lib/phys/tripleprod.h"
#include "lib/phys/twopower.h"

namespace {

// Determinant by the rule of Sarrus, a different expansion from the routine's.
double sarrus(const double m[9]) {
  return m[0] * m[4] * m[8] + m[1] * m[5] * m[6] + m[2] * m[3] * m[7] - m[2] * m[4] * m[6] -
         m[0] * m[5] * m[7] - m[1] * m[3] * m[8];
}

double det(const double m[9]) {
  return tripleprod(m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7], m[8]);
}

TEST(Tripleprod, Determinants) {
  const double unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(det(unit), 1.0);
  const double swapped[9] = {0, 1, 0, 1, 0, 0, 0, 0, 1};
  EXPECT_EQ(det(swapped), -1.0);

  const std::vector<std::vector<double>> cases = {
      {2, -3, 1, 2, 0, -1, 1, 4, 5},
      {1, 2, 3, 4, 5, 6, 7, 8, 9},  // singular
      {0.5, 7, -2, 3, 3, 3, -1, 0, 4},
      {6, 1, 1, 4, -2, 5, 2, 8, 7},
  };
  for (const auto& m : cases) {
    EXPECT_DOUBLE_EQ(det(m.data()), sarrus(m.data()));
    // Exchanging rows 1 and 3 changes the sign.
    const double exchanged[9] = {m[6], m[7], m[8], m[3], m[4], m[5], m[0], m[1], m[2]};
    EXPECT_DOUBLE_EQ(det(exchanged), -sarrus(m.data()));
  }
  const double known[9] = {6, 1, 1, 4, -2, 5, 2, 8, 7};  // worked by hand: -306
  EXPECT_EQ(det(known), -306.0);
}

TEST(Octavegap, Doublings) {
  struct Case {
    int32_t i1, i2, expected;
  };
  const std::vector<Case> cases = {
      {8, 1, 3},   {1, 8, -3},  {9, 1, 4},     {5, 5, 0},     {7, 2, 2},   {2, 7, -2},
      {3, 2, 0},   {2, 3, 0},   {4, 2, 1},     {2, 4, -1},    {1, 2, -1},  {-8, -1, 0},
      {-1, -8, 0}, {-8, 1, 0},  {8, -1, 0},    {-3, -12, 0},  {-12, -3, 0},
      {1 << 30, 1, 30},         {(1 << 30) + 1, 1, 31},       {1, INT32_MAX, -31},
      {INT32_MIN, -1, 0},       {-1, INT32_MIN, 0},           {INT32_MAX, INT32_MIN, 0},
      // A zero divisor is an unbounded quotient; zero over a number is 0.
      {0, 5, -31}, {5, 0, 31}, {0, -5, 0}, {-5, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(octavegap(c.i1, c.i2), c.expected) << c.i1 << ", " << c.i2;
  }
}

TEST(Twopower, Exponents) {
  for (int32_t k = 0; k <= 27; ++k) {
    EXPECT_EQ(twopower(int32_t{1} << k), k);
    if (k >= 2) {
      EXPECT_EQ(twopower((int32_t{1} << k) + 1), -1) << k;
      EXPECT_EQ(twopower((int32_t{1} << k) - 1), -1) << k;
    }
  }
  for (int32_t n : {0, -1, -2, -8, 6, 1 << 28, 1 << 30, INT32_MAX, INT32_MIN}) {
    EXPECT_EQ(twopower(n), -1) << n;
  }
}

TEST(Slotcalc, BlocksOfSixteenAndEighty) {
  struct Case {
    int32_t n, j1, j2, j3, j4;
  };
  const std::vector<Case> cases = {
      {1, 5, 0, 1, 16},       {16, 185, 0, 1, 16},    {17, 197, 1, 17, 32},
      {80, 953, 4, 65, 80},   {81, 970, 965, 81, 96}, {160, 1918, 969, 145, 160},
      {161, 1935, 1930, 161, 176},
  };
  for (const Case& c : cases) {
    int32_t j1 = -1, j2 = -1, j3 = -1, j4 = -1;
    slotcalc(c.n, j1, j2, j3, j4);
    EXPECT_EQ(j1, c.j1) << c.n;
    EXPECT_EQ(j2, c.j2) << c.n;
    EXPECT_EQ(j3, c.j3) << c.n;
    EXPECT_EQ(j4, c.j4) << c.n;
  }
  // J3 and J4 bound the block of 16 that holds N, for every N of the first few blocks.
  for (int32_t n = 1; n <= 400; ++n) {
    int32_t j1, j2, j3, j4;
    slotcalc(n, j1, j2, j3, j4);
    EXPECT_LE(j3, n);
    EXPECT_GE(j4, n);
    EXPECT_EQ(j4 - j3, 15);
    EXPECT_EQ(j3 % 16, 1);
  }
}

}  // namespace
