// Tests of the uniform generator RAN and of normaldraw built on it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "lib/phys/normaldraw.h"
#include "platform/outside.h"

namespace {

TEST(Ran, AdvancesTheSeedAndStaysInsideZeroOne) {
  // Seeds at the edges of the 32-bit range and the fixed points of naive generators.
  for (int32_t start : {0, 1, -1, 12345, INT32_MIN, INT32_MAX}) {
    int32_t seed = start;
    for (int k = 0; k < 1000; ++k) {
      const int32_t before = seed;
      const float u = RAN(seed);
      EXPECT_GT(u, 0.0f);
      EXPECT_LT(u, 1.0f);
      EXPECT_NE(seed, before);
      // The value is read from the top of the new state.
      const uint32_t state = static_cast<uint32_t>(seed);
      EXPECT_NEAR(u, state / 4294967296.0, 1.0 / (1 << 23));
    }
  }
}

TEST(Ran, SameSeedSameSequence) {
  int32_t a = 987654321;
  int32_t b = 987654321;
  for (int k = 0; k < 100; ++k) EXPECT_EQ(RAN(a), RAN(b));
  EXPECT_EQ(a, b);
}

TEST(Ran, UniformMoments) {
  int32_t seed = 4711;
  const int n = 200000;
  double sum = 0.0, squares = 0.0;
  std::vector<int> bins(10, 0);
  for (int k = 0; k < n; ++k) {
    const double u = RAN(seed);
    sum += u;
    squares += u * u;
    ++bins[static_cast<int>(u * 10)];
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.5, 0.005);
  EXPECT_NEAR(squares / n - mean * mean, 1.0 / 12.0, 0.002);
  for (int count : bins) EXPECT_NEAR(count, n / 10, n / 100);
}

TEST(Normaldraw, SixteenDrawsOfRan) {
  for (int32_t start : {1, -77, 2024}) {
    int32_t seed = start;
    int32_t reference = start;
    for (int k = 0; k < 50; ++k) {
      float sum = 0.0f;
      for (int d = 0; d < 16; ++d) sum += RAN(reference);
      const float expected = (2.0f * sum - 16.0f) * 0.36785f;
      EXPECT_NEAR(normaldraw(seed), expected, 1e-5f);
      EXPECT_EQ(seed, reference);
    }
  }
}

TEST(Normaldraw, BellShape) {
  int32_t seed = 31337;
  const int n = 100000;
  double sum = 0.0, squares = 0.0;
  int within_one = 0;
  for (int k = 0; k < n; ++k) {
    const double x = normaldraw(seed);
    ASSERT_LE(std::fabs(x), 16 * 0.36785);
    sum += x;
    squares += x * x;
    if (std::fabs(x) <= 1.0) ++within_one;
  }
  const double mean = sum / n;
  const double sigma = std::sqrt(squares / n - mean * mean);
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(sigma, 0.36785 * 4 / std::sqrt(3.0), 0.01);
  // Half width at half maximum about 1: a normal law of this sigma puts 76 % within +-1.
  EXPECT_NEAR(within_one / static_cast<double>(n), std::erf(1.0 / (sigma * std::sqrt(2.0))),
              0.01);
}

}  // namespace
