// blankpack.cpp - removal of the blanks from a section of a text.
//
// The packing runs in place: the next free place never lies after the character being read, so
// no separate work area is needed and a section longer than 80 characters is packed whole, the
// same way as a short one.  Only characters of the section (clipped to the field) are written.

#include "lib/blankpack.h"

#include <algorithm>

void blankpack(std::span<char> text, const int32_t& first, const int32_t& last) {
  const int64_t low = std::max<int64_t>(first, 1);
  const int64_t high = std::min<int64_t>(last, static_cast<int64_t>(text.size()));
  if (high < low) return;
  int64_t free_place = low;
  for (int64_t i = low; i <= high; ++i) {
    if (text[i - 1] != ' ') text[free_place++ - 1] = text[i - 1];
  }
  for (; free_place <= high; ++free_place) text[free_place - 1] = ' ';
}
