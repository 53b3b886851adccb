// textsingle.cpp - a single-precision number written into a 12-character field.
//
// The value is widened exactly to double precision, so the text is that of the float itself.

#include "lib/textsingle.h"

#include "lib/textdouble.h"

void textsingle(const float& value, std::span<char, 12> field, const int32_t& width) {
  const double wide = value;
  textdouble(wide, field, width);
}
