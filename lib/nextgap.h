// nextgap.h - the first blank in a range of positions.
#pragma once

#include <cstdint>
#include <span>

// First position from first to last (1-based) of text that holds a blank (code 32 only; a tab is
// not a blank); 0 when there is none or when last < first.  Positions outside the field are not
// looked at.  Cannot fail.
int32_t nextgap(std::span<const char> text, const int32_t& first, const int32_t& last);
