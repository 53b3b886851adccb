// decfield.cpp - the decimal digits of an 8-character field as an integer.
//
// The columns are read from the right, each digit worth ten times the one after it; blanks do
// not count as places.  Eight digits reach at most 99999999, well inside 32 bits.

#include "lib/decfield.h"

void decfield(std::span<const char, 8> field, int32_t& value, int32_t& error) {
  error = 0;
  int32_t sum = 0;
  int32_t power = 1;
  for (int col = 8; col >= 1; --col) {
    const char c = field[col - 1];
    if (c == ' ') continue;
    if (c < '0' || c > '9') {
      error = 1;
      return;
    }
    sum += (c - '0') * power;
    power *= 10;
  }
  value = sum;
}
