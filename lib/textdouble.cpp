// textdouble.cpp - a number written into the first w columns of a 12-character field.
//
// Three forms are tried in turn, each filling at most w columns: the integer, the power-of-ten
// form "mantissa+k" whose mantissa takes w - 2 columns, and the exponent form.  The limits come
// from the width: P(w) = 10^w - 1 for values >= 0, N(w) = 10^(w-1) - 1 for the magnitude of
// negative values (one column goes to the sign), both held at 2^31 - 1; the mantissa limits are
// P(w-2) and N(w-2).  The text is written with the C locale's digits and point, never the
// program's locale, so the columns are the same everywhere.

#include "lib/textdouble.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kField = 12;
constexpr double kIntLimit = 2147483647.0;
constexpr double kPowerOfTen[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6,
                                  1e7, 1e8, 1e9, 1e10, 1e11, 1e12};

double positive_limit(int w) { return std::fmin(kPowerOfTen[w] - 1.0, kIntLimit); }
double negative_limit(int w) { return std::fmin(kPowerOfTen[w - 1] - 1.0, kIntLimit); }

bool fits_integer(double x, double p, double n) {
  return (x >= 0.0 && x <= p) || (x < 0.0 && -x <= n);
}

// Writes x truncated toward zero right-justified in columns 1 to w of work (w + 1 bytes free).
void put_integer(char* work, int w, double x) {
  const long long v = static_cast<long long>(std::trunc(x));
  std::snprintf(work, static_cast<std::size_t>(w) + 1, "%*lld", w, v);
}

void asterisks(std::span<char, 12> field) { std::memset(field.data(), '*', kField); }

// The exponent form of x in exactly w columns: [-]d.ddd then D+dd, or +ddd above 99.
bool put_exponent(char* work, int w, double x) {
  const int digits = x >= 0.0 ? w - 6 : w - 7;
  char text[40];
  const int n = std::snprintf(text, sizeof text, "%#.*E", digits, x);
  if (n <= 0 || n >= static_cast<int>(sizeof text)) return false;
  char* e = std::strchr(text, 'E');
  if (e == nullptr) return false;
  const std::size_t exp_digits = std::strlen(e + 2);
  if (exp_digits == 2) {
    *e = 'D';
  } else {
    std::memmove(e, e + 1, std::strlen(e + 1) + 1);
  }
  if (static_cast<int>(std::strlen(text)) != w) return false;
  std::memcpy(work, text, static_cast<std::size_t>(w));
  return true;
}

// The power-of-ten form of x in columns 1 to w: the first quotient x / 10^k, k = 0 to 9, whose
// truncation fits w - 2 columns, then "+" and k.  False when no k fits.
bool put_power(char* work, int w, double x) {
  const double p2 = positive_limit(w - 2);
  const double n2 = negative_limit(w - 2);
  for (int k = 0; k <= 9; ++k) {
    const double q = x / kPowerOfTen[k];
    if (fits_integer(q, p2, n2)) {
      put_integer(work, w - 2, q);
      work[w - 2] = '+';
      work[w - 1] = static_cast<char>('0' + k);
      return true;
    }
  }
  return false;
}

}  // namespace

void textdouble(const double& value, std::span<char, 12> field, const int32_t& width) {
  const double x = value;
  const int32_t w = width;
  if (w < 6 || w > 12 || !std::isfinite(x)) {
    asterisks(field);
    return;
  }
  char work[kField + 1];
  std::memset(work, ' ', sizeof work);

  if (fits_integer(x, positive_limit(w), negative_limit(w))) {
    put_integer(work, w, x);
    work[w] = ' ';  // the terminator snprintf left after the number
  } else if (!put_power(work, w, x)) {
    // A negative value has no exponent form in 6 columns: the sign leaves no room for a digit.
    if ((x < 0.0 && w == 6) || !put_exponent(work, w, x)) {
      asterisks(field);
      return;
    }
  }
  std::memcpy(field.data(), work, kField);
}
