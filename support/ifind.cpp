// ifind.cpp - the first column of a range that holds a given character.
//
// The range is clipped to the text once, in 64 bits, so no pair of columns can overflow; each
// byte goes through signed char so the comparison is the same whatever the platform's char.

#include "support/ifind.h"

#include <algorithm>

int32_t ifind(std::span<const char> text, const int32_t& code, const int32_t& first,
              const int32_t& last) {
  const int64_t low = std::max<int64_t>(first, 1);
  const int64_t high = std::min<int64_t>(last, static_cast<int64_t>(text.size()));
  for (int64_t c = low; c <= high; ++c) {
    if (static_cast<signed char>(text[c - 1]) == code) return static_cast<int32_t>(c);
  }
  return 0;
}
