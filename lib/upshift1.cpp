// upshift1.cpp - capitals in the first word of a text.
//
// Used on command lines, whose command word is upper-cased while the arguments (file names)
// keep their case.  Only the ASCII letters change, whatever the locale.

#include "lib/upshift1.h"

#include <algorithm>

namespace {
constexpr std::size_t kWidth = 80;
}

void upshift1(std::span<char> text) {
  for (char& c : text.first(std::min(text.size(), kWidth))) {
    if (c == ' ') return;
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}
