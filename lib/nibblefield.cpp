// nibblefield.cpp - the hexadecimal digits of an 8-character field as a 32-bit word.
//
// The digits are gathered from the right, blanks dropped, so at most 8 of them form the word;
// the word is built unsigned and taken as a 32-bit two's-complement value at the end.

#include "lib/nibblefield.h"

namespace {

// The value of a hexadecimal digit 0-9 or A-F; -1 for any other character.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void nibblefield(std::span<const char, 8> field, int32_t& value, int32_t& error) {
  value = 0;
  error = 0;
  uint32_t word = 0;
  int shift = 0;
  for (int col = 8; col >= 1; --col) {
    const char c = field[col - 1];
    if (c == ' ') continue;
    const int d = digit_value(c);
    if (d < 0) {
      error = 1;
      return;
    }
    word |= static_cast<uint32_t>(d) << shift;
    shift += 4;
  }
  value = static_cast<int32_t>(word);
}
