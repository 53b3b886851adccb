// nextgap.cpp - the first blank in a range of positions.
//
// The range is clipped to the field once, in 64 bits, so no pair of positions can overflow and
// no character outside the field is read; the answer keeps the caller's numbering.

#include "lib/nextgap.h"

#include <algorithm>

int32_t nextgap(std::span<const char> text, const int32_t& first, const int32_t& last) {
  const int64_t low = std::max<int64_t>(first, 1);
  const int64_t high = std::min<int64_t>(last, static_cast<int64_t>(text.size()));
  for (int64_t i = low; i <= high; ++i) {
    if (text[i - 1] == ' ') return static_cast<int32_t>(i);
  }
  return 0;
}
