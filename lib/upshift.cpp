// upshift.cpp - capitals in the first 80 characters of a text.
//
// The look is exactly 80 characters wide, the width of a command line; characters after the
// 80th are never touched, and a shorter field is never read past its end.  Only the ASCII
// letters change, whatever the locale.

#include "lib/upshift.h"

#include <algorithm>

namespace {
constexpr std::size_t kWidth = 80;
}

void upshift(std::span<char> text) {
  for (char& c : text.first(std::min(text.size(), kWidth))) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}
