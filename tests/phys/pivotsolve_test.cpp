// Tests of pivotsolve: inverse, solution and determinant of matrices in MAINV.

#include "lib/phys/pivotsolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace {

using Matrix = std::vector<std::vector<double>>;  // rows

// Loads the rows of m into MAINV.A, B into MAINV.B; everything else of MAINV set to a marker.
void load(const Matrix& m, const std::vector<double>& b = {}) {
  for (auto& column : MAINV.A)
    for (float& x : column) x = 99.0f;
  for (float& x : MAINV.B) x = 77.0f;
  MAINV.DET = -55.0f;
  MAINV.IOK = -1;
  for (std::size_t i = 0; i < m.size(); ++i)
    for (std::size_t j = 0; j < m.size(); ++j) MAINV.A[j][i] = static_cast<float>(m[i][j]);
  for (std::size_t i = 0; i < b.size(); ++i) MAINV.B[i] = static_cast<float>(b[i]);
}

double element(int i, int j) { return MAINV.A[j - 1][i - 1]; }  // 1-based (row, column)

// Determinant by cofactor expansion along the first row, in double precision.
double cofactor_det(const Matrix& m) {
  const std::size_t n = m.size();
  if (n == 1) return m[0][0];
  double sum = 0.0;
  for (std::size_t col = 0; col < n; ++col) {
    Matrix minor;
    for (std::size_t r = 1; r < n; ++r) {
      std::vector<double> row;
      for (std::size_t c = 0; c < n; ++c)
        if (c != col) row.push_back(m[r][c]);
      minor.push_back(row);
    }
    sum += ((col % 2 == 0) ? 1.0 : -1.0) * m[0][col] * cofactor_det(minor);
  }
  return sum;
}

// Checks that MAINV.A times m is the unit matrix and that MAINV.B solves m x = b.
void expect_inverse_of(const Matrix& m, const std::vector<double>& b, double tolerance) {
  const int n = static_cast<int>(m.size());
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      double sum = 0.0;
      for (int k = 1; k <= n; ++k) sum += element(i, k) * m[k - 1][j - 1];
      EXPECT_NEAR(sum, i == j ? 1.0 : 0.0, tolerance) << "inverse x A at (" << i << "," << j << ")";
    }
  }
  for (int i = 1; i <= static_cast<int>(b.size()); ++i) {
    double sum = 0.0;
    for (int k = 1; k <= n; ++k) sum += m[i - 1][k - 1] * MAINV.B[k - 1];
    EXPECT_NEAR(sum, b[i - 1], tolerance * 10) << "A x = b, row " << i;
  }
}

TEST(Pivotsolve, OneByOne) {
  load({{4.0}}, {8.0});
  pivotsolve(1, 1);
  EXPECT_EQ(MAINV.IOK, 1);
  EXPECT_EQ(MAINV.A[0][0], 0.25f);
  EXPECT_EQ(MAINV.DET, 4.0f);
  EXPECT_EQ(MAINV.B[0], 2.0f);
  EXPECT_EQ(MAINV.A[0][1], 99.0f) << "outside the leading 1 x 1 part";
  EXPECT_EQ(MAINV.B[1], 77.0f);
}

TEST(Pivotsolve, InvertsSolvesAndGivesDeterminant) {
  struct Case {
    const char* name;
    Matrix m;
    std::vector<double> b;
  };
  const std::vector<Case> cases = {
      {"exchange", {{0, 1}, {1, 0}}, {3, 5}},
      {"equal largest in column 1", {{3, 1}, {3, 2}}, {1, 2}},
      {"equal largest everywhere", {{2, 2}, {2, -2}}, {4, 0}},
      {"3x3 needs row and column exchanges", {{0, 2, 1}, {1, 0, 0}, {3, 0, 5}}, {1, 2, 3}},
      {"cyclic permutation", {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {7, 8, 9}},
      {"4x4 dense", {{2, -1, 0, 3}, {1, 4, -2, 0}, {0, 5, 1, -1}, {6, 0, 2, 1}}, {1, -1, 2, 0}},
      {"5x5 with negatives",
       {{1, 2, 0, -1, 3}, {0, -4, 1, 2, 0}, {5, 0, 0, 1, -2}, {0, 3, -6, 0, 1}, {2, 0, 1, 7, 0}},
       {1, 2, 3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int n = static_cast<int>(c.m.size());
    load(c.m, c.b);
    pivotsolve(n, 1);
    EXPECT_EQ(MAINV.IOK, 1);
    const double det = cofactor_det(c.m);
    EXPECT_NEAR(MAINV.DET, det, 1e-5 * std::fabs(det));
    expect_inverse_of(c.m, c.b, 1e-5);
  }
}

TEST(Pivotsolve, ExchangeMatrixIsItsOwnInverse) {
  load({{0, 1}, {1, 0}});
  pivotsolve(2, 0);
  EXPECT_EQ(MAINV.IOK, 1);
  EXPECT_EQ(MAINV.DET, -1.0f);
  EXPECT_EQ(element(1, 1), 0.0f);
  EXPECT_EQ(element(1, 2), 1.0f);
  EXPECT_EQ(element(2, 1), 1.0f);
  EXPECT_EQ(element(2, 2), 0.0f);
  EXPECT_EQ(MAINV.B[0], 77.0f) << "M = 0 leaves B alone";
}

TEST(Pivotsolve, TwentyByTwenty) {
  // Diagonally dominant with a pattern that makes every pivot off the diagonal's order.
  Matrix m(20, std::vector<double>(20));
  std::vector<double> b(20);
  for (int i = 0; i < 20; ++i) {
    for (int j = 0; j < 20; ++j) m[i][j] = ((i * 7 + j * 3) % 11) / 10.0 - 0.5;
    m[i][(i * 3) % 20] += 25.0 + i;
    b[i] = i - 9.5;
  }
  load(m, b);
  pivotsolve(20, 1);
  EXPECT_EQ(MAINV.IOK, 1);
  expect_inverse_of(m, b, 1e-5);
}

TEST(Pivotsolve, SingularMatrices) {
  const std::vector<Matrix> cases = {
      {{1, 2}, {0, 0}},                   // a zero row
      {{1, 2, 3}, {2, 4, 6}, {1, 0, 1}},  // dependent rows
      {{0, 0}, {0, 0}},
  };
  for (const Matrix& m : cases) {
    load(m, {1, 1, 1});
    pivotsolve(static_cast<int>(m.size()), 1);
    EXPECT_EQ(MAINV.IOK, 0);
    EXPECT_EQ(MAINV.DET, 0.0f);
  }
}

TEST(Pivotsolve, ElementsThatAreNotNumbers) {
  // The NaN is never chosen while numbers remain; once it has spread to the last candidate the
  // elimination stops and reports no inverse.
  const double nan = std::nan("");
  for (const Matrix& m : std::vector<Matrix>{{{nan, 1}, {1, 1}},
                                             {{nan, nan}, {nan, nan}},
                                             {{1, 2, 3}, {4, nan, 6}, {7, 8, 10}}}) {
    load(m, {1, 1, 1});
    pivotsolve(static_cast<int>(m.size()), 1);
    EXPECT_EQ(MAINV.IOK, 0);
    EXPECT_TRUE(std::isnan(MAINV.DET));
  }
}

TEST(Pivotsolve, InverseOrSolutionBeyondSinglePrecisionIsNoResult) {
  // Each matrix is regular, but an element of the inverse or of the solution overflows single
  // precision (largest finite value about 3.4e38).
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Matrix m;
    std::vector<double> b;
    int32_t M;
  };
  const std::vector<Case> cases = {
      {"inverse 1e39 of a pivot 1e-39", {{1e-39}}, {}, 0},
      {"solution 1e50", {{1e-20}}, {1e30}, 1},
      {"an infinite element", {{inf, 0}, {0, 1}}, {1, 1}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    load(c.m, c.b);
    pivotsolve(static_cast<int>(c.m.size()), c.M);
    EXPECT_EQ(MAINV.IOK, 0);
  }

  // The same small matrix without a right-hand side to solve has a result that fits.
  load({{1e-20}}, {1e30});
  pivotsolve(1, 0);
  EXPECT_EQ(MAINV.IOK, 1);
  EXPECT_FLOAT_EQ(element(1, 1), 1e20f);
}

// log |det m| and the sign of det m, by Gaussian elimination with partial pivoting in double
// precision, whose range holds determinants that single precision cannot.
std::pair<double, int> log_det(Matrix m) {
  const std::size_t n = m.size();
  double log_abs = 0.0;
  int sign = 1;
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t p = k;
    for (std::size_t i = k + 1; i < n; ++i)
      if (std::fabs(m[i][k]) > std::fabs(m[p][k])) p = i;
    if (p != k) {
      std::swap(m[p], m[k]);
      sign = -sign;
    }
    if (m[k][k] < 0) sign = -sign;
    log_abs += std::log(std::fabs(m[k][k]));
    for (std::size_t i = k + 1; i < n; ++i) {
      const double f = m[i][k] / m[k][k];
      for (std::size_t j = k; j < n; ++j) m[i][j] -= f * m[k][j];
    }
  }
  return {log_abs, sign};
}

TEST(Pivotsolve, DeterminantAloneOverflowingKeepsTheInverse) {
  // Regular, well-conditioned matrices whose determinant (about 100^20 = 1e40, 1000^14 = 1e42)
  // leaves single precision while every element of the inverse and solution is small.
  struct Case {
    const char* name;
    int n;
    double diagonal;
  };
  for (const Case& c : {Case{"20 x 20 near 100", 20, 100.0}, Case{"14 x 14 near 1000", 14, 1e3}}) {
    SCOPED_TRACE(c.name);
    Matrix m(c.n, std::vector<double>(c.n));
    std::vector<double> b(c.n);
    for (int i = 0; i < c.n; ++i) {
      for (int j = 0; j < c.n; ++j) m[i][j] = ((i * 5 + j * 3) % 7) / 7.0 - 0.4;
      m[i][i] = c.diagonal + (i % 3) - 1.0;
      b[i] = 3.0 * i - 20.0;
    }
    const auto [log_abs, sign] = log_det(m);
    ASSERT_GT(log_abs, std::log(std::numeric_limits<float>::max())) << "DET must overflow";

    load(m, b);
    pivotsolve(c.n, 1);
    EXPECT_EQ(MAINV.IOK, 1);
    EXPECT_TRUE(std::isinf(MAINV.DET));
    EXPECT_EQ(MAINV.DET > 0 ? 1 : -1, sign);
    expect_inverse_of(m, b, 1e-5);
  }
}

TEST(Pivotsolve, SingularWithRoundedPivotsIsNotSeen) {
  // Singular in exact arithmetic (row 3 is 2 x row 1 + 3 x row 2), but in single precision
  // the last pivot is a rounding remainder, not 0: reported inverted with a finite, meaningless
  // result, as the routine's contract says.
  const Matrix m = {{1, 1, 1}, {1, 2, 3}, {5, 8, 11}};
  ASSERT_EQ(cofactor_det(m), 0.0);
  load(m);
  pivotsolve(3, 0);
  EXPECT_EQ(MAINV.IOK, 1);
  EXPECT_NE(MAINV.DET, 0.0f);
  EXPECT_TRUE(std::isfinite(MAINV.DET));
  EXPECT_LT(std::fabs(MAINV.DET), 1e-5f);
}

TEST(Pivotsolve, TiesGoToTheLaterElementInColumnOrder) {
  // All four elements equal: the first pivot is (2, 2), the last in column-then-row order.
  // Worked by hand: A(2,2) = 1/2, A(1,2) = 2 / -2 = -1, A(2,1) = 2 / 2 = 1,
  // A(1,1) = 2 + A(1,2) x 2 = 0; then the only candidate (1,1) is 0 and the matrix singular.
  // Pivoting on (1,1) first would have left (0.5 1 / -1 0) instead.
  load({{2, 2}, {2, 2}}, {6, 4});
  pivotsolve(2, 1);
  EXPECT_EQ(MAINV.IOK, 0);
  EXPECT_EQ(MAINV.DET, 0.0f);
  EXPECT_EQ(element(1, 1), 0.0f);
  EXPECT_EQ(element(1, 2), -1.0f);
  EXPECT_EQ(element(2, 1), 1.0f);
  EXPECT_EQ(element(2, 2), 0.5f);
  // B: ALPHA = B(2) = 4, B(2) = 2, B(1) = 6 + A(1,2) x 4 = 2.
  EXPECT_EQ(MAINV.B[0], 2.0f);
  EXPECT_EQ(MAINV.B[1], 2.0f);
}

TEST(Pivotsolve, OrderOutsideTheRecord) {
  load({{4.0}});
  pivotsolve(0, 1);
  EXPECT_EQ(MAINV.IOK, 1);
  EXPECT_EQ(MAINV.DET, 1.0f);
  EXPECT_EQ(MAINV.A[0][0], 4.0f);

  load({{4.0}});
  pivotsolve(-3, 0);
  EXPECT_EQ(MAINV.IOK, 1);
  EXPECT_EQ(MAINV.DET, 1.0f);

  load({{4.0}});
  pivotsolve(21, 1);
  EXPECT_EQ(MAINV.IOK, 0);
  EXPECT_EQ(MAINV.DET, 0.0f);
  EXPECT_EQ(MAINV.A[0][0], 4.0f);
  EXPECT_EQ(MAINV.B[0], 77.0f);
}

TEST(Pivotsolve, MoreRightHandSidesSolveTheOneColumn) {
  load({{2, 1}, {1, 3}}, {3, 5});
  pivotsolve(2, 4);
  EXPECT_EQ(MAINV.IOK, 1);
  EXPECT_NEAR(MAINV.B[0], 0.8, 1e-6);  // 2x + y = 3, x + 3y = 5
  EXPECT_NEAR(MAINV.B[1], 1.4, 1e-6);
  EXPECT_EQ(MAINV.B[2], 77.0f);
}

TEST(Pivotsolve, RecordLayout) {
  EXPECT_EQ(offsetof(MAINV_t, A), 0u);
  EXPECT_EQ(offsetof(MAINV_t, B), 1600u);
  EXPECT_EQ(offsetof(MAINV_t, DET), 1680u);
  EXPECT_EQ(offsetof(MAINV_t, IOK), 1684u);
  // Column after column: element (2, 1) follows element (1, 1).
  MAINV.A[0][1] = 5.0f;
  float second;
  std::memcpy(&second, reinterpret_cast<const char*>(&MAINV) + sizeof(float), sizeof(float));
  EXPECT_EQ(second, 5.0f);
  EXPECT_EQ(element(2, 1), 5.0f);
}

}  // namespace
