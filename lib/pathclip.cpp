// pathclip.cpp - a file name taken from between given columns of a text.
//
// A name must be closed within the columns: by a "," that comes before the next blank, or by a
// blank.  A name that runs to the last column is not known to be whole and is refused.  Every
// column copied lies between the first non-blank and the closing character, inside text.

#include "lib/pathclip.h"

#include <cstring>

#include "lib/nextgap.h"
#include "lib/nextink.h"
#include "support/ifind.h"

void pathclip(std::span<const char> text, const int32_t& first, const int32_t& last,
              std::span<char, 80> name, int32_t& error) {
  error = 0;
  std::memset(name.data(), ' ', name.size());

  const int32_t a = nextink(text, first, last);
  if (a == 0) {
    error = 1;
    return;
  }
  const int32_t c = ifind(text, ',', a, last);
  const int32_t g = nextgap(text, a, last);
  int32_t e;
  if (c > 0 && c < g) {
    e = c - 1;
  } else {
    e = g - 1;
    if (e <= 0) {
      error = 1;
      return;
    }
  }
  if (e - a > 79 || e < a) {
    error = 1;
    return;
  }
  for (int32_t col = a, out = 0; col <= e; ++col, ++out) {
    const char ch = text[col - 1];
    if (ch == '\r' || ch == '!') break;
    name[out] = ch;
  }
}
