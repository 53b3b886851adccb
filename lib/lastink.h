// lastink.h - the last non-blank in a range of positions.
#pragma once

#include <cstdint>
#include <span>

// Last position from last down to first (1-based) of text that does not hold a blank (code 32
// only; a tab counts as non-blank); 0 when there is none or when last < first.  Positions outside
// the field are not looked at.  Cannot fail.
int32_t lastink(std::span<const char> text, const int32_t& first, const int32_t& last);
