// bytecopy.cpp - copy of a range of bytes from one buffer into another.
//
// The range is clipped once, in 64-bit arithmetic so that no pair of 32-bit positions can
// overflow, to the offsets k (0 = the byte at first) whose source and target bytes both exist;
// the clipped block then moves with memmove, which also serves a buffer copied onto itself.

#include "lib/bytecopy.h"

#include <algorithm>
#include <cstring>

void bytecopy(std::span<const char> source, const int32_t& first, const int32_t& last,
              std::span<char> target, const int32_t& start) {
  const int64_t from = first;
  const int64_t to = start;
  const int64_t k_low = std::max<int64_t>({0, 1 - from, 1 - to});
  const int64_t k_high = std::min<int64_t>({int64_t{last} - from,
                                            static_cast<int64_t>(source.size()) - from,
                                            static_cast<int64_t>(target.size()) - to});
  if (k_high < k_low) return;
  std::memmove(target.data() + (to - 1 + k_low), source.data() + (from - 1 + k_low),
               static_cast<std::size_t>(k_high - k_low + 1));
}
