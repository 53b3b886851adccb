// textint.cpp - a 32-bit integer written into a 12-character field.
//
// Every 32-bit integer is exact in double precision, so only the width decides the form.

#include "lib/textint.h"

#include "lib/textdouble.h"

void textint(const int32_t& value, std::span<char, 12> field, const int32_t& width) {
  const double wide = value;
  textdouble(wide, field, width);
}
