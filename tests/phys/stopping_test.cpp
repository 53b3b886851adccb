// Tests of the stopping-power coefficient table QSQ001 (elosscoef) and of chargefrac.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/phys/chargefrac.h"
#include "lib/phys/elosscoef.h"

namespace {

// Maps a 1-based index to the array, so entry(1104) reads coefficient[1103]; each element Z owns
// 12 entries, (Z - 1) x 12 + 1 to (Z - 1) x 12 + 12.
float entry(int k) { return QSQ001.coefficient[k - 1]; }  // 1-based, as callers count

TEST(Elosscoef, PublishedValues) {
  elosscoef();
  EXPECT_EQ(entry(1), 1.262f);
  EXPECT_EQ(entry(12), -0.0004659f);
  EXPECT_EQ(entry(1104), -0.0009508f);
  // Carbon, Z = 6: entries 61 to 72.
  const float carbon[12] = {2.631f, 2.989f,  1445.0f, 957.2f,  0.02819f, 0.003059f,
                            1.322E4f, -4.38f, 2.044f,  -0.3283f, 0.02221f, -0.0005417f};
  // Carbon is Z = 6, so its entries start at (6 - 1) x 12 + 1 = 61, hence 60 + i.
  for (int i = 1; i <= 12; ++i) EXPECT_EQ(entry(60 + i), carbon[i - 1]) << "A" << i;
  EXPECT_EQ(entry(4), 1.2E4f);
  EXPECT_EQ(entry(1093), 7.29f);  // uranium A1
}

TEST(Elosscoef, EveryRowAgainstThePublishedTable) {
  std::ifstream table(VEK_STOPPING_TABLE);
  ASSERT_TRUE(table.is_open()) << "the published table is missing: " << VEK_STOPPING_TABLE;
  std::string line;
  ASSERT_TRUE(std::getline(table, line));
  EXPECT_EQ(line, "Z,A1,A2,A3,A4,A5,A6,A7,A8,A9,A10,A11,A12");

  // Presetting every entry to -1 makes any entry that elosscoef does not write show up as a
  // mismatch, not as a value left by an earlier test.
  for (float& c : QSQ001.coefficient) c = -1.0f;
  elosscoef();
  int rows = 0;
  while (std::getline(table, line)) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, field, ',');
    const int Z = std::stoi(field);
    // Z must run 1, 2, 3 ... without gaps, because the expected entry index is computed from Z.
    ASSERT_EQ(Z, rows + 1);
    for (int i = 1; i <= 12; ++i) {
      ASSERT_TRUE(std::getline(fields, field, ',')) << "row " << Z;
      const float published = std::strtof(field.c_str(), nullptr);
      // Exact equality: the float that strtof makes from the published text must be the very float
      // the routine stores.
      EXPECT_EQ(entry((Z - 1) * 12 + i), published) << "Z " << Z << " A" << i << " " << field;
    }
    ++rows;
  }
  // 92 rows of 12 give 1104 entries, the last one checked by entry(1104).
  EXPECT_EQ(rows, 92);
}

TEST(Elosscoef, EachCallCopiesAgain) {
  elosscoef();
  QSQ001.coefficient[0] = 0.0f;
  QSQ001.coefficient[1103] = 0.0f;
  // Both zeroed entries come back, so the table is rewritten on every call and not only on the
  // first.
  elosscoef();
  EXPECT_EQ(entry(1), 1.262f);
  EXPECT_EQ(entry(1104), -0.0009508f);
}

double reference_fraction(double E) {
  // The constants go through float first, so the reference uses the same rounded constants as the
  // routine and differs only in working precision.
  const double r = E / static_cast<double>(1.0079f);
  const double x = static_cast<double>(0.00001443f) * r * r + static_cast<double>(0.0012f) * r +
                   static_cast<double>(0.2f) * std::sqrt(r);
  // -expm1(-x) is 1 - exp(-x) without the cancellation that loses digits for small x such as E =
  // 0.001.
  return -std::expm1(-x);
}

TEST(Chargefrac, Fraction) {
  EXPECT_EQ(chargefrac(0.0f), 0.0f);
  // E = 1.0079: R = 1, x = 0.2012144.
  EXPECT_NEAR(chargefrac(1.0079f), 1.0 - std::exp(-0.20121443), 1e-6);
  for (float E : {0.001f, 0.1f, 1.0f, 10.0f, 100.0f, 500.0f, 2000.0f}) {
    const double expected = reference_fraction(E);
    // The tolerance is 2e-6 absolute plus 4e-7 relative, room for single-precision rounding at
    // both small and large fractions.
    EXPECT_NEAR(chargefrac(E), expected, 2e-6 + 4e-7 * expected) << E;
  }
  // Rising towards 1.
  float previous = 0.0f;
  // Stepping by 1.5 from 0.01 gives about 29 energies below 1000, each of which must give a larger
  // fraction than the one before.
  for (float E = 0.01f; E < 1000.0f; E *= 1.5f) {
    const float f = chargefrac(E);
    EXPECT_GT(f, previous) << E;
    EXPECT_LT(f, 1.0f);
    previous = f;
  }
  EXPECT_GT(chargefrac(500.0f), 0.99f);
  // A negative E makes R negative, and the square root of it gives NaN, which passes through to
  // the result.
  EXPECT_TRUE(std::isnan(chargefrac(-1.0f)));
}

}  // namespace
