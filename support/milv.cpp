// milv.cpp - the number reader of one 8-character command field.
//
// The first non-blank character decides the reading: a digit, or a sign with digits after it,
// is an integer as long as nothing but digits follows to column 8; anything else that starts
// like a number (a blank after the digits included) is read as a real.  The real is read from
// the non-blank characters only, checked against the exponent form character by character and
// converted without the locale (std::from_chars), so a decimal comma locale cannot change it.
// A field in which the splitter left only the last characters of a longer number is no number
// at all: it is refused with the message of any field that does not read.

#include "support/milv.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "lib/nextink.h"
#include "lib/postnote.h"
#include "support/gread.h"

namespace {

constexpr int kWidth = 8;
constexpr char kErrorHead[] = "Error decoding string: ";
constexpr char kErrorTail[] = " - 0-value returned";

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_sign(char c) { return c == '+' || c == '-'; }

// The integer of a field that holds blanks, at most one sign and then only digits.
int32_t read_integer(const char* f) {
  int64_t value = 0;
  bool negative = false;
  for (int i = 0; i < kWidth; ++i) {
    if (f[i] == '-') negative = true;
    if (is_digit(f[i])) value = value * 10 + (f[i] - '0');
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// Reads the non-blank characters of f as [sign] digits[.digits] [(E|D|e|d)[sign] | sign]
// digits, at least one mantissa digit.  False when they do not have that form or the value
// lies beyond the 32-bit floating range; a value too small for it reads as 0.
bool read_real(const char* f, float& value) {
  std::string s;
  for (int i = 0; i < kWidth; ++i) {
    if (f[i] != ' ') s += f[i];
  }
  std::size_t i = 0;
  std::string number;
  if (i < s.size() && is_sign(s[i])) {
    if (s[i] == '-') number += '-';
    ++i;
  }
  bool point = false;
  bool digits = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      digits = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    number += s[i];
  }
  if (!digits) return false;
  if (i < s.size()) {
    const char c = s[i];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') ++i;
    else if (!is_sign(c)) return false;
    number += 'e';
    if (i < s.size() && is_sign(s[i])) {
      if (s[i] == '-') number += '-';
      ++i;
    }
    if (i == s.size()) return false;
    for (; i < s.size(); ++i) {
      if (!is_digit(s[i])) return false;
      number += s[i];
    }
  }

  double d = 0.0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), d);
  if (ec == std::errc::result_out_of_range) {
    // Out of the double range: an exponent below the range is a zero, one above it no number.
    if (number.find("e-") == std::string::npos) return false;
    d = 0.0;
  } else if (ec != std::errc() || end != number.data() + number.size()) {
    return false;
  }
  if (std::fabs(d) > std::numeric_limits<float>::max()) return false;
  value = static_cast<float>(d);
  return true;
}

// The real truncated toward zero, held at the limits of a 32-bit integer.
int32_t truncated(float real) {
  const double t = std::trunc(static_cast<double>(real));
  if (t >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (t <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(t);
}

// The answer to a field that does not read: the message, error 1 and zero values.
void refuse(const char* f, int32_t& integer, float& real, int32_t& error) {
  std::memset(LLL.message, ' ', sizeof LLL.message);
  char* at = LLL.message;
  std::memcpy(at, kErrorHead, sizeof kErrorHead - 1);
  at += sizeof kErrorHead - 1;
  std::memcpy(at, f, kWidth);
  at += kWidth;
  std::memcpy(at, kErrorTail, sizeof kErrorTail - 1);
  postnote(LLL.terminal_unit, LLL.log_unit);
  error = 1;
  integer = 0;
  real = 0.0f;
}

}  // namespace

void milv(std::span<const char, 8> field, int32_t& integer, float& real, int32_t& kind,
          int32_t& error) {
  error = 0;
  kind = 0;
  char f[kWidth];
  std::memcpy(f, field.data(), kWidth);

  if (gread_cut(field)) {
    refuse(f, integer, real, error);
    return;
  }

  const int32_t p = nextink(f, 1, kWidth);
  if (p == 0) {
    kind = 1;
    integer = 0;
    real = 0.0f;
    return;
  }

  // Column (1-based) where an all-digit run makes an integer; 0 when the field can only be a
  // real or no number at all.
  int32_t from = 0;
  bool as_real = false;
  const char lead = f[p - 1];
  if (is_digit(lead)) {
    from = p;
  } else if (is_sign(lead) && p < kWidth) {
    from = p + 1;
  } else if (lead == '.') {
    as_real = true;
  }

  if (from > 0) {
    as_real = false;
    for (int32_t c = from; c <= kWidth; ++c) {
      if (!is_digit(f[c - 1])) {
        as_real = true;
        break;
      }
    }
    if (!as_real) {
      integer = read_integer(f);
      real = static_cast<float>(integer);
      kind = 1;
      return;
    }
  }

  float value = 0.0f;
  if (as_real && read_real(f, value)) {
    real = value;
    integer = truncated(value);
    kind = 2;
    return;
  }

  refuse(f, integer, real, error);
}
