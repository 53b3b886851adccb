// bytecopy.h - copy of a range of bytes from one buffer into another.
#pragma once

#include <cstdint>
#include <span>

// Copies bytes first to last (1-based) of source into target, the first of them to byte start
// (1-based); nothing when last < first.  A byte whose source or target position lies outside its
// buffer is not copied, so the copy never reaches past either buffer.  Overlapping buffers copy
// as if through a temporary.  Cannot fail.
void bytecopy(std::span<const char> source, const int32_t& first, const int32_t& last,
              std::span<char> target, const int32_t& start);
