// pivotsolve.h - matrix inverse, linear solution and determinant in the record MAINV.
#pragma once

#include <cstdint>

// MAINV (1688 bytes): the matrix A of single-precision values stored column after column,
// element (i, j) (1-based row i, column j) at A[j - 1][i - 1]; the right-hand side B (one
// column); the determinant DET; IOK, 1 = inverted, 0 = not.  Only the leading N x N part of A
// and the first N values of B take part.
struct MAINV_t {
  float A[20][20];
  float B[20];
  float DET;
  int32_t IOK;
};
static_assert(sizeof(MAINV_t) == 1688, "MAINV is 20 x 20 + 20 + 1 values and a flag");

extern MAINV_t MAINV;

// Gauss-Jordan elimination with full pivoting, in single precision, on the leading N x N part
// of MAINV.A: on return A holds its inverse, DET its determinant and IOK = 1; when M is 1 or
// more B also holds the solution x of A x = B (M of 0 or less leaves B alone).  N below 1:
// DET = 1, IOK = 1, nothing else.  A singular matrix stops the elimination at its first zero
// pivot with IOK = 0 and DET = 0, A and B partly eliminated; a pivot that is not a number or
// is infinite (such an element on entry, or grown so in the elimination) stops it likewise
// with IOK = 0, DET not a number or infinite.
// IOK says whether A holds the inverse and, when solving, B the solution: an element of the
// inverse or of the solution that is not finite (overflowed or undefined) is a failure too,
// IOK = 0, A, B and DET as computed.  DET alone may overflow: the determinant of a regular
// matrix leaves single precision long before its inverse does (20 x 20 with a diagonal near
// 100), and then DET is infinite, with its sign, while IOK = 1 and A and B hold the result.
// N above 20: IOK = 0, DET = 0, A and B untouched.
// Singular matrices it cannot see: only a pivot that comes out exactly 0 marks a matrix
// singular, so a matrix singular in exact arithmetic whose rounded pivots are not zero (a
// pivot left as a rounding remainder, such as rows 1 1 1 / 1 2 3 / 5 8 11) is reported
// inverted, IOK = 1, with a finite but meaningless inverse, solution and determinant.  The
// same holds for a nearly singular matrix; IOK is no test of the condition.  A determinant
// too small for single precision comes out 0 with IOK = 1.
void pivotsolve(const int32_t& N, const int32_t& M);
