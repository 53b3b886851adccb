// lentrim.cpp - the number of non-blank characters at the front of a text.
//
// The count is of non-blank characters, not the position of the last one: a name with a blank
// inside it counts one less than its trimmed length.  A count beyond the field is cut to it.

#include "acquire/lentrim.h"

#include <algorithm>

int32_t lentrim(std::span<const char> text, const int32_t& n) {
  if (n <= 0) return 0;
  auto end = text.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(static_cast<std::size_t>(n), text.size()));
  return static_cast<int32_t>(std::count_if(text.begin(), end, [](char c) { return c != ' '; }));
}
