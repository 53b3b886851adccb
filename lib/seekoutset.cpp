// seekoutset.cpp - the first character of a text that lies outside a set.
//
// Characters compare as whole bytes; the set is searched afresh for each character of the text.

#include "lib/seekoutset.h"

#include <algorithm>

int32_t seekoutset(std::span<const char> text, std::span<const char> set) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (std::find(set.begin(), set.end(), text[i]) == set.end()) {
      return static_cast<int32_t>(i + 1);
    }
  }
  return 0;
}
