// lacksdigit.cpp - whether a text fails to hold a number.
//
// Blanks, points and commas are passed over to the first character that can tell: a number
// written with its separators begins with a digit once those are skipped.

#include "lib/lacksdigit.h"

#include "lib/seekinset.h"
#include "lib/seekoutset.h"

int32_t lacksdigit(std::span<const char> text) {
  static constexpr char kSeparators[] = {' ', '.', ','};
  static constexpr char kPoint[] = {'.'};
  const int32_t i = seekoutset(text, kSeparators);
  if (i > 0) {
    const char c = text[i - 1];
    return (c >= '0' && c <= '9') ? 0 : 1;
  }
  return seekinset(text, kPoint) > 0 ? 1 : 0;
}
