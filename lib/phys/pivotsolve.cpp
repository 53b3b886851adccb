// pivotsolve.cpp - matrix inverse, linear solution and determinant in the record MAINV.
//
// Gauss-Jordan in place: each step takes the largest remaining element as pivot (on ties the
// later one in column-then-row order), replaces it by its reciprocal and eliminates its row and
// column, so that after N steps A holds the inverse with its rows and columns permuted.  IROW
// records for each row the column it was pivoted in and JCOL the reverse; the rows are then put
// back in order (each exchange changes the determinant's sign) and the columns likewise.
//
// MAINV holds one right-hand side, so any M of 1 or more solves that one column.  An order
// above 20 lies outside the record and is refused.  IROW and JCOL always stay permutations,
// even for elements that are not numbers, so putting the rows back in order ends.  IOK says
// whether A holds the inverse (and B the solution): an inverse element or solution value that
// single precision cannot hold is no result, IOK 0.  The determinant is a product of N pivots
// and overflows long before the inverse of a regular matrix does (20 pivots near 100), so an
// infinite DET alone says only that: the inverse and solution stand, IOK 1.

#include "lib/phys/pivotsolve.h"

#include <cmath>
#include <utility>

MAINV_t MAINV{};

namespace {

constexpr int32_t kOrder = 20;

// Pivot bookkeeping, 1-based values, 0 = not pivoted yet; kept between calls.
int32_t IROW[kOrder];
int32_t JCOL[kOrder];

// Element (i, j), 1-based, of the matrix stored column after column.
float& at(int32_t i, int32_t j) { return MAINV.A[j - 1][i - 1]; }

// Whether the leading N x N part of A and, when solving, the first N values of B are all
// finite: an overflow there leaves no usable inverse or solution.  DET is not asked.
bool all_finite(int32_t N, bool solve) {
  for (int32_t j = 1; j <= N; ++j) {
    for (int32_t i = 1; i <= N; ++i) {
      if (!std::isfinite(at(i, j))) return false;
    }
    if (solve && !std::isfinite(MAINV.B[j - 1])) return false;
  }
  return true;
}

}  // namespace

void pivotsolve(const int32_t& N, const int32_t& M) {
  if (N < 1) {
    MAINV.DET = 1.0f;
    MAINV.IOK = 1;
    return;
  }
  if (N > kOrder) {
    MAINV.DET = 0.0f;
    MAINV.IOK = 0;
    return;
  }
  const bool solve = M >= 1;
  for (int32_t k = 1; k <= N; ++k) {
    IROW[k - 1] = 0;
    JCOL[k - 1] = 0;
  }
  MAINV.DET = 1.0f;

  for (int32_t step = 1; step <= N; ++step) {
    // Start from the first candidate, so that a pivot is always an unused row and column
    // even when no element compares (all remaining ones not a number).
    int32_t IP = 0;
    int32_t JP = 0;
    float largest = 0.0f;
    for (int32_t j = 1; j <= N; ++j) {
      if (JCOL[j - 1] != 0) continue;
      for (int32_t i = 1; i <= N; ++i) {
        if (IROW[i - 1] != 0) continue;
        if (IP == 0) {
          IP = i;
          JP = j;
        }
        if (std::fabs(at(i, j)) >= largest) {
          largest = std::fabs(at(i, j));
          IP = i;
          JP = j;
        }
      }
    }
    const float PIVOT = at(IP, JP);
    MAINV.DET *= PIVOT;
    if (PIVOT == 0.0f) {
      MAINV.DET = 0.0f;  // stays 0 even when earlier pivots overflowed to infinity
      MAINV.IOK = 0;
      return;
    }
    if (!std::isfinite(PIVOT)) {
      // An element not a number or infinite (on entry, or grown so in the elimination) has no
      // inverse to report; DET is then not a number or infinite.
      MAINV.IOK = 0;
      return;
    }
    at(IP, JP) = 1.0f / PIVOT;
    IROW[IP - 1] = JP;
    JCOL[JP - 1] = IP;

    for (int32_t i = 1; i <= N; ++i) {
      if (i != IP) at(i, JP) = at(i, JP) / -PIVOT;
    }
    for (int32_t l = 1; l <= N; ++l) {
      if (l == JP) continue;
      const float ALPHA = at(IP, l);
      if (ALPHA == 0.0f) continue;
      at(IP, l) = ALPHA / PIVOT;
      for (int32_t i = 1; i <= N; ++i) {
        if (i != IP) at(i, l) = at(i, l) + at(i, JP) * ALPHA;
      }
    }
    if (solve) {
      const float ALPHA = MAINV.B[IP - 1];
      if (ALPHA != 0.0f) {
        MAINV.B[IP - 1] = ALPHA / PIVOT;
        for (int32_t i = 1; i <= N; ++i) {
          if (i != IP) MAINV.B[i - 1] = MAINV.B[i - 1] + at(i, JP) * ALPHA;
        }
      }
    }
  }
  MAINV.IOK = 1;

  // Rows back in order.
  for (int32_t J = 1; J <= N; ++J) {
    while (IROW[J - 1] != J) {
      const int32_t L = IROW[J - 1];
      MAINV.DET = -MAINV.DET;
      for (int32_t col = 1; col <= N; ++col) std::swap(at(J, col), at(L, col));
      if (solve) std::swap(MAINV.B[J - 1], MAINV.B[L - 1]);
      IROW[J - 1] = IROW[L - 1];
      IROW[L - 1] = L;
    }
  }
  // Columns back in order; these exchanges leave the determinant's sign alone.
  for (int32_t I = 1; I <= N; ++I) {
    while (JCOL[I - 1] != I) {
      const int32_t L = JCOL[I - 1];
      for (int32_t row = 1; row <= N; ++row) std::swap(at(row, I), at(row, L));
      JCOL[I - 1] = JCOL[L - 1];
      JCOL[L - 1] = L;
    }
  }
  if (!all_finite(N, solve)) MAINV.IOK = 0;
}
