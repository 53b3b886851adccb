// trimedges.cpp - a text without its leading and trailing blanks and tabs.
//
// Only the blank (32) and the tab (9) count as edges; a NUL is text like any other character.

#include "lib/trimedges.h"

#include <algorithm>
#include <cstring>

namespace {

bool is_edge(char c) { return c == ' ' || c == '\t'; }

}  // namespace

void trimedges(std::span<const char> text, std::span<char> out, int32_t& length) {
  std::size_t begin = 0;
  while (begin < text.size() && is_edge(text[begin])) ++begin;
  std::size_t end = text.size();
  while (end > begin && is_edge(text[end - 1])) --end;
  const std::size_t n = std::min(end - begin, out.size());
  if (n > 0) std::memcpy(out.data(), text.data() + begin, n);
  length = static_cast<int32_t>(n);
}
