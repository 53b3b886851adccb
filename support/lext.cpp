// lext.cpp - the extension dot of a file name.
//
// One backward walk from last: whichever of "." and "]" comes first decides.

#include "support/lext.h"

#include <algorithm>

int32_t lext(std::span<const char> text, const int32_t& first, const int32_t& last) {
  const int64_t low = std::max<int64_t>(first, 1);
  const int64_t high = std::min<int64_t>(last, static_cast<int64_t>(text.size()));
  for (int64_t c = high; c >= low; --c) {
    if (text[c - 1] == ']') return 0;
    if (text[c - 1] == '.') return static_cast<int32_t>(c);
  }
  return 0;
}
